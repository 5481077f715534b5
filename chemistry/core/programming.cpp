#include "chemistry/core/programming.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "chemistry/core/communication.h"
#include "chemistry/core/description.h"
#include "chemistry/core/df_value.h"

namespace kv::chem {
namespace {

const char* const kCaption = "Chemistry Selection";

int32_t unload(ChemModule& m) { return m.reader ? m.reader->UnloadCfgFile() : 0; }

void progress(ChemModule& m, const char* label, int16_t value) {
  if (!m.progress) return;
  m.progress->DoProgress(kCaption, label);
  m.progress->SetProgress(value);
}

void stopProgress(ChemModule& m) {
  if (m.progress) m.progress->StopProgress();
}

int16_t asWord(const std::string& text) {
  long v = 0;
  size_t i = text.find_first_not_of(" \t");
  if (i != std::string::npos) std::from_chars(text.data() + i, text.data() + text.size(), v);
  return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

// Writes `count` values of subclass `sub` of class `cls`, item `first` on, at `offset0`,
// every 2 bytes, as I2.
int32_t writeTable(ChemModule& m, int32_t cls, int32_t sub, int32_t first, int count,
                   int32_t location, int offset0, const char* label, int16_t step) {
  for (int k = 0; k < count; ++k) {
    progress(m, label, step);
    std::string v = GetValueText(m, cls, sub, first + k);
    if (int32_t st = ReadWriteDFValue(m, static_cast<int16_t>(location),
                                      static_cast<int16_t>(offset0 + 2 * k), v, "I2", kWrite))
      return st;
  }
  return 0;
}

const char* const kWriting = "Writing Chemical Information - Please Wait";

}  // namespace

int16_t HexToInt(const std::string& text) {
  unsigned v = 0;
  if (text.empty() || text.size() > 4) return 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (r.ec != std::errc()) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}

void SplitWord(int16_t value, uint8_t& high, uint8_t& low) {
  auto u = static_cast<uint16_t>(value);
  high = static_cast<uint8_t>(u >> 8);
  low = static_cast<uint8_t>(u & 0xFF);
}

std::string PadLeftZeros(const std::string& text, size_t length) {
  return text.size() >= length ? text : std::string(length - text.size(), '0') + text;
}

std::string companionFile(const std::string& chemFile) {
  return chemFile.substr(0, chemFile.size() >= 5 ? chemFile.size() - 5 : 0) + "_Rb2.chem";
}

int32_t WriteChemistry(ChemModule& m, const std::string& chemFile, const std::string&) {
  if (LocateDeviceEncr(m) == kShownFailure) return kShownFailure;
  const bool split = HasSplitRbTables(m);
  const std::string file = split ? companionFile(chemFile) : chemFile;
  if (LocateChemTables(m, split) == kShownFailure) return kShownFailure;
  if (loadCfgQuietly(m, file) != 0) {
    tellUser(m, "Cannot find the .chem file");
    return kShownFailure;
  }
  const ChemTableLocations& t = m.tables;
  auto missing = [&](const std::string& name) {
    unload(m);
    stopProgress(m);
    tellUser(m, "Cannot locate " + name + " from device encr file");
    return kShownFailure;
  };
  auto failed = [&](int32_t st) {
    unload(m);
    stopProgress(m);
    return st;
  };
  DataItem f;
  int32_t c = FindDataItem(m, "OCV Table", "OCVa Table", "Voltage_a 0", f, false);
  if (c == kShownFailure) return missing("OCVa Table");
  if (int32_t st = writeTable(m, c, 0, 1, 40, t.OCVa, 2, kWriting, 9)) return failed(st);
  c = FindDataItem(m, "OCV Table", "OCVb Table", "Voltage_b 0", f, false);
  if (c == kShownFailure) return missing("OCVb Table");
  if (int32_t st = writeTable(m, c, 1, 0, 40, t.OCVb, 0, kWriting, 18)) return failed(st);
  if (split) {
    c = FindDataItem(m, "R_b Table", "R_b_hi Table", "R_b 0", f, false);
    if (c == kShownFailure) return missing("R_b_hi Table");
    if (int32_t st = writeTable(m, c, 0, 0, 15, t.RbHi, 0, kWriting, 27)) return failed(st);
    c = FindDataItem(m, "R_b Table", "R_b_lo Table", "R_b 0", f, false);
    if (c == kShownFailure) return missing("R_b_lo Table");
    if (int32_t st = writeTable(m, c, 1, 0, 15, t.RbLo, 0, kWriting, 27)) return failed(st);
  } else {
    c = FindDataItem(m, "R_b Table", "R_b Table", "R_b 0", f, false);
    if (c == kShownFailure) return missing("R_b Table");
    if (int32_t st = writeTable(m, c, 0, 0, 15, t.Rb, 0, kWriting, 27)) return failed(st);
  }
  c = FindDataItem(m, "Ra Table", "R_a0", "Cell0 R_a flag", f, false);
  if (c == kShownFailure) return missing("R_a0");
  std::string flag = GetValueText(m, c, 0, 0);
  if (int32_t st = ReadWriteDFValue(m, static_cast<int16_t>(t.Ra0), 0, flag, "H2", kWrite))
    return failed(st);
  if (int32_t st = writeTable(m, c, 0, 1, 15, t.Ra0, 2, kWriting, 36)) return failed(st);
  c = FindDataItem(m, "Ra Table", "R_a0x", "xCell0 R_a flag", f, false);
  if (c == kShownFailure) return missing("R_a0x");
  std::string ffff = "FFFF";
  if (int32_t st = ReadWriteDFValue(m, static_cast<int16_t>(t.Ra0x), 0, ffff, "H2", kWrite))
    return failed(st);
  if (int32_t st = writeTable(m, c, 0, 1, 15, t.Ra0x, 2, kWriting, 72)) return failed(st);

  DataItem maxV, minV;
  if (FindDataItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MaxV", maxV, false) == kShownFailure ||
      FindDataItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MinV", minV, false) == kShownFailure)
    return missing("OL Cfg");
  unload(m);
  if (loadCfgQuietly(m, m.hostFolder + m.gEncrFile) != 0) {
    tellUser(m, "Cannot find the .encr file");
    stopProgress(m);
    return kShownFailure;
  }
  for (DataItem* limit : {&maxV, &minV}) {
    DataItem place;
    const char* name = limit == &maxV ? "Q Invalid MaxV" : "Q Invalid MinV";
    if (FindDataItem(m, "Gas Gauging", "OL Cfg", name, place, false) == kShownFailure)
      return missing("OL Cfg");
    if (int32_t st =
            ReadWriteDFValue(m, static_cast<int16_t>(place.subclassId),
                             static_cast<int16_t>(place.offset), limit->value, place.type, kWrite))
      return failed(st);
  }
  if (m.progress) m.progress->SetProgress(100);
  unload(m);
  stopProgress(m);
  return 0;
}

int32_t WriteChemID(ChemModule& m, const std::string& chemFile) {
  if (loadCfgQuietly(m, chemFile) != 0) {
    tellUser(m, "Cannot open the .chem file");
    return kShownFailure;  // never read whatever else is loaded
  }
  DataItem id;
  if (FindDataItem(m, "OCV Table", "OCVa Table", "Chem ID", id, false) == kShownFailure) {
    tellUser(m, "Cannot locate OCVa Table from device encr file, writing chem id failed");
    unload(m);
    return kShownFailure;
  }
  std::string value = PadLeftZeros(id.value, 4);  // the number the checksum counts
  if (int32_t st = ReadWriteDFValue(m, static_cast<int16_t>(id.subclassId),
                                    static_cast<int16_t>(id.offset), value, "H2", kWrite)) {
    unload(m);
    return st;
  }
  return unload(m);
}

int32_t VerifyChemChecksum(ChemModule& m, const std::string& chemFile) {
  if (LocateDeviceEncr(m) == kShownFailure) return kShownFailure;
  if (int32_t st = loadCfgQuietly(m, m.hostFolder + m.gEncrFile)) {
    tellUser(m, "Cannot find the .encr file");
    return st;
  }
  DataItem stored;
  if (FindDataItem(m, "Configuration", "Integrity Data", "Static Chem DF Checksum", stored,
                   false) == kShownFailure) {
    unload(m);
    return 0;  // this device has nothing to verify
  }
  unload(m);
  const bool split = HasSplitRbTables(m);
  const std::string file = split ? companionFile(chemFile) : chemFile;
  if (int32_t st = loadCfgQuietly(m, file)) {
    tellUser(m, "Cannot find the .chem file");
    return st;
  }
  unsigned sum = 0;
  auto add = [&](int16_t v) {
    uint8_t hi = 0, lo = 0;
    SplitWord(v, hi, lo);
    sum += hi + lo;
  };
  auto fail = [&](const char* name) {
    unload(m);
    tellUser(m, std::string("Cannot locate ") + name + " from device encr file");
    return kShownFailure;
  };
  auto addTable = [&](const char* cls, const char* sub, const char* item, int32_t subIndex,
                      int32_t first, int count) {
    DataItem f;
    int32_t c = FindDataItem(m, cls, sub, item, f, false);
    if (c == kShownFailure) return false;
    for (int k = 0; k < count; ++k) add(asWord(GetValueText(m, c, subIndex, first + k)));
    return true;
  };
  DataItem id;
  if (FindDataItem(m, "OCV Table", "OCVa Table", "Chem ID", id, false) == kShownFailure)
    return fail("OCVa Table");
  add(HexToInt(PadLeftZeros(id.value, 4)));
  if (!addTable("OCV Table", "OCVa Table", "Voltage_a 0", 0, 1, 40)) return fail("OCVa Table");
  if (!addTable("OCV Table", "OCVb Table", "Voltage_b 0", 1, 0, 40)) return fail("OCVb Table");
  if (split) {
    if (!addTable("R_b Table", "R_b_hi Table", "R_b 0", 0, 0, 15)) return fail("R_b_hi Table");
    if (!addTable("R_b Table", "R_b_lo Table", "R_b 0", 1, 0, 15)) return fail("R_b_lo Table");
  } else if (!addTable("R_b Table", "R_b Table", "R_b 0", 0, 0, 15)) {
    return fail("R_b Table");
  }
  for (const char* name : {"Q Invalid MaxV", "Q Invalid MinV"}) {
    DataItem f;
    if (FindDataItem(m, "Gas Gauging", "OL Cfg", name, f, false) == kShownFailure)
      return fail("OL Cfg Table");
    add(asWord(f.value));
  }
  unload(m);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", sum & 0x7FFF);
  std::string checksum = PadLeftZeros(
      std::string(hex).substr(std::string(hex).size() > 4 ? std::string(hex).size() - 4 : 0), 4);
  if (int32_t st =
          ReadWriteDFValue(m, static_cast<int16_t>(stored.subclassId),
                           static_cast<int16_t>(stored.offset), checksum, stored.type, kWrite))
    return st;
  if (int32_t st = WriteI2CWord(m, 0x00, 0x00, 0x1B, 0xAA)) return st;
  Pause(m, 0.1f);
  uint8_t msb = 0, lsb = 0;
  if (int32_t st = ReadI2CWord(m, 0x00, msb, lsb, 0xAA)) return st;
  if (msb & 0x80) {
    tellUser(m,
             "Fuel Gauge Checksum Verify Command Returned Failure.  Chemistry Data is Corrupted!");
    return kShownFailure;
  }
  return 0;
}

}  // namespace kv::chem
