#include "chemistry/core/description.h"

#include <cctype>

#include "chemistry/core/df_value.h"
#include "chemistry/core/ini_value.h"

namespace kv::chem {

// Like the other getters here, gives an empty string when the module has no reader.
std::string GetClassName(ChemModule& m, int32_t cls) {
  std::string s;
  if (m.reader) m.reader->GetClass(cls, s);
  return s;
}

// The reader hands back the subclass ID together with the name; without a reader, id keeps its old
// value.
std::string GetSubClassName(ChemModule& m, int32_t cls, int32_t sub, int32_t& id) {
  std::string s;
  if (m.reader) m.reader->GetNextSubClass(cls, sub, id, s);
  return s;
}

std::string GetDataName(ChemModule& m, int32_t cls, int32_t sub, int32_t item) {
  std::string s;
  if (m.reader) m.reader->GetName(cls, sub, item, s);
  return s;
}

std::string GetValueText(ChemModule& m, int32_t cls, int32_t sub, int32_t item) {
  std::string s;
  if (m.reader) m.reader->GetValue(cls, sub, item, s);
  return s;
}

std::string GetDefValueText(ChemModule& m, int32_t cls, int32_t sub, int32_t item) {
  std::string s;
  if (m.reader) m.reader->GetDefValue(cls, sub, item, s);
  return s;
}

std::string GetDataTypeText(ChemModule& m, int32_t cls, int32_t sub, int32_t item) {
  std::string s;
  if (m.reader) m.reader->GetDataType(cls, sub, item, s);
  // toupper is undefined for negative values, which a plain char can hold, so each character goes
  // through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int32_t FindDataItem(ChemModule& m, const std::string& cls, const std::string& sub,
                     const std::string& item, DataItem& out, bool silent) {
  // Without a reader there are no classes to visit, so the loops below can use m.reader unchecked.
  const int32_t classes = m.reader ? m.reader->GetNumClasses() : 0;
  for (int32_t c = 0; c < classes; ++c) {
    // A mismatch moves on to the next class and a match does not end the search, so several
    // classes may share a name.
    if (GetClassName(m, c) != cls) continue;
    const int32_t subs = m.reader->GetNumSubClasses(c);
    for (int32_t s = 0; s < subs; ++s) {
      // Writes each visited subclass's ID into out, so after a miss out.subclassId may belong to
      // some other subclass. Use out only when the result is not kShownFailure.
      if (GetSubClassName(m, c, s, out.subclassId) != sub) continue;
      const int32_t items = m.reader->GetNumData(c, s);
      for (int32_t i = 0; i < items; ++i) {
        if (GetDataName(m, c, s, i) != item) continue;
        out.cls = c;
        out.sub = s;
        out.item = i;
        out.offset = m.reader->GetOffset(c, s, i);
        out.value = GetValueText(m, c, s, i);
        out.defValue = GetDefValueText(m, c, s, i);
        out.type = GetDataTypeText(m, c, s, i);
        // Index 0 is a valid hit, so callers compare with kShownFailure and do not test for zero.
        return c;
      }
    }
  }
  if (!silent)
    tellUser(m, "Error: Could not find subclass and offset for " + cls + "." + sub + "." + item);
  return kShownFailure;
}

int32_t LocateDeviceEncr(ChemModule& m) {
  if (m.gCommFailed) return 0;
  const std::string rel = targetIniRel(m, m.gDeviceKey);
  if (rel.empty()) {
    tellUser(
        m, "Cannot find the search string " + m.gDeviceKey +
               " in kvValmo.ini. Make sure Valmo for this particular device is installed probably");
    return kShownFailure;
  }
  m.gEncrFile = ReadIniValue("DataFlash", "Defaults", "", m.hostFolder + rel);
  const int32_t st = loadCfgQuietly(m, m.hostFolder + m.gEncrFile);
  if (st == 0) {
    unloadCfg(m);
    return 0;
  }
  m.gEncrFile = "NG";
  // A reader that could not be bound (refused, missing) is named as the host names a plug-in.
  const bool noReader = st == host::CfgReader::kUnavailable && m.reader != nullptr;
  tellUser(m, noReader ? m.reader->lastError()
                       : "Unrecognized device or kvChem cannot find the .encr file for the "
                         "connected device. This file is needed to configure the dataflash.");
  unloadCfg(m);
  return kShownFailure;
}

// A probe, not a search that can fail: a device without the split tables has the single one.
bool loadedHasSplitRbTables(ChemModule& m) {
  DataItem found;
  return FindDataItem(m, "R_b Hi Table", "R_b Hi Table", "R_b 0", found, true) != kShownFailure;
}

bool HasSplitRbTables(ChemModule& m) {
  loadCfgQuietly(m, m.hostFolder + m.gEncrFile);
  const bool split = loadedHasSplitRbTables(m);
  unloadCfg(m);
  if (m.reporting)
    m.reporting->WriteUILog(std::string("HasSplitRbTables : ") +
                            (split ? "split R_b Hi and R_b Lo tables" : "a single R_b table"));
  return split;
}

int32_t LocateChemTables(ChemModule& m, bool split) {
  loadCfgQuietly(m, m.hostFolder + m.gEncrFile);
  // Each table is found through its first item, and the subclass ID of the hit goes to location.
  // The three R_b tables share the item name "R_b 0", so class and subclass tell them apart.
  struct Search {
    int32_t* location;
    const char *cls, *sub, *item, *name;
    bool wanted;
  };
  ChemTableLocations& t = m.tables;
  const Search searches[] = {
      {&t.OCVa, "OCV Table", "OCVa Table", "Voltage_a 0", "OCVa Table", true},
      {&t.OCVb, "OCV Table", "OCVb Table", "Voltage_b 0", "OCVb Table", true},
      {&t.RbHi, "R_b Hi Table", "R_b Hi Table", "R_b 0", "R_b Hi Table", split},
      {&t.RbLo, "R_b Lo Table", "R_b Lo Table", "R_b 0", "R_b Lo Table", split},
      {&t.Rb, "R_b Table", "R_b Table", "R_b 0", "R_b Table", !split},
      {&t.Ra0, "Ra Table", "R_a0", "Cell0 R_a flag", "R_a0 Table", true},
      {&t.Ra0x, "Ra Table", "R_a0x", "xCell0 R_a flag", "R_a0x Table", true},
  };
  for (const Search& s : searches) {
    // Tables of the other layout are passed over and their locations keep their earlier values.
    if (!s.wanted) continue;
    DataItem found;
    if (FindDataItem(m, s.cls, s.sub, s.item, found, false) == kShownFailure) {
      unloadCfg(m);
      // The user sees two messages for one missing table: FindDataItem's own, then this one with
      // the table's name. Locations found before the miss stay set.
      tellUser(m, std::string("Cannot locate ") + s.name + " from device encr file");
      return kShownFailure;
    }
    *s.location = found.subclassId;
  }
  unloadCfg(m);
  return 0;
}

}  // namespace kv::chem
