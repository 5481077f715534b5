/*
 * Simulates a gauge's data flash as one byte image with a table giving each subclass its address
 * and size. fromDescription() builds that table, then encodes the described values into the image
 * through write(). Access by subclass is bounds-checked against the table, and the block calls
 * build on it; writeRow() goes past the table to the image itself.
 */
#include "sim/data_flash.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "sim/gauge_float.h"

namespace kv::sim {
namespace {

// The whole text must be a number: "12x" fails, and so do a leading space, a plus sign or a "0x"
// prefix, which from_chars does not take.
bool parseInt(const std::string& s, int base, int64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<std::vector<uint8_t>> DataFlash::encode(const std::string& type,
                                                      const std::string& text) {
  int size = xcfg::typeSize(type);
  if (size == 0) return std::nullopt;
  int64_t v = 0;
  if (type == "F4") {
    double d = 0;  // not strtod: a host's locale must not change the decimal point
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    auto f = encodeGaugeFloat(d);
    if (!f) return std::nullopt;
    return std::vector<uint8_t>(f->begin(), f->end());
  }
  // The number of values that fit the size: 256 for one byte, so unsigned types take 0 to 255 and
  // signed ones -128 to 127.
  const int64_t span = int64_t{1} << (8 * size);
  if (type[0] == 'H') {
    if (!parseInt(text, 16, v) || v < 0 || v >= span) return std::nullopt;
  } else if (type[0] == 'U') {
    if (!parseInt(text, 10, v) || v < 0 || v >= span) return std::nullopt;
  } else {
    if (!parseInt(text, 10, v) || v < -span / 2 || v >= span / 2) return std::nullopt;
    // Turns a negative into its two's complement: -2 in one byte becomes 254, 0xFE.
    if (v < 0) v += span;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // Fills from the back, so the highest byte comes first: hex 1210 in two bytes is stored as 12
  // 10.
  for (int i = size - 1; i >= 0; --i, v >>= 8) bytes[static_cast<size_t>(i)] = v & 0xFF;
  return bytes;
}

std::optional<DataFlash> DataFlash::fromDescription(const xcfg::Model& description,
                                                    std::string* error) {
  std::map<int, int> needed;  // subclass ID -> bytes its items reach
  for (const auto& c : description.classes)
    for (const auto& s : c.subclasses) {
      // Makes an entry even for a subclass without items. An ID that appears twice shares one
      // entry, sized for the furthest item of both.
      int& n = needed[s.id];
      for (const auto& i : s.items) n = std::max(n, i.offset + xcfg::typeSize(i.type));
    }
  DataFlash flash;
  int address = 0;
  for (auto [id, bytes] : needed) {
    // Rounds up to whole blocks, with one as the least: for blocks of 32, 33 bytes take 64 and 0
    // take 32.
    int size = std::max(kBlockSize, (bytes + kBlockSize - 1) / kBlockSize * kBlockSize);
    if (address + size > kFlashSize) {
      if (error) *error = "subclass " + std::to_string(id) + " does not fit the data flash";
      return std::nullopt;
    }
    flash.layout_[id] = {address, size};
    address += size;
  }
  // A value that does not encode is skipped, and its bytes keep what the image began with.
  for (const auto& c : description.classes)
    for (const auto& s : c.subclasses)
      for (const auto& i : s.items)
        if (auto bytes = encode(i.type, i.value))
          flash.write(s.id, i.offset, bytes->data(), static_cast<int>(bytes->size()));
  return flash;
}

int DataFlash::subclassSize(int id) const {
  auto it = layout_.find(id);
  return it == layout_.end() ? 0 : it->second.size;
}

int DataFlash::subclassAddress(int id) const {
  auto it = layout_.find(id);
  // Not 0, which is the address of the first subclass laid out.
  return it == layout_.end() ? -1 : it->second.address;
}

std::vector<int> DataFlash::subclasses() const {
  std::vector<int> ids;
  for (auto& [id, e] : layout_) ids.push_back(id);
  return ids;
}

// All or nothing: on an unknown subclass or a range past its end, `out` is left untouched.
bool DataFlash::read(int id, int offset, uint8_t* out, int n) const {
  auto it = layout_.find(id);
  if (it == layout_.end() || offset < 0 || n < 0 || offset + n > it->second.size) return false;
  std::memcpy(out, image_.data() + it->second.address + offset, static_cast<size_t>(n));
  return true;
}

bool DataFlash::write(int id, int offset, const uint8_t* in, int n) {
  auto it = layout_.find(id);
  if (it == layout_.end() || offset < 0 || n < 0 || offset + n > it->second.size) return false;
  std::memcpy(image_.data() + it->second.address + offset, in, static_cast<size_t>(n));
  return true;
}

// Unlike read(), a failure also clears the buffer, so the caller never sees stale bytes.
bool DataFlash::readBlock(int id, int block, uint8_t* out32) const {
  if (read(id, block * kBlockSize, out32, kBlockSize)) return true;
  std::memset(out32, 0, kBlockSize);
  return false;
}

bool DataFlash::writeBlock(int id, int block, const uint8_t* in32) {
  return write(id, block * kBlockSize, in32, kBlockSize);
}

// Rows count from the start of the whole flash, not of a subclass, so a row may lie where no
// subclass was placed.
bool DataFlash::writeRow(int row, const uint8_t* in32) {
  if (row < 0 || row >= kFlashSize / kBlockSize) return false;
  std::memcpy(image_.data() + row * kBlockSize, in32, kBlockSize);
  return true;
}

// Names must match exactly, and the first match in the description's order wins. A class or
// subclass without the item does not end the search, so a later one of the same name is still
// tried.
std::optional<ItemPlace> findItem(const xcfg::Model& m, const std::string& cls,
                                  const std::string& sub, const std::string& item) {
  for (const auto& c : m.classes) {
    if (c.name != cls) continue;
    for (const auto& s : c.subclasses) {
      if (s.name != sub) continue;
      for (const auto& i : s.items)
        if (i.name == item) return ItemPlace{s.id, i.offset, i.type};
    }
  }
  return std::nullopt;
}

}  // namespace kv::sim
