#include "chemistry/core/flash_image.h"

#include <charconv>
#include <sstream>

#include "chemistry/core/communication.h"
#include "chemistry/core/df_value.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

constexpr int16_t kNormal = 0xAA;
constexpr int16_t kRom = 0x16;

// ROM mode is always left; a gauge that may still be in it must not go unnoticed.
int32_t leaveRomMode(ChemModule& m) {
  int32_t st = ExitRomMode(m);
  if (st != 0)
    tellUser(m,
             "Could not return the gauge from ROM mode: it may still be in ROM mode. Power-cycle "
             "it before using it.");
  return st;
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
  if (int32_t st = WriteI2CByte(m, 0x00, 0x0F, kRom)) return st;
  if (int32_t st = WriteI2CByte(m, 0x64, 0x0F, kRom)) return st;
  return WriteI2CByte(m, 0x65, 0x00, kRom);
}

int32_t SaveFlashImage(ChemModule& m, const std::string& path, uint8_t cmd,
                       const std::array<uint16_t, 2>& key) {
  m.MaskLoggedData = true;
  WriteI2CInteger(m, cmd, static_cast<int16_t>(key[0]), kNormal);
  WriteI2CInteger(m, cmd, static_cast<int16_t>(key[1]), kNormal);
  m.MaskLoggedData = false;
  Pause(m, 0.5f);
  WriteI2CInteger(m, cmd, 0x0F00, kNormal);
  Pause(m, 0.1f);
  std::string image(kImageSize, '\0');
  for (int i = 0; i < 32; ++i) {
    const int a = 0x4000 + 32 * i, lo = a % 256, hi = a / 256;
    const int sum = 0x07 + lo + hi + 0x20;
    WriteI2CByte(m, 0x00, 0x07, kRom);
    WriteI2CByte(m, 0x01, static_cast<uint8_t>(lo), kRom);
    WriteI2CByte(m, 0x02, static_cast<uint8_t>(hi), kRom);
    WriteI2CByte(m, 0x04, 0x20, kRom);
    WriteI2CByte(m, 0x64, static_cast<uint8_t>(sum % 256), kRom);
    WriteI2CByte(m, 0x65, static_cast<uint8_t>(sum / 256), kRom);
    std::array<uint8_t, 33> row{};
    int16_t count = 32;
    // A row that cannot be read ends the read: an image with holes is no image.
    if (ReadI2CByteArray(m, 0x05, row, count, kRom) != 0 || count != 32) {
      leaveRomMode(m);
      tellUser(m, "Cannot read the data flash from the device. No image file was written.");
      return kShownFailure;
    }
    std::copy_n(row.begin(), 32, image.begin() + 32 * i);
    if (m.progress) m.progress->SetProgress(static_cast<int16_t>(i * 100 / 32));
    Pause(m, 0.1f);
  }
  // Written beside the chosen path and renamed over it: exactly 1025 bytes, never half a file.
  if (auto ec = fs::writeFileAtomic(path, image)) {
    leaveRomMode(m);
    tellUser(m, "Cannot write the image file " + path + ": " + ec.message());
    return kShownFailure;
  }
  return leaveRomMode(m);
}

}  // namespace kv::chem
