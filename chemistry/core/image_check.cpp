#include "chemistry/core/image_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

#include "chemistry/core/description.h"
#include "chemistry/core/flash_image.h"
#include "gauge/df_types.h"

namespace kv::chem {
namespace {

namespace rom = gauge::rom;

constexpr unsigned kChecksumBits = 0x7FFF;  // the gauge keeps 15 bits of the sum
constexpr int kFlashBytes = rom::kRows * rom::kRowSize;

// A place the checksum sums: an item, or a table of words from an offset of the subclass
// holding its first item.
struct Summed {
  const char *cls, *sub, *item;
  int offset = -1;  // -1: the item's own place
  int words = 1;
};
constexpr Summed kSingleTable[] = {
    {"OCV Table", "OCVa Table", "Chem ID"},
    {"OCV Table", "OCVa Table", "Voltage_a 0", 2, 40},
    {"OCV Table", "OCVb Table", "Voltage_b 0", 0, 40},
    {"R_b Table", "R_b Table", "R_b 0", 0, 15},
    {"Gas Gauging", "OL Cfg", "Q Invalid MaxV"},
    {"Gas Gauging", "OL Cfg", "Q Invalid MinV"},
};
constexpr Summed kSplitTables[] = {
    {"OCV Table", "OCVa Table", "Chem ID"},
    {"OCV Table", "OCVa Table", "Voltage_a 0", 2, 40},
    {"OCV Table", "OCVb Table", "Voltage_b 0", 0, 40},
    {"R_b Hi Table", "R_b Hi Table", "R_b 0", 0, 15},
    {"R_b Lo Table", "R_b Lo Table", "R_b 0", 0, 15},
    {"Gas Gauging", "OL Cfg", "Q Invalid MaxV"},
    {"Gas Gauging", "OL Cfg", "Q Invalid MinV"},
};

std::string rowName(int row) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "row %d (0x%04X)", row, rom::kFlashBase + rom::kRowSize * row);
  return buf;
}

std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
  return buf;
}

std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The bytes each subclass ID's items reach, whichever class holds them.
std::map<int, int> subclassReach(ChemModule& m) {
  std::map<int, int> reach;
  for (int32_t c = 0, classes = m.reader->GetNumClasses(); c < classes; ++c)
    for (int32_t s = 0, subs = m.reader->GetNumSubClasses(c); s < subs; ++s) {
      int32_t id = 0;
      GetSubClassName(m, c, s, id);
      int& n = reach[id];
      for (int32_t i = 0, items = m.reader->GetNumData(c, s); i < items; ++i) {
        const auto type = gauge::parseDFType(GetDataTypeText(m, c, s, i));
        n = std::max(n, m.reader->GetOffset(c, s, i) + (type ? gauge::sizeOf(*type) : 0));
      }
    }
  return reach;
}

int blocksFor(int bytes) { return std::max(1, (bytes + rom::kRowSize - 1) / rom::kRowSize); }

// Subclasses take whole 32-byte blocks, as many as their items reach and at least one, in
// ascending ID order from the first row: the gauge family's layout. Each subclass's first
// byte in the image; empty, with why, when they do not fit.
std::map<int, int> subclassAddresses(const std::map<int, int>& reach, std::string& why) {
  std::map<int, int> address;
  int next = 0;
  for (auto [id, bytes] : reach) {
    address[id] = next;
    next += blocksFor(bytes) * rom::kRowSize;
  }
  if (next > kFlashBytes) {
    why = "its subclasses take " + std::to_string(next) + " bytes, the data flash holds " +
          std::to_string(kFlashBytes);
    address.clear();
  }
  return address;
}

std::optional<int> placeOf(ChemModule& m, const std::map<int, int>& address, const char* cls,
                           const char* sub, const char* item, int offset) {
  DataItem found;
  if (FindDataItem(m, cls, sub, item, found, true) == kShownFailure) return std::nullopt;
  auto it = address.find(found.subclassId);
  if (it == address.end()) return std::nullopt;
  return it->second + (offset < 0 ? found.offset : offset);
}

void locateChecksum(ChemModule& m, const std::map<int, int>& address, FlashLayout& l) {
  if (auto at =
          placeOf(m, address, "Configuration", "Integrity Data", "Static Chem DF Checksum", -1))
    l.checksumAt = *at;
  DataItem probe;
  const bool split =
      FindDataItem(m, "R_b Hi Table", "R_b Hi Table", "R_b 0", probe, true) != kShownFailure;
  auto add = [&](const auto& table) {
    for (const Summed& s : table)
      if (auto at = placeOf(m, address, s.cls, s.sub, s.item, s.offset))
        l.summed.push_back({*at, 2 * s.words});
  };
  if (split)
    add(kSplitTables);
  else
    add(kSingleTable);
}

std::string rowOf(const std::string& image, int row) {
  return image.substr(static_cast<size_t>(rom::kRowSize * row), rom::kRowSize);
}

// Nothing programmed: what an erased row or one a gauge never wrote holds.
bool blank(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; }) ||
         std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\xFF'; });
}

std::string notOf(const std::string& path, const DeviceId& device) {
  return "The file " + path + " is no image of the connected device (" + device.text() + "): ";
}

}  // namespace

std::optional<FlashLayout> LayoutOfDescription(ChemModule& m, const std::string& path,
                                               std::string& why) {
  if (int32_t st = loadCfgQuietly(m, path)) {
    why = "the device description " + path + " cannot be read (status " + std::to_string(st) + ")";
    return std::nullopt;
  }
  FlashLayout l;
  l.description = fileName(path);
  std::string fit;
  const auto reach = subclassReach(m);
  const auto address = subclassAddresses(reach, fit);
  if (address.empty()) {
    why = "the device description " + path + " does not fit the data flash: " + fit;
    unloadCfg(m);
    return std::nullopt;
  }
  for (auto [id, start] : address)
    for (int b = 0; b < blocksFor(reach.at(id)); ++b)
      l.used[static_cast<size_t>(start / rom::kRowSize + b)] = true;
  locateChecksum(m, address, l);
  unloadCfg(m);
  return l;
}

std::optional<DeviceId> deviceOfImageName(const std::string& path) {
  const std::string name = fileName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string stem = name.substr(0, dot);
  auto all = [](const std::string& s, int (*test)(int)) {
    return std::all_of(s.begin(), s.end(),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
  };
  if (stem.size() < 9 || stem[4] != '_') return std::nullopt;
  std::string type = stem.substr(0, 4);
  const std::string firmware = stem.substr(5, 4), rest = stem.substr(9);
  if (!all(type, ::isxdigit) || !all(firmware, ::isdigit)) return std::nullopt;
  // The backup form: "_backup_", its time stamp, and "_N" for a name taken already.
  const std::string backup = "_backup_";
  if (!rest.empty()) {
    if (rest.rfind(backup, 0) != 0) return std::nullopt;
    const std::string stamp = rest.substr(backup.size());
    const size_t variant = stamp.find('_');
    const std::string time = stamp.substr(0, variant);
    if (time.empty() || !std::all_of(time.begin(), time.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) || c == 'T' || c == 'Z';
        }))
      return std::nullopt;
    if (variant != std::string::npos && !all(stamp.substr(variant + 1), ::isdigit))
      return std::nullopt;
  }
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return DeviceId{type, firmware};
}

std::string imageProvenanceProblem(const std::string& image, const std::string& path,
                                   const DeviceId& device) {
  const std::string flash = image.substr(0, kFlashBytes);
  if (std::all_of(flash.begin(), flash.end(), [](char c) { return c == '\xFF'; }))
    return notOf(path, device) + "every byte of it is 0xFF, an erased data flash";
  if (std::all_of(flash.begin(), flash.end(), [](char c) { return c == '\0'; }))
    return notOf(path, device) +
           "every byte of it is 0x00, what a gauge answers to reads it did not take";
  if (auto named = deviceOfImageName(path);
      named && (named->type != device.type || named->firmware != device.firmware))
    return notOf(path, device) + "its name says it was saved from device " + named->text();
  return {};
}

std::optional<ChecksumPair> chemistryChecksumOf(const std::string& image,
                                                const FlashLayout& layout) {
  if (layout.checksumAt < 0 || layout.checksumAt + 2 > kFlashBytes) return std::nullopt;
  auto byte = [&](int at) { return static_cast<unsigned>(static_cast<uint8_t>(image[at])); };
  unsigned sum = 0;
  for (const auto& s : layout.summed)
    for (int i = 0; i < s.length && s.offset + i < kFlashBytes; ++i) sum += byte(s.offset + i);
  return ChecksumPair{
      static_cast<uint16_t>(sum & kChecksumBits),
      static_cast<uint16_t>(byte(layout.checksumAt) << 8 | byte(layout.checksumAt + 1))};
}

std::string imageLayoutProblem(const std::string& image, const std::string& path,
                               const std::string& held, const FlashLayout& layout,
                               const DeviceId& device) {
  for (int row = 0; row < rom::kRows; ++row) {
    if (layout.used[static_cast<size_t>(row)]) continue;
    const std::string bytes = rowOf(image, row);
    if (!blank(bytes) && bytes != rowOf(held, row))
      return notOf(path, device) + "it holds data in " + rowName(row) + ", where " +
             layout.description +
             " lays out no subclass and the gauge holds other bytes: it was read from a device "
             "of another layout";
  }
  if (auto sum = chemistryChecksumOf(image, layout); sum && sum->computed != sum->kept)
    return notOf(path, device) + "its chemistry tables, where " + layout.description +
           " places them, sum to " + hex4(sum->computed) + " while it keeps the checksum " +
           hex4(sum->kept) +
           ": it was laid out for another device, or holds a chemistry cut short, which the "
           "gauge would not verify";
  return {};
}

}  // namespace kv::chem
