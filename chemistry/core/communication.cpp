/*
 * Carries the plug-in's I2C transfers to the host, reports failures, writes the UI log and does
 * the waiting between transfers. Reads go through hostRead(), which also turns a short delivery
 * into an error; writes go through WriteI2CByteArray(). Words are two single-byte transfers, low
 * byte at the command and high byte at the next one. Pause() waits a fixed time, while Settle() at
 * the polled pace asks the gauge with ProbeGauge() until it answers or the time is up.
 */
#include "chemistry/core/communication.h"

#include <algorithm>
#include <cmath>

#include "gauge/block_io.h"
#include "gauge/commands.h"

namespace kv::chem {
namespace {

void report(ChemModule& m, int32_t status) {
  if (status != 0 && m.reporting) m.reporting->ReportCommError(status);
}

void log(ChemModule& m, const std::string& text) {
  if (m.reporting) m.reporting->WriteUILog(text);
}

constexpr int32_t kPollMs = 5;

std::string num(int v) { return std::to_string(v); }
std::string shown(const ChemModule& m, int v) { return m.MaskLoggedData ? "**" : num(v); }

int32_t hostRead(ChemModule& m, uint8_t command, std::span<uint8_t> buffer, int16_t& count,
                 int16_t address) {
  if (!m.gHost) return host::status::kNoAcknowledge;
  // The host overwrites count with what it delivered, so the number asked for is kept to compare.
  // Two asked and one delivered gives kShortRead, but a failure status from the host is passed on
  // as it is.
  const int16_t asked = count;
  int32_t st = m.gHost->I2CReadBlock_(command, host::byRef(count), buffer, address);
  return st == 0 && count < asked ? gauge::kShortRead : st;
}

// The word's second byte would wrap to command 0, the control register.
bool wordFits(ChemModule& m, uint8_t command, const char* refusal) {
  // 254 is the last command that fits, its second byte going to 255.
  if (command < 255) return true;
  tellUser(m, refusal);
  return false;
}

const char* const kNoWordWritten =
    "Command 255 cannot take a 16-bit word: its second byte would go to command 0. Check the "
    "manufacturer-access command (MAC_ADDRESS). Nothing was written.";
const char* const kNoWordRead =
    "Command 255 cannot give a 16-bit word: its second byte would come from command 0. Check the "
    "manufacturer-access command (MAC_ADDRESS). Nothing was read.";

}  // namespace

std::string byteList(std::span<const uint8_t> buffer) {
  std::string s;
  // The last byte is left out because callers pass a buffer one longer than the transfer. Written
  // as i + 1 < size, the test also holds for an empty buffer, where size - 1 would wrap.
  for (size_t i = 0; i + 1 < buffer.size(); ++i) s += std::to_string(buffer[i]) + "  ";
  return s;
}

int32_t ReadI2CByteArray(ChemModule& m, uint8_t command, std::span<uint8_t> buffer, int16_t& count,
                         int16_t address) {
  int32_t st = hostRead(m, command, buffer, count, address);
  report(m, st);
  log(m, "Read I2C Byte Array : Command :" + num(command) + " Data :" + byteList(buffer));
  return st;
}

int32_t WriteI2CByteArray(ChemModule& m, uint8_t command, std::span<uint8_t> buffer, int16_t count,
                          int16_t address) {
  int32_t st = m.gHost ? m.gHost->I2CWriteBlock(command, count, buffer, address)
                       : host::status::kNoAcknowledge;
  report(m, st);
  log(m, "Write I2C Byte Array :Command :" + num(command) +
             " Data :" + (m.MaskLoggedData ? std::string("**  ") : byteList(buffer)));
  return st;
}

int32_t ReadI2CByte(ChemModule& m, uint8_t command, int16_t& value, int16_t address) {
  std::array<uint8_t, 3> buffer{};
  int32_t st = host::status::kNoAcknowledge;
  // Up to three tries, ending at the first success; only the last status is reported. The count is
  // set afresh each time because a read changes it.
  for (int attempt = 0; attempt < 3 && st != 0; ++attempt) {
    int16_t count = 1;
    st = hostRead(m, command, buffer, count, address);
  }
  value = buffer[0];
  report(m, st);
  log(m, "ReadI2CByte : Command :" + num(command) + " Data :" + byteList(buffer));
  return st;
}

int32_t ReadI2CWord(ChemModule& m, uint8_t command, uint8_t& msb, uint8_t& lsb, int16_t address,
                    Pace pace) {
  if (!wordFits(m, command, kNoWordRead)) return kShownFailure;
  int16_t value = 0;
  // A failure here leaves msb and lsb untouched; a failure of the second read leaves lsb already
  // set.
  if (int32_t st = ReadI2CByte(m, command, value, address)) return st;
  lsb = static_cast<uint8_t>(value);
  if (pace == Pace::kSettled) Pause(m, 0.05f);
  if (int32_t st = ReadI2CByte(m, static_cast<uint8_t>(command + 1), value, address)) return st;
  msb = static_cast<uint8_t>(value);
  log(m, "ReadI2CWord : Command:" + num(command) + " MSB " + num(msb) + " LSB " + num(lsb));
  return 0;
}

int32_t WriteI2CByte(ChemModule& m, uint8_t command, uint8_t value, int16_t address) {
  std::array<uint8_t, 3> buffer{value, 0, 0};
  int32_t st = WriteI2CByteArray(m, command, buffer, 1, address);
  report(m, st);  // a failed one-byte write reaches the reporter twice
  return st;
}

int32_t WriteI2CWord(ChemModule& m, uint8_t command, uint8_t msb, uint8_t lsb, int16_t address) {
  if (!wordFits(m, command, kNoWordWritten)) return kShownFailure;
  // The low byte goes first, and the high byte is not sent if it fails. If the high byte fails,
  // the low one has already been written.
  if (int32_t st = WriteI2CByte(m, command, lsb, address)) return st;
  if (int32_t st = WriteI2CByte(m, static_cast<uint8_t>(command + 1), msb, address)) return st;
  log(m, "Writing I2C Word : Command:" + num(command) + " Data:" + num(msb));
  return 0;
}

int32_t WriteI2CInteger(ChemModule& m, uint8_t command, int16_t value, int16_t address) {
  if (!wordFits(m, command, kNoWordWritten)) return kShownFailure;
  // Negative values become their two's complement word: -2 gives 65534, so msb 255 and lsb 254.
  int v = value < 0 ? value + 65536 : value;
  auto msb = static_cast<uint8_t>(v / 256), lsb = static_cast<uint8_t>(v % 256);
  if (int32_t st = WriteI2CByte(m, command, lsb, address)) return st;
  if (int32_t st = WriteI2CByte(m, static_cast<uint8_t>(command + 1), msb, address)) return st;
  log(m, "WriteI2CInteger : Command :" + num(command) + " MSB: " + shown(m, msb) +
             " LSB: " + shown(m, lsb));
  return 0;
}

// Logs its status but does not report it: while Settle() polls, a gauge that is still busy is
// expected not to answer, and each miss would otherwise reach the user as an error.
int32_t ProbeGauge(ChemModule& m, int16_t address) {
  std::array<uint8_t, 2> buffer{};
  int16_t count = 2;
  int32_t st = hostRead(m, gauge::cmd::kControl, buffer, count, address);
  log(m, "Probe : Command :" + num(gauge::cmd::kControl) + " Status :" + num(st));
  return st;
}

void Pause(ChemModule& m, float seconds) {
  if (m.gHost) m.gHost->Delay(static_cast<int32_t>(std::nearbyint(seconds * 1000)));
  WaitSeconds(m, seconds);
}

void WaitSeconds(ChemModule& m, float seconds) {
  if (!m.clock) return;
  const float start = m.clock->secondsSinceMidnight();
  // Messages are processed at least once, even for a wait of zero.
  m.clock->doEvents();
  for (;;) {
    if (m.clock->secondsSinceMidnight() >= start + seconds) return;
    // The clock starts again from 0 at midnight, so a wait begun at 86399.9 for 0.2 seconds would
    // never see 86400.1. It ends early instead.
    if (m.clock->secondsSinceMidnight() < start) return;  // midnight has passed
    m.clock->doEvents();
  }
}

void Settle(ChemModule& m, Pace pace, float seconds, int16_t address) {
  if (pace == Pace::kSettled) {
    Pause(m, seconds);
    return;
  }
  const auto limitMs = static_cast<int32_t>(std::lround(seconds * 1000));
  // A gauge that answers at once costs no wait. Without a clock there is nothing to wait with, so
  // one probe is all.
  if (ProbeGauge(m, address) == 0 || !m.clock) return;
  // The last wait is cut to what remains: a limit of 12 ms is waited as 5, 5 and 2. When the time
  // runs out nothing is returned, and the caller's next transfer shows whether the gauge answers.
  for (int32_t waited = 0; waited < limitMs; waited += kPollMs) {
    m.clock->runFor(std::min(kPollMs, limitMs - waited));  // messages processed meanwhile
    if (ProbeGauge(m, address) == 0) return;
  }
}

}  // namespace kv::chem
