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
using Row = std::array<uint8_t, rom::kRowSize + 1>;

constexpr int kRowAttempts = 3;
constexpr int kRomChecks = 3;
constexpr int kLeaveAttempts = 6;  // with the pauses between them, about a second

int32_t writeRom(ChemModule& m, uint8_t command, uint8_t value) {
  return WriteI2CByte(m, command, value, kRomAddress);
}

// The full-access key, then the entry word; the gauge then answers at the ROM-mode address.
int32_t enterRomMode(ChemModule& m, uint8_t cmd, const std::array<uint16_t, 2>& key) {
  m.MaskLoggedData = true;
  int32_t st = WriteI2CInteger(m, cmd, static_cast<int16_t>(key[0]), kNormalAddress);
  if (st == 0) st = WriteI2CInteger(m, cmd, static_cast<int16_t>(key[1]), kNormalAddress);
  m.MaskLoggedData = false;
  if (st != 0) return st;
  Pause(m, 0.5f);
  st = WriteI2CInteger(m, cmd, static_cast<int16_t>(gauge::sub::kRomModeEnter), kNormalAddress);
  Pause(m, 0.1f);
  if (st != 0) return st;
  for (int check = 0; (st = ProbeGauge(m, kRomAddress)) != 0 && check + 1 < kRomChecks; ++check)
    Pause(m, 0.1f);
  return st;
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

int32_t readRowRetried(ChemModule& m, int i, Row& row) {
  int32_t st = readRow(m, i, row);
  for (int attempt = 1; st != 0 && attempt < kRowAttempts; ++attempt) {
    Pause(m, 0.1f);
    st = readRow(m, i, row);
  }
  return st;
}

// Left once the gauge answers at its normal address again: the leaving writes went through, or
// the last one executed while its acknowledge was lost, or the gauge never was in ROM mode.
int32_t leaveRomMode(ChemModule& m) {
  int32_t st = 0;
  for (int attempt = 0; attempt < kLeaveAttempts; ++attempt) {
    if (attempt > 0) Pause(m, 0.1f);
    if (ProbeGauge(m, kNormalAddress) == 0) return 0;
    if ((st = ExitRomMode(m)) == 0) return 0;
  }
  tellUser(m,
           "Could not return the gauge from ROM mode: it may still be in ROM mode. Power-cycle it "
           "before using it.");
  return st;
}

int32_t failAndLeave(ChemModule& m, const std::string& text) {
  leaveRomMode(m);
  tellUser(m, text);
  return kShownFailure;
}

}  // namespace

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

int32_t SaveFlashImage(ChemModule& m, const std::string& path, uint8_t cmd,
                       const std::array<uint16_t, 2>& key) {
  if (enterRomMode(m, cmd, key) != 0)
    return failAndLeave(m,
                        "The gauge did not enter ROM mode: check the full-access key and the "
                        "connection. No image file was written.");
  std::string image(kImageSize, '\0');
  for (int i = 0; i < rom::kRows; ++i) {
    if (m.gHost && m.gHost->stopRequested())
      return failAndLeave(m, "The image read was stopped on request. No image file was written.");
    Row row{};
    if (readRowRetried(m, i, row) != 0)
      return failAndLeave(m,
                          "Cannot read the data flash from the device. No image file was written.");
    std::copy_n(row.begin(), rom::kRowSize, image.begin() + rom::kRowSize * i);
    if (m.progress) m.progress->SetProgress(static_cast<int16_t>(i * 100 / rom::kRows));
    Pause(m, 0.1f);
  }
  // Written beside the chosen path and renamed over it: exactly 1025 bytes, never half a file.
  if (auto ec = fs::writeFileAtomic(path, image))
    return failAndLeave(m, "Cannot write the image file " + path + ": " + ec.message());
  // The file is saved when it reads back as the image: a success rests on what is on disk.
  if (fs::readFile(path) != image)
    return failAndLeave(m, "The image file " + path + " does not read back as it was written.");
  return leaveRomMode(m);
}

}  // namespace kv::chem
