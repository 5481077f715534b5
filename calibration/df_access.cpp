/*
 * Carries the calibration steps' register and row requests to the gauge through the module's host,
 * and passes failures back as status codes. CalRow1 and CalRow2 in the module are the shared
 * state: ReadCalRows fills them, callers edit them and mark them dirty, WriteCalRows sends the
 * dirty ones, and DecodeCalDFTable turns them into text without touching the bus. The timing
 * routines run on the module's clock and do nothing useful without one: waits return at once and
 * times read 0.
 */
#include "calibration/df_access.h"

#include <array>
#include <charconv>
#include <string>

#include "calibration/byte_utils.h"
#include "calibration/cal_transfers.h"
#include "gauge/f4.h"

namespace kv::cal {
namespace {

namespace cmd = gauge::cmd;

// 0.9487 becomes "0.949"; a value too long for the buffer gives an empty string.
std::string fixed3(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

constexpr const char* kNotAvailable = "n/a";

// Where the style keeps the constant an item of the debug table names, and in which type.
struct Field {
  int pos = -1;
  bool inRow2 = false;
  gauge::DFType type = gauge::DFType::U1;
};

// Items are matched by their exact table text, so renaming one there without changing this list
// turns its value into "n/a". Only the gain can live in the second row.
Field fieldOf(const gauge::CalStyle& style, const std::string& item) {
  using gauge::CalStyle;
  using gauge::DFType;
  struct Entry {
    const char* item;
    int CalStyle::*pos;
    DFType type;
  };
  static constexpr Entry kFields[] = {
      {"CC Sense Res Gain", &CalStyle::ccGainPos, DFType::F4},
      {"Coulomb Cnt Delta", &CalStyle::ccDeltaPos, DFType::F4},
      {"Scale Cell 0", &CalStyle::voltScalePos, DFType::U2},
      {"Coulomb Cnt Offset", &CalStyle::ccOffsetPos, DFType::I2},
      {"Board Offset", &CalStyle::boardOffsetPos, DFType::U1},
      {"Int Temp Offset", &CalStyle::tempOffsetPos, DFType::I1},
  };
  for (const Entry& e : kFields)
    if (item == e.item)
      return {style.*e.pos, e.pos == &CalStyle::ccGainPos && style.ccGainInRow2, e.type};
  return {};
}

std::string fieldText(const CalModule& m, const Field& f) {
  const int size = gauge::sizeOf(f.type);
  // Rejects both a constant the style lacks (-1) and one whose last byte would fall outside the
  // row, before the pointer below is formed.
  if (f.pos < 0 || f.pos + size > gauge::kBlockSize) return kNotAvailable;
  const uint8_t* b = (f.inRow2 ? m.CalRow2 : m.CalRow1).bytes.data() + f.pos;
  if (f.type == gauge::DFType::F4) return fixed3(gauge::F4ToDouble(b[0], b[1], b[2], b[3]));
  return gauge::formatBytes(f.type, {b, static_cast<size_t>(size)});
}

}  // namespace

// ---- Registers --------------------------------------------------------------------------

int32_t ReadByteCmd(CalModule& m, uint8_t command) {
  std::array<uint8_t, 1> b{};
  return readExactly(m, command, b, m.DeviceAddress);
}

int32_t WriteByteCmd(CalModule& m, uint8_t command, uint8_t value) {
  return writeBytes(m, command, {&value, 1}, m.DeviceAddress);
}

int32_t ReadWordCmd(CalModule& m, uint8_t command, int16_t& word) {
  std::array<uint8_t, 2> b{};
  if (int32_t st = readExactly(m, command, b, m.DeviceAddress)) return st;
  // The low byte arrives first: bytes 34 12 make 0x1234. On a failed read the caller's word keeps
  // its old value.
  BytesToWord(b[1], b[0], word);
  return 0;
}

int32_t WriteWordCmd(CalModule& m, uint8_t command, int32_t word) {
  uint8_t high = 0, low = 0;
  WordToBytes(word, high, low);
  return WriteBytePairCmd(m, command, low, high);
}

int32_t WriteBytePairCmd(CalModule& m, uint8_t command, uint8_t first, uint8_t second) {
  const std::array<uint8_t, 2> b{first, second};
  return writeBytes(m, command, b, m.DeviceAddress);
}

// ---- Rows ---------------------------------------------------------------------------------

int32_t ReadDFRow(CalModule& m, gauge::DFBlock& row) {
  CalBlockBus bus(m);
  return gauge::readBlock(bus, row).status;
}

int32_t WriteDFRow(CalModule& m, gauge::DFBlock& row) {
  CalBlockBus bus(m);
  return gauge::writeBlock(bus, row, kRowWrite).status;
}

int32_t WriteSecondCalRow(CalModule& m, gauge::DFBlock& row) {
  const uint8_t enable = gauge::kSecondRowEnableValue;
  if (int32_t st = writeBytes(m, cmd::kSecondRowEnable, {&enable, 1}, gauge::kNormalAddress))
    return st;
  return WriteDFRow(m, row);
}

int32_t ReadCalRows(CalModule& m) {
  // Stopping here keeps the second row from being refreshed beside a stale first one.
  if (ReadDFRow(m, m.CalRow1) != 0) return kFirstRowUnread;
  return ReadDFRow(m, m.CalRow2);
}

int32_t WriteCalRows(CalModule& m) {
  // Copied before any transfer, since a successful write clears the dirty marks; the copy is made
  // even when neither row is dirty.
  m.SentRows.emplace(m.CalRow1, m.CalRow2);
  if (m.CalRow1.dirty)
    if (int32_t st = WriteDFRow(m, m.CalRow1)) return st;
  if (!m.style().writesSecondRow() || !m.CalRow2.dirty) return 0;
  return WriteSecondCalRow(m, m.CalRow2);
}

int32_t ReadCalModeFlag(CalModule& m, int16_t& flag) {
  // Cleared first so a failure leaves 0; callers need the status to tell that from a gauge that is
  // out of the mode.
  flag = 0;
  if (m.style().calModeInFlagsWord) {
    int16_t word = 0;
    if (int32_t st = ReadWordCmd(m, cmd::kCalModeFlags, word)) return st;
    flag = (word & gauge::kCalModeFlagBit) ? 1 : 0;
    return 0;
  }
  gauge::DFBlock registers(gauge::kCalModeRegistersSubclass, 0);
  if (int32_t st = ReadDFRow(m, registers)) return st;
  flag = (registers.bytes[1] & gauge::kCalModeRegistersBit) ? 1 : 0;
  return 0;
}

// Both reads are made even when the first fails, and the first failure is the one reported.
int32_t ProbeDevice(CalModule& m) {
  const int32_t first = ReadByteCmd(m, cmd::kControl);
  std::array<uint8_t, 2> b{};
  const int32_t second = readExactly(m, m.style().probeCommand, b, m.DeviceAddress);
  return first != 0 ? first : second;
}

void DecodeCalDFTable(CalModule& m) {
  ModBlock& t = m.tables.CalDFTable;
  for (int i = 0; i < t.ItemCount && i < 16; ++i) {
    ModItem& it = t.Items[static_cast<size_t>(i)];
    it.Value = fieldText(m, fieldOf(m.style(), it.Name));
  }
}

// ---- Timing ---------------------------------------------------------------------------------

float StartTimer(CalModule& m) { return m.clock ? m.clock->secondsSinceMidnight() : 0.f; }

float ElapsedSeconds(CalModule& m, float start) {
  float now = StartTimer(m);
  // The clock restarts at midnight: start 86390 and now 5 give 5 + 10 = 15 seconds. Spans must
  // stay under a day.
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
