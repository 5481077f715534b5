#include "calibration/df_access.h"

#include <charconv>

#include "calibration/byte_utils.h"
#include "gauge/f4.h"

namespace kv::cal {
namespace {

constexpr int kCalRow1Subclass = 104;
constexpr int kCalRow2Subclass = 105;
constexpr int kRegistersSubclass = 64;

// A module that was never shown has no host: nothing answers.
int32_t noHost() { return host::status::kNoAcknowledge; }

std::string fixed3(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

int offsetOf(const ModItem& item) {
  int v = 0;
  std::from_chars(item.Offset.data(), item.Offset.data() + item.Offset.size(), v);
  return v;
}

}  // namespace

CalPositions positionsFor(int16_t style) {
  CalPositions p;
  switch (style) {
    case 0:
    case 3:
      p = {7, 0, true, 0, 4, 4, -1, -1};
      break;
    case 1:
    case 5:
      p = {14, 0, false, 4, 8, -1, -1, -1};
      break;
    case 2:
      p = {11, 0, false, 4, 8, -1, -1, -1};
      break;
    case 4:
      p = {3, -1, false, -1, -1, -1, -1, -1};
      break;
    case 6:
      p = {12, 0, false, 4, 8, -1, 10, 14};
      break;
    default:
      break;
  }
  return p;
}

// ---- Registers --------------------------------------------------------------------------

namespace {

int32_t readByteAt(CalModule& m, int16_t address, int16_t command) {
  if (!m.gHost) return noHost();
  std::array<uint8_t, 2> buf{};
  return m.gHost->I2CReadBlock_(command, 1, buf, address);
}

int32_t writeByteAt(CalModule& m, int16_t address, int16_t command, int16_t value) {
  if (!m.gHost) return noHost();
  std::array<uint8_t, 1> buf{static_cast<uint8_t>(value & 0xFF)};
  return m.gHost->I2CWriteBlock(command, 1, buf, address);
}

int32_t writePairAt(CalModule& m, int16_t address, int16_t command, uint8_t first, uint8_t second) {
  if (!m.gHost) return noHost();
  std::array<uint8_t, 2> buf{first, second};
  return m.gHost->I2CWriteBlock(command, 2, buf, address);
}

int32_t writeBlockAt(CalModule& m, int16_t address, int16_t command, const uint8_t* buffer,
                     int16_t count) {
  if (!m.gHost) return noHost();
  return m.gHost->I2CWriteBlock(
      command, count, std::span<const uint8_t>(buffer, static_cast<size_t>(count)), address);
}

}  // namespace

int32_t ReadByteCmd(CalModule& m, int16_t command) {
  return readByteAt(m, m.DeviceAddress, command);
}

int32_t WriteByteCmd(CalModule& m, int16_t command, int16_t value) {
  return writeByteAt(m, m.DeviceAddress, command, value);
}

int32_t ReadWordCmd(CalModule& m, int16_t command, int16_t& word) {
  if (!m.gHost) return noHost();
  std::array<uint8_t, 2> buf{};
  int16_t count = 2;
  int32_t st = m.gHost->I2CReadBlock_(command, host::byRef(count), buf, m.DeviceAddress);
  if (st != 0) return st;
  if (count != 2) return host::status::kNoAcknowledge;
  word = static_cast<int16_t>(static_cast<uint16_t>(buf[0] | buf[1] << 8));
  return 0;
}

int32_t WriteWordCmd(CalModule& m, int16_t command, int32_t word) {
  uint8_t high = 0, low = 0;
  WordToBytes(word, high, low);
  return WriteBytePairCmd(m, command, low, high);
}

int32_t WriteBytePairCmd(CalModule& m, int16_t command, uint8_t first, uint8_t second) {
  return writePairAt(m, m.DeviceAddress, command, first, second);
}

int32_t WriteBlockCmd(CalModule& m, int16_t command, const uint8_t* buffer, int16_t& count) {
  return writeBlockAt(m, m.DeviceAddress, command, buffer, count);
}

// ---- Rows ---------------------------------------------------------------------------------

int32_t ReadDFRow(CalModule& m, RowBuffer& buffer, int subclass, int offset, int16_t& count) {
  if (!m.gHost) return noHost();
  auto block = static_cast<uint8_t>((offset / 32) & 0xFF);
  if (int32_t st = writeByteAt(m, kGaugeAddress, 0x61, 0x00)) return st;
  if (int32_t st = writePairAt(m, kGaugeAddress, 0x3E, static_cast<uint8_t>(subclass), block))
    return st;
  count = kRowLength;
  return m.gHost->I2CReadBlock_(0x40, host::byRef(count), buffer, kGaugeAddress);
}

uint8_t RowChecksum(const uint8_t* buffer, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) sum += buffer[i];
  return static_cast<uint8_t>(255 - (sum & 0xFF));
}

int32_t WriteDFRow(CalModule& m, const uint8_t* buffer, int subclass, int offset, int16_t count) {
  if (!m.gHost) return noHost();
  auto block = static_cast<uint8_t>((offset / 32) & 0xFF);
  if (int32_t st = writeByteAt(m, kGaugeAddress, 0x61, 0x00)) return st;
  if (int32_t st = writePairAt(m, kGaugeAddress, 0x3E, static_cast<uint8_t>(subclass), block))
    return st;
  if (int32_t st = writeBlockAt(m, kGaugeAddress, 0x40, buffer, count)) return st;
  if (int32_t st = writeByteAt(m, kGaugeAddress, 0x60, RowChecksum(buffer, count))) return st;
  // The only completion check: the gauge answers again within a second.
  const float start = StartTimer(m);
  int32_t st = 0;
  do {
    WaitSeconds(m, 0.2f);
    st = readByteAt(m, kGaugeAddress, 0x00);
  } while (st != 0 && ElapsedSeconds(m, start) < 1.0f);
  return st;
}

int32_t WriteSecondCalRow(CalModule& m, const uint8_t* buffer, int offset, int16_t count) {
  if (int32_t st = writeByteAt(m, kGaugeAddress, 0x62, 0x94)) return st;
  return WriteDFRow(m, buffer, kCalRow2Subclass, offset, count);
}

int32_t CompareRows(const uint8_t* a, const uint8_t* b, int count) {
  for (int i = 0; i < count; ++i)
    if (a[i] != b[i]) return -1;
  return 0;
}

int32_t ReadFirstCalRow(CalModule& m, RowBuffer& buffer, int16_t& count) {
  return ReadDFRow(m, buffer, kCalRow1Subclass, 0, count);
}

int32_t ReadSecondCalRow(CalModule& m, RowBuffer& buffer, int16_t& count) {
  return ReadDFRow(m, buffer, kCalRow2Subclass, 0, count);
}

int32_t ReadCalRows(CalModule& m) {
  RowBuffer a{}, b{};
  int16_t countA = 0, countB = 0;
  if (ReadFirstCalRow(m, a, countA) != 0) return 1;
  int32_t r = ReadSecondCalRow(m, b, countB);
  // The second image is refreshed even when its read failed, from whatever arrived.
  std::copy_n(a.begin(), std::clamp<int>(countA, 0, kRowLength), m.CalRow1.begin());
  std::copy_n(b.begin(), std::clamp<int>(countB, 0, kRowLength), m.CalRow2.begin());
  return r;
}

namespace {

// Write one row image, then read it back and compare. The length comes from a read of the
// same row; anything but a whole row is a failure, never a write of nothing.
int32_t writeAndVerify(CalModule& m, const std::array<uint8_t, 256>& image, bool second) {
  RowBuffer scratch{}, back{};
  int16_t n = 0, n2 = 0;
  auto read = second ? ReadSecondCalRow : ReadFirstCalRow;
  if (int32_t st = read(m, scratch, n)) return st;
  if (n != kRowLength) return host::status::kNoAcknowledge;
  int32_t st = second ? WriteSecondCalRow(m, image.data(), 0, n)
                      : WriteDFRow(m, image.data(), kCalRow1Subclass, 0, n);
  if (st) return st;
  if (int32_t r = read(m, back, n2)) return r;
  if (n2 != kRowLength) return host::status::kNoAcknowledge;
  return CompareRows(image.data(), back.data(), n);
}

}  // namespace

int32_t WriteCalRows(CalModule& m) {
  if (int32_t st = writeAndVerify(m, m.CalRow1, false)) return st;
  if (m.CalStyle != 0 && m.CalStyle != 3) return 0;
  return writeAndVerify(m, m.CalRow2, true);
}

int32_t ReadCalModeFlag(CalModule& m, int16_t& flag) {
  flag = 0;
  const int16_t s = m.CalStyle;
  if (s == 1 || s == 4 || s == 5 || s == 6) {
    int16_t word = 0;
    ReadWordCmd(m, 0x3A, word);
    flag = (word & 0x4000) ? 1 : 0;
  } else {
    RowBuffer row{};
    int16_t count = 0;
    ReadDFRow(m, row, kRegistersSubclass, 0, count);
    flag = (row[1] & 0x40) ? 1 : 0;
  }
  return 0;
}

int32_t ProbeDevice(CalModule& m) {
  int32_t first = ReadByteCmd(m, 0x00);
  if (!m.gHost) return first;
  std::array<uint8_t, 2> buf{};
  int32_t second = m.gHost->I2CReadBlock_(m.CalStyle == 2 ? 0x1C : 0x2C, 2, buf, m.DeviceAddress);
  return first != 0 ? first : second;
}

void DecodeCalDFTable(CalModule& m) {
  ModBlock& t = m.tables.CalDFTable;
  const int base = t.BlockId % 32;
  for (int i = 0; i < t.ItemCount && i < 16; ++i) {
    ModItem& it = t.Items[static_cast<size_t>(i)];
    const int p = offsetOf(it) + base;
    if (p < 0 || p + 3 >= static_cast<int>(m.CalRow1.size())) continue;
    const uint8_t* r = m.CalRow1.data() + p;
    if (it.DataType == "U1") {
      it.Value = std::to_string(r[0]);
    } else if (it.DataType == "U2") {
      it.Value = std::to_string(r[0] * 256 + r[1]);
    } else if (it.DataType == "I1") {
      it.Value = r[0] >= 128 ? "-" + std::to_string(256 - r[0]) : std::to_string(r[0]);
    } else if (it.DataType == "I2") {
      int16_t w = 0;
      BytesToWord(r[0], r[1], w);
      it.Value = std::to_string(w);
    } else if (it.DataType == "F4") {
      it.Value = fixed3(gauge::F4ToDouble(r[0], r[1], r[2], r[3]));
    }
  }
}

// ---- Timing ---------------------------------------------------------------------------------

float StartTimer(CalModule& m) { return m.clock ? m.clock->secondsSinceMidnight() : 0.f; }

float ElapsedSeconds(CalModule& m, float start) {
  float now = StartTimer(m);
  return now >= start ? now - start : now + (86400.f - start);
}

void WaitSeconds(CalModule& m, float seconds) {
  if (!m.clock) return;
  const float start = StartTimer(m);
  do {
    m.clock->doEvents();
  } while (StartTimer(m) < start + seconds && StartTimer(m) >= start);
}

void WaitMilliseconds(CalModule& m, int32_t ms) { WaitSeconds(m, ms / 1000.f); }

void Pause(CalModule& m, int32_t ms) {
  if (m.clock) m.clock->sleepMs(ms);
}

}  // namespace kv::cal
