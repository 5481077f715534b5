// The parameter tables of the calibration plug-in: seven blocks of live and raw gauge values
// (ModBlocks) and the block that describes the calibration constants in data flash
// (CalDFTable). Readers decode into them, the grids show them, the procedures read them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv::cal {

struct ModItem {
  std::string Name;
  std::string DataType;  // "U1", "U2", "I1", "I2", "T2", "F4"
  std::string Offset;    // a decimal integer: the item's first byte in its block's data
  std::string Units;
  std::string Value;  // last decoded value as shown
  uint8_t RawLow = 0, RawHigh = 0;
  int16_t RawWord = 0;
  int32_t UValue = 0;
  std::string ShortName;
  int16_t GridRow = 0;
};

struct ModBlock {
  int16_t BlockId = 0;
  std::string Name;
  int32_t Command = 0;
  int32_t ItemCount = 0;
  bool BlockRead = false;
  std::array<ModItem, 16> Items{};
};

constexpr int kModBlockCount = 7;

struct CalTables {
  std::array<ModBlock, kModBlockCount> ModBlocks{};
  ModBlock CalDFTable;
  // The pause after the calibration-mode entry subcommand: 0.02, which the entry takes as
  // whole milliseconds (0 ms).
  double EnterDelay = 0;
};

// Builds both tables in place for the style; fields the build does not set keep their
// previous contents.
void InitModTables(CalTables& t, int16_t calStyle);

// The block of that name, or null.
ModBlock* findBlock(CalTables& t, const std::string& name);

}  // namespace kv::cal
