// Programming a data-flash image into the gauge through its ROM mode: the gauge's flash is
// read and saved as a backup first, the user is asked, every row that differs is programmed
// and read back, and a read verify of all 32 rows ends it. A failure offers the backup back.
// The whole write waits for the gauge by polling: it has no fixed pauses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chemistry/core/chem_module.h"
#include "chemistry/core/image_check.h"
#include "platform/clock/clock.h"

namespace kv::chem {

// Why these bytes are no image file, empty when they are one: 1025 bytes, the last 0x00.
std::string imageFileProblem(const std::string& bytes);

// The ROM-mode program-row code as a target INI writes it: one or two hex digits.
std::optional<uint8_t> parseProgramRow(const std::string& text);

// "0550_0110_backup_20261223T204500Z.dfi" (".rom" for the ROM panel).
std::string backupName(const std::string& device, const std::string& firmware, bool rom,
                       const DateTime& utc);
// The wall clock's time in UTC, for backup names.
DateTime utcNow();

struct ImageWrite {
  uint8_t cmd = 0;  // manufacturer access, for the key and ROM-mode entry
  std::array<uint16_t, 2> key{};
  uint8_t programRow = 0;             // the target's program-row code
  std::string image;                  // the file's 1025 bytes
  std::string source;                 // where they came from, for the question
  std::string backupFolder;           // created when missing
  std::string backupName;             // a free variant is taken when a file has that name
  DeviceId device;                    // the connected device, which the image must belong to
  std::optional<FlashLayout> layout;  // its description's; unchecked without one
};

// 0 once the image is programmed, verified and the gauge out of ROM mode. An image that cannot
// belong to the device is refused before any row is programmed. kShownFailure after its
// messages otherwise, also when the user said No (then nothing was written) and after a
// restore of the backup, whichever way that went; the status of leaving ROM mode when only
// that failed, said in the write's one last box.
int32_t WriteFlashImage(ChemModule& m, const ImageWrite& w);

}  // namespace kv::chem
