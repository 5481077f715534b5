// Saving the gauge's whole data flash as an image file through its ROM mode: 32 rows of 32
// bytes from 0x4000, then a 0x00 byte, 1025 bytes in all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

constexpr int kImageSize = 1025;

// The full-access key from its setting: two 16-bit hex words ("0414 3672"); nothing when the
// text is not that.
std::optional<std::array<uint16_t, 2>> parseFullAccessKey(const std::string& text);

// 0 when the image was written and the gauge left ROM mode; 999 after its message when a row
// could not be read or the file could not be written (no file is written then); else the
// status of leaving ROM mode.
int32_t SaveFlashImage(ChemModule& m, const std::string& path, uint8_t cmd,
                       const std::array<uint16_t, 2>& key);
// Leaves ROM mode: the first failing write's status, 0 when all three succeed.
int32_t ExitRomMode(ChemModule& m);

}  // namespace kv::chem
