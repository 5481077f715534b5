#include "chemistry/core/df_value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "chemistry/core/communication.h"

namespace kv::chem {
namespace {

constexpr int kCheckForErrorLimit = 100;
using Row = std::array<uint8_t, 33>;

// A transfer with its settling pause, tried once more after a failure.
template <class F>
int32_t withRetry(ChemModule& m, F transfer, float pause, float retryPause, bool pauseAfterRetry) {
  int32_t st = transfer();
  Pause(m, pause);
  if (st == 0) return 0;
  Pause(m, retryPause);
  st = transfer();
  if (pauseAfterRetry) Pause(m, 0.1f);
  return st;
}

// The leading number of a text (0 when none), half to even, clamped to [lo, hi].
long integerValue(const std::string& text, long lo, long hi) {
  size_t i = text.find_first_not_of(" \t");
  double v = 0;
  if (i != std::string::npos) {
    const char* b = text.data() + i;
    if (*b == '+') ++b;
    auto r = std::from_chars(b, text.data() + text.size(), v);
    if (r.ec != std::errc()) v = 0;
  }
  v = std::nearbyint(v);
  return static_cast<long>(std::clamp(v, double(lo), double(hi)));
}

bool twoByte(const std::string& type) { return type.size() == 2 && type[1] == '2'; }

}  // namespace

uint8_t RowChecksum(const uint8_t* row) {
  unsigned sum = 0;
  for (int i = 0; i < 32; ++i) sum += row[i];
  return static_cast<uint8_t>(255 - (sum & 0xFF));
}

int16_t HexByteValue(const std::string& text) {
  if (text.size() > 2) return -1;
  int v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return static_cast<int16_t>(v);
}

std::string ByteToHex2(uint8_t byte) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", byte);
  return buf;
}

int32_t ReadWriteDFValue(ChemModule& m, int16_t subclass, int16_t offset, std::string& value,
                         const std::string& type, int16_t direction) {
  // No stale host error may pass for this access's; one that never clears is its failure.
  if (m.gHost) {
    int32_t pending = 0;
    for (int i = 0; i < kCheckForErrorLimit && (pending = m.gHost->CheckForError()) != 0; ++i) {
    }
    if (pending != 0) return pending;
  }
  const int block = offset / 32, pos = offset % 32;
  const bool spanning = twoByte(type) && pos == 31;
  const auto sub = static_cast<uint8_t>(subclass);
  Row first{}, second{};
  int16_t count = 32;
  // Each attempt asks for a whole block: a failed one leaves the count at what it delivered.
  auto readRow = [&](Row& row) {
    count = 32;
    return ReadI2CByteArray(m, 0x40, row, count, 0xAA);
  };

  auto select = [&](int b) { return WriteI2CByte(m, 0x3F, static_cast<uint8_t>(b), 0xAA); };
  if (int32_t st = withRetry(
          m, [&] { return WriteI2CByte(m, 0x3E, sub, 0xAA); }, 0.01f, 0.1f, true)) {
    tellUser(m, "Error selecting subclass ID " + std::to_string(subclass));
    return st;
  }
  if (int32_t st = withRetry(
          m, [&] { return select(block); }, 0.02f, 0.1f, true)) {
    tellUser(m, "Error selecting block/subclass ID " + std::to_string(block));
    return st;
  }
  if (int32_t st = withRetry(
          m, [&] { return readRow(first); }, 0.01f, 0.1f, true)) {
    tellUser(m, "Error reading first block");
    return st;
  }
  if (spanning) {
    if (int32_t st = withRetry(
            m, [&] { return select(block + 1); }, 0.02f, 0.1f, true)) {
      tellUser(m, "Error requesting second page" + std::to_string(block + 1));
      return st;
    }
    if (int32_t st = withRetry(
            m, [&] { return readRow(second); }, 0.0f, 0.05f, true)) {
      tellUser(m, "Error Reading Data Flash Row");
      return st;
    }
    int32_t st = select(block);
    Pause(m, 0.02f);
    if (st) {
      tellUser(m, "Error requesting page" + std::to_string(block));
      return st;
    }
  }
  uint8_t& hi = first[static_cast<size_t>(pos)];
  uint8_t& lo = spanning ? second[0] : first[static_cast<size_t>(pos) + 1];

  if (direction != kWrite) {
    if (type.empty()) return 100;
    const int word = hi * 256 + lo;
    if (type == "U1")
      value = std::to_string(hi);
    else if (type == "U2")
      value = std::to_string(word);
    else if (type == "I1")
      value = hi & 0x80 ? "-" + std::to_string(256 - hi) : std::to_string(hi);
    else if (type == "I2")
      value = word & 0x8000 ? "-" + std::to_string(65536 - word) : std::to_string(word);
    else if (type == "H1")
      value = ByteToHex2(hi);
    else if (type == "H2")
      value = ByteToHex2(hi) + ByteToHex2(lo);
    else {
      tellUser(m, "unknown data type");
      value.clear();
      return kShownFailure;
    }
    return 0;
  }

  if (type == "U1" || type == "I1" || type == "U2" || type == "I2") {
    const bool signedType = type[0] == 'I';
    const long span = twoByte(type) ? 65536 : 256;
    long v = integerValue(value, signedType ? -span / 2 : 0, signedType ? span / 2 - 1 : span - 1);
    if (v < 0) v += span;
    if (twoByte(type)) {
      hi = static_cast<uint8_t>(v >> 8);
      lo = static_cast<uint8_t>(v & 0xFF);
    } else {
      hi = static_cast<uint8_t>(v);
    }
  } else if (type == "H1") {
    int16_t b = HexByteValue(value);
    if (b < 0) {
      tellUser(m, "Bad Hex Entry!");
      return kShownFailure;
    }
    hi = static_cast<uint8_t>(b);
  } else if (type == "H2") {
    int16_t msb = HexByteValue(value.substr(0, 2));
    int16_t lsb = HexByteValue(value.size() > 2 ? value.substr(2, 2) : std::string());
    if (msb < 0 || lsb < 0) {
      tellUser(m, "Bad Hex Entry!");
      return kShownFailure;
    }
    hi = static_cast<uint8_t>(msb);
    lo = static_cast<uint8_t>(lsb);
  } else {
    tellUser(m, "unknown data type");
    return kShownFailure;
  }

  auto writeRow = [&](Row& row) { return WriteI2CByteArray(m, 0x40, row, 32, 0xAA); };
  if (int32_t st = withRetry(
          m, [&] { return writeRow(first); }, 0.132f, 0.1f, false)) {
    tellUser(m, "Error Writing Row using cmd 64d");
    return st;
  }
  int32_t st = WriteI2CByte(m, 0x60, RowChecksum(first.data()), 0xAA);
  Pause(m, 0.2f);
  if (st) {
    tellUser(m, "Error Writing Checksum");
    return st;
  }
  if (!spanning) return 0;
  auto fail = [&](const std::string& text, int32_t s) {
    tellUser(m, text);
    return s;
  };
  if ((st = select(block + 1))) return fail("Error writing page" + std::to_string(block), st);
  Pause(m, 0.02f);
  if ((st = writeRow(second))) return fail("Error Writing Row using cmd 64d", st);
  Pause(m, 0.132f);
  if ((st = WriteI2CByte(m, 0x60, RowChecksum(second.data()), 0xAA)))
    return fail("Error Writing Checksum", st);
  Pause(m, 0.2f);
  if ((st = select(block))) return fail("Error writing page" + std::to_string(block), st);
  Pause(m, 0.02f);
  return 0;
}

}  // namespace kv::chem
