/*
 * Fills the plug-in's parameter tables from fixed texts. InitModTables looks up the style and
 * hands it to the builder of the live and raw blocks, then builds the data-flash block; block
 * writes a header and item one row under it. The style decides three commands and the raw layout,
 * and the rest is the same for every style. Item counts are stated apart from the rows, so a row
 * added or removed needs its count changed too.
 */
#include "calibration/cal_tables.h"

#include "gauge/cal_style.h"
#include "gauge/commands.h"

namespace kv::cal {
namespace {

// Commands the tables name but no operation sends.
constexpr int32_t kCalibrationTableCommand = 0x17;

// Sets the descriptive texts and Value but leaves the raw fields and GridRow alone, so a grid
// keeps its row numbers over a rebuild. The index is not checked and must be 0 to 15.
void item(ModBlock& b, int i, const char* name, const char* type, const char* offset,
          const char* units, const char* shortName, const char* value = "0") {
  ModItem& it = b.Items[static_cast<size_t>(i)];
  it.Name = name;
  it.DataType = type;
  it.Offset = offset;
  it.Units = units;
  it.ShortName = shortName;
  it.Value = value;
}

void block(ModBlock& b, int16_t id, const char* name, int32_t command, int32_t count,
           bool blockRead) {
  b.BlockId = id;
  b.Name = name;
  b.Command = command;
  b.ItemCount = count;
  b.BlockRead = blockRead;
}

void buildModBlocks(std::array<ModBlock, kModBlockCount>& m, const gauge::CalStyle& style) {
  namespace cmd = gauge::cmd;
  block(m[0], 0, "Voltages", style.voltageCommand, 1, false);
  item(m[0], 0, "Cell Voltage 1", "U2", "0", "mV", "CellVolt1");
  block(m[1], 0, "Temperatures", style.temperatureCommand, 1, false);
  item(m[1], 0, "Temperature", "T2", "0", "degC", "Temp");
  block(m[2], 0, "Current", style.currentSubcommand, 1, false);
  item(m[2], 0, "Current", "I2", "0", "mA", "Current");
  block(m[3], 0, "Flags", cmd::kFlags, 1, false);
  item(m[3], 0, "Flags", "I2", "0", "hex", "");

  block(m[4], 129, "Raw Cal", cmd::kRawCalibration, 3, true);
  // With a one-byte counter the data starts at byte 0: counter 0, voltage 1 to 2, TS1 from 3.
  // Otherwise it starts at byte 1: counter 1 to 2, voltage 3 to 4, TS1 from 5.
  if (style.rawCounterIsByte) {
    item(m[4], 0, "Coulomb Counter", "U1", "0", "--", "CC");
    item(m[4], 1, "Bat Voltage", "I2", "1", "mV", "Bat Voltage");
    item(m[4], 2, "TS1", "T2", "3", "--", "TS1");
  } else {
    item(m[4], 0, "Coulomb Counter", "I2", "1", "--", "CC");
    item(m[4], 1, "Bat Voltage", "U2", "3", "mV", "Bat Voltage");
    item(m[4], 2, "TS1", "T2", "5", "--", "TS1");
  }
  // Only three of the 14 items are filled; in a new table the others have empty names and values,
  // which loops up to ItemCount will meet.
  block(m[5], 130, "Raw Cal Shorted", cmd::kRawCalibration, 14, true);
  item(m[5], 0, "Coulomb Counter", "I2", "1", "--", "CC");
  item(m[5], 1, "Cell Voltage 1", "I2", "3", "mV", "Cell Voltage 1");
  item(m[5], 2, "TS1", "I2", "11", "--", "TS1");
  block(m[6], 10, "Current", gauge::cmd::kCurrent, 1, false);
  item(m[6], 0, "Pack Current", "I2", "0", "mA", "");
}

void buildCalDFTable(ModBlock& b) {
  block(b, 760, "Calibration", kCalibrationTableCommand, 15, false);
  const char* dash = "-";
  const char* tenth = ".1 deg C";
  item(b, 0, "CC Sense Res Gain", "F4", "0", dash, "", "0.9");
  item(b, 1, "Coulomb Cnt Delta", "F4", "4", dash, "", "280.1");
  item(b, 2, "Scale Cell 0", "I2", "8", dash, "", "20451");
  item(b, 3, "Scale Cell 1", "I2", "10", dash, "", "20451");
  item(b, 4, "Scale Cell 2", "I2", "12", dash, "", "20468");
  item(b, 5, "Scale Cell 3", "I2", "14", dash, "", "20520");
  // Scale Cell 3 ends at byte 15 and this item starts at 17, so offsets cannot be derived by
  // adding up sizes.
  item(b, 6, "AFE Pack Gain", "U2", "17", dash, "", "22050");
  item(b, 7, "Battery Gain", "U2", "19", dash, "", "22050");
  item(b, 8, "Coulomb Cnt Offset", "I2", "21", dash, "", "-7204");
  item(b, 9, "Board Offset", "I2", "23", dash, "", "0");
  item(b, 10, "Int Temp Offset", "I1", "25", tenth, "", "0");
  item(b, 11, "Ext 1 Temp Offset", "I1", "26", tenth, "", "0");
  item(b, 12, "Ext 2 Temp Offset", "I1", "27", tenth, "", "0");
  item(b, 13, "Ext 3 Temp Offset", "I1", "28", tenth, "", "0");
  item(b, 14, "Ext 4 Temp Offset", "I1", "29", tenth, "", "0");
}

}  // namespace

void InitModTables(CalTables& t, int16_t calStyle) {
  buildModBlocks(t.ModBlocks, gauge::calStyle(calStyle));
  buildCalDFTable(t.CalDFTable);
  t.EnterDelay = 0.02;
}

// Two blocks are called "Current"; the search returns the first, index 2 with BlockId 0.
// CalDFTable is not searched.
ModBlock* findBlock(CalTables& t, const std::string& name) {
  for (ModBlock& b : t.ModBlocks)
    if (b.Name == name) return &b;
  return nullptr;
}

}  // namespace kv::cal
