// Reading the gauge's live and raw values into ModBlocks.
#pragma once

#include <cstdint>

#include "calibration/cal_module.h"

namespace kv::cal {

// One word a item, through the standard commands, for the leading blocks with BlockId 0;
// 0 when every read succeeded. An item whose read failed is left empty.
int32_t ReadGGModeData(CalModule& m);
// The current the gauge measures now, in mA, as the live display reads it; the host's status,
// or kNoLiveCurrent for tables that have none.
constexpr int32_t kNoLiveCurrent = 1;
int32_t ReadCurrent(CalModule& m, int32_t& milliamps);
// The raw calibration block at `address`; the host's status.
int32_t ReadCalBlock(CalModule& m, uint8_t* buffer, int16_t& count, int16_t address);
// 0, or kRawDataIncomplete when the block could not be read whole (the "Raw Cal" values are
// emptied).
constexpr int32_t kRawDataIncomplete = 1;
int32_t ReadRawCalData(CalModule& m);
// Sets the item's Value and raw fields from the bytes of its block.
void DecodeModItem(CalModule& m, int block, int item, const uint8_t* buffer);

}  // namespace kv::cal
