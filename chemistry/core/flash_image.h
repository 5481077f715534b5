// Saving the gauge's whole data flash as an image file through its ROM mode: 32 rows of 32
// bytes from 0x4000, then a 0x00 byte, 1025 bytes in all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chemistry/core/block_bus.h"
#include "chemistry/core/chem_module.h"
#include "gauge/commands.h"

namespace kv::chem {

constexpr int kImageSize = 1025;
using RomRow = std::array<uint8_t, gauge::rom::kRowSize>;

// The full-access key from its setting: two 16-bit hex words ("0414 3672"); nothing when the
// text is not that.
std::optional<std::array<uint16_t, 2>> parseFullAccessKey(const std::string& text);

// 0 when the image was written and the gauge left ROM mode; 999 after its message when a row
// could not be read or the file could not be written (no file is written then); else the
// status of leaving ROM mode, which the caller says (the file is written then).
int32_t SaveFlashImage(ChemModule& m, const std::string& path, uint8_t cmd,
                       const std::array<uint16_t, 2>& key);
// Leaves ROM mode: the first failing write's status, 0 when all three succeed.
int32_t ExitRomMode(ChemModule& m);

// The ROM-mode steps of an image transfer. At the settled pace they make the fixed pauses the
// image read always made; at the polled pace they wait only as long as the gauge needs.

// The full-access key, then the entry word: 0 once the gauge answers at the ROM address.
int32_t EnterRomMode(ChemModule& m, uint8_t cmd, const std::array<uint16_t, 2>& key, Pace pace);
// One row from 0x4000 + 32 * row, tried three times: 0, or the last failing status.
int32_t ReadRomRow(ChemModule& m, int row, RomRow& out, Pace pace);
// The pause after each row read, none at the polled pace.
void AfterRomRow(ChemModule& m, Pace pace);
// Left once the gauge answers at its normal address, tried about a second; when it does not,
// the user is told and the last status returned.
int32_t LeaveRomMode(ChemModule& m, Pace pace);
// The same, telling nobody: for an operation whose one last box says how it ended.
int32_t LeaveRomModeQuietly(ChemModule& m, Pace pace);
// What a box says of a gauge that did not leave ROM mode, after a colon.
extern const char* const kStillInRomMode;
// Probes the address until the gauge answers or `limitMs` have passed on the clock: 0, or the
// last probe's status.
int32_t AwaitGauge(ChemModule& m, int16_t address, int32_t limitMs);

}  // namespace kv::chem
