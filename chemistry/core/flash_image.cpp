#include "chemistry/core/flash_image.h"

#include <charconv>
#include <sstream>
#include <utility>

#include "chemistry/core/communication.h"
#include "gauge/commands.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

namespace rom = gauge::rom;
using gauge::kNormalAddress;
using gauge::kRomAddress;
using Row = std::array<uint8_t, rom::kRowSize + 1>;  // one longer, as the UI log shows it

constexpr int kRowAttempts = 3;
constexpr int kRomChecks = 3;
constexpr int kLeaveAttempts = 6;  // with the pauses between them, about a second
constexpr int32_t kPollMs = 5;
constexpr int32_t kRomModeLimitMs = 1000;  // how long the polled entry waits for ROM mode

// A fixed pause at the settled pace; at the polled pace as long as the gauge takes to answer
// at that address, and no longer than the pause would have been.
void settle(ChemModule& m, Pace pace, float seconds, int16_t address) {
  if (pace == Pace::kSettled)
    Pause(m, seconds);
  else
    AwaitGauge(m, address, static_cast<int32_t>(seconds * 1000));
}

int32_t writeRom(ChemModule& m, uint8_t command, uint8_t value) {
  return WriteI2CByte(m, command, value, kRomAddress);
}

int32_t sendKey(ChemModule& m, uint8_t cmd, const std::array<uint16_t, 2>& key) {
  // The key is a secret: the UI log and whoever watches the bus see it masked.
  m.MaskLoggedData = true;
  if (m.gHost) m.gHost->setMaskData(true);
  int32_t st = WriteI2CInteger(m, cmd, static_cast<int16_t>(key[0]), kNormalAddress);
  if (st == 0) st = WriteI2CInteger(m, cmd, static_cast<int16_t>(key[1]), kNormalAddress);
  m.MaskLoggedData = false;
  if (m.gHost) m.gHost->setMaskData(false);
  return st;
}

int32_t enterSettled(ChemModule& m, uint8_t cmd, const std::array<uint16_t, 2>& key) {
  int32_t st = sendKey(m, cmd, key);
  if (st != 0) return st;
  Pause(m, 0.5f);
  st = WriteI2CInteger(m, cmd, static_cast<int16_t>(gauge::sub::kRomModeEnter), kNormalAddress);
  Pause(m, 0.1f);
  if (st != 0) return st;
  for (int check = 0; (st = ProbeGauge(m, kRomAddress)) != 0 && check + 1 < kRomChecks; ++check)
    Pause(m, 0.1f);
  return st;
}

int32_t enterPolled(ChemModule& m, uint8_t cmd, const std::array<uint16_t, 2>& key) {
  int32_t st = sendKey(m, cmd, key);
  if (st == 0)
    st = WriteI2CInteger(m, cmd, static_cast<int16_t>(gauge::sub::kRomModeEnter), kNormalAddress);
  return st != 0 ? st : AwaitGauge(m, kRomAddress, kRomModeLimitMs);
}

// A parameter the gauge did not take makes it execute nothing and answer zeros, so every
// write counts, and so does every byte of the data.
int32_t readRow(ChemModule& m, int i, Row& row) {
  const int address = rom::kFlashBase + rom::kRowSize * i;
  const auto lo = static_cast<uint8_t>(address & 0xFF), hi = static_cast<uint8_t>(address >> 8);
  const int sum = rom::kReadFlash + lo + hi + rom::kRowSize;
  const std::pair<uint8_t, int> parameters[] = {
      {rom::kCommand, rom::kReadFlash}, {rom::kAddressLow, lo},
      {rom::kAddressHigh, hi},          {rom::kCount, rom::kRowSize},
      {rom::kChecksumLow, sum % 256},   {rom::kChecksumHigh, sum / 256}};
  for (auto [command, value] : parameters)
    if (int32_t st = writeRom(m, command, static_cast<uint8_t>(value))) return st;
  int16_t count = rom::kRowSize;
  return ReadI2CByteArray(m, rom::kData, row, count, kRomAddress);
}

int32_t failAndLeave(ChemModule& m, Pace pace, const std::string& text) {
  LeaveRomMode(m, pace);
  tellUser(m, text);
  return kShownFailure;
}

}  // namespace

const char* const kStillInRomMode = "it may still be in ROM mode. Power-cycle it before using it.";

std::optional<std::array<uint16_t, 2>> parseFullAccessKey(const std::string& text) {
  std::string t = text;
  for (char& c : t)
    if (c == ',') c = ' ';
  std::istringstream in(t);
  std::array<uint16_t, 2> key{};
  std::string word, extra;
  for (auto& k : key) {
    unsigned v = 0;
    if (!(in >> word) || word.size() > 4) return std::nullopt;
    auto r = std::from_chars(word.data(), word.data() + word.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
    k = static_cast<uint16_t>(v);
  }
  if (in >> extra) return std::nullopt;
  return key;
}

int32_t ExitRomMode(ChemModule& m) {
  const int sum = rom::kLeave;  // a command without parameters
  if (int32_t st = writeRom(m, rom::kCommand, rom::kLeave)) return st;
  if (int32_t st = writeRom(m, rom::kChecksumLow, static_cast<uint8_t>(sum % 256))) return st;
  return writeRom(m, rom::kChecksumHigh, static_cast<uint8_t>(sum / 256));
}

int32_t EnterRomMode(ChemModule& m, uint8_t cmd, const std::array<uint16_t, 2>& key, Pace pace) {
  return pace == Pace::kSettled ? enterSettled(m, cmd, key) : enterPolled(m, cmd, key);
}

int32_t ReadRomRow(ChemModule& m, int row, RomRow& out, Pace pace) {
  Row buffer{};
  int32_t st = readRow(m, row, buffer);
  for (int attempt = 1; st != 0 && attempt < kRowAttempts; ++attempt) {
    settle(m, pace, 0.1f, kRomAddress);
    st = readRow(m, row, buffer);
  }
  std::copy_n(buffer.begin(), out.size(), out.begin());
  return st;
}

void AfterRomRow(ChemModule& m, Pace pace) {
  if (pace == Pace::kSettled) Pause(m, 0.1f);
}

// Left once the gauge answers at its normal address again: the leaving writes went through, or
// the last one executed while its acknowledge was lost, or the gauge never was in ROM mode. At
// the polled pace the leaving writes count once the gauge answers there.
int32_t LeaveRomModeQuietly(ChemModule& m, Pace pace) {
  int32_t st = 0;
  for (int attempt = 0; attempt < kLeaveAttempts; ++attempt) {
    if (attempt > 0) settle(m, pace, 0.1f, kNormalAddress);
    if (ProbeGauge(m, kNormalAddress) == 0) return 0;
    if ((st = ExitRomMode(m)) != 0) continue;
    if (pace == Pace::kSettled || (st = AwaitGauge(m, kNormalAddress, 100)) == 0) return 0;
  }
  return st;
}

int32_t LeaveRomMode(ChemModule& m, Pace pace) {
  const int32_t st = LeaveRomModeQuietly(m, pace);
  if (st != 0)
    tellUser(m, std::string("Could not return the gauge from ROM mode: ") + kStillInRomMode);
  return st;
}

int32_t AwaitGauge(ChemModule& m, int16_t address, int32_t limitMs) {
  int32_t st = ProbeGauge(m, address);
  if (!m.clock) return st;
  const int64_t end = m.clock->monotonicMs() + limitMs;
  while (st != 0 && m.clock->monotonicMs() < end) {
    m.clock->runFor(kPollMs);  // to the millisecond, messages processed meanwhile
    st = ProbeGauge(m, address);
  }
  return st;
}

int32_t SaveFlashImage(ChemModule& m, const std::string& path, uint8_t cmd,
                       const std::array<uint16_t, 2>& key) {
  const Pace pace = paceOf(m);
  if (EnterRomMode(m, cmd, key, pace) != 0)
    return failAndLeave(m, pace,
                        "The gauge did not enter ROM mode: check the full-access key and the "
                        "connection. No image file was written.");
  std::string image(kImageSize, '\0');
  for (int i = 0; i < rom::kRows; ++i) {
    if (m.gHost && m.gHost->stopRequested())
      return failAndLeave(m, pace,
                          "The image read was stopped on request. No image file was written.");
    RomRow row{};
    if (ReadRomRow(m, i, row, pace) != 0)
      return failAndLeave(m, pace,
                          "Cannot read the data flash from the device. No image file was written.");
    std::copy(row.begin(), row.end(), image.begin() + rom::kRowSize * i);
    if (m.progress) m.progress->SetProgress(static_cast<int16_t>(i * 100 / rom::kRows));
    AfterRomRow(m, pace);
  }
  // Written beside the chosen path and renamed over it: exactly 1025 bytes, never half a file.
  if (auto ec = fs::writeFileAtomic(path, image))
    return failAndLeave(m, pace, "Cannot write the image file " + path + ": " + ec.message());
  // The file is saved when it reads back as the image: a success rests on what is on disk.
  if (fs::readFile(path) != image)
    return failAndLeave(m, pace,
                        "The image file " + path + " does not read back as it was written.");
  return LeaveRomModeQuietly(m, pace);
}

}  // namespace kv::chem
