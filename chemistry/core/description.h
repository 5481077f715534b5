// The device's parameter description file: finding it for the connected device, telling its
// table layout, and searching it (or any loaded file) by class, subclass and item name.
#pragma once

#include <cstdint>
#include <string>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

struct DataItem {
  int32_t subclassId = 0;
  int32_t offset = 0;
  std::string value, defValue, type;
  int32_t cls = -1, sub = -1, item = -1;  // where it was found in the loaded file
};

// The index of the class holding the item (first match in class, subclass, item order), or
// 999. Unless `silent`, a miss shows "Error: Could not find subclass and offset for ...".
int32_t FindDataItem(ChemModule& m, const std::string& cls, const std::string& sub,
                     const std::string& item, DataItem& out, bool silent);

std::string GetClassName(ChemModule& m, int32_t cls);
std::string GetSubClassName(ChemModule& m, int32_t cls, int32_t sub, int32_t& id);
std::string GetDataName(ChemModule& m, int32_t cls, int32_t sub, int32_t item);
std::string GetValueText(ChemModule& m, int32_t cls, int32_t sub, int32_t item);
std::string GetDefValueText(ChemModule& m, int32_t cls, int32_t sub, int32_t item);
std::string GetDataTypeText(ChemModule& m, int32_t cls, int32_t sub, int32_t item);  // upper case

// 0 or 999; sets gEncrFile ("NG" when the file does not load).
int32_t LocateDeviceEncr(ChemModule& m);
// Whether the device has separate R_b Hi and R_b Lo tables; asked without a message.
bool HasSplitRbTables(ChemModule& m);
// The same, of the description that is loaded.
bool loadedHasSplitRbTables(ChemModule& m);
// 0 or 999; sets the table locations.
int32_t LocateChemTables(ChemModule& m, bool split);

}  // namespace kv::chem
