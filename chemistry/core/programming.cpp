#include "chemistry/core/programming.h"

#include <optional>
#include <vector>

#include "chemistry/core/block_batch.h"
#include "chemistry/core/block_bus.h"
#include "chemistry/core/communication.h"
#include "chemistry/core/description.h"
#include "chemistry/core/df_value.h"
#include "chemistry/core/gauge_status.h"
#include "chemistry/core/op_notes.h"
#include "gauge/commands.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

using gauge::DFType;

const char* const kCaption = "Chemistry Selection";
const char* const kWriting = "Writing Chemical Information - Please Wait";

// Without a reader there is nothing to unload, which counts as success.
int32_t unload(ChemModule& m) { return m.reader ? m.reader->UnloadCfgFile() : 0; }

void progress(ChemModule& m, int16_t value) {
  if (!m.progress) return;
  m.progress->DoProgress(kCaption, kWriting);
  m.progress->SetProgress(value);
}

void stopProgress(ChemModule& m) {
  if (m.progress) m.progress->StopProgress();
}

// A stop asked for (the window is closing) ends the update between two blocks.
bool stopAsked(ChemModule& m) {
  // Without a host no stop can be asked for, and the update runs to its end.
  if (!m.gHost || !m.gHost->stopRequested()) return false;
  tellUser(m,
           "The update was stopped on request between two blocks: the gauge holds part of the "
           "new chemistry. Program it again before using the gauge.");
  return true;
}

// The stop check comes before the access, so a value once begun is finished. The text is a copy
// because ReadWriteDFValue also hands back what it reads through that argument, as WriteChemID
// uses it.
int32_t writeValue(ChemModule& m, int32_t subclass, int32_t offset, std::string text,
                   const std::string& type) {
  if (stopAsked(m)) return kShownFailure;
  return ReadWriteDFValue(m, static_cast<int16_t>(subclass), static_cast<int16_t>(offset), text,
                          type, kWrite, paceOf(m));
}

// Where the device keeps the two voltage limits.
struct Limits {
  // Each item keeps its type along with its place: the device description, not the chemistry file,
  // decides how a limit is encoded.
  DataItem maxV, minV;
};

int32_t locateLimits(ChemModule& m, Limits& out) {
  if (loadCfgQuietly(m, m.hostFolder + m.gEncrFile) != 0) {
    tellUser(m, "Cannot find the .encr file");
    return kShownFailure;
  }
  const bool found =
      FindDataItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MaxV", out.maxV, false) !=
          kShownFailure &&
      FindDataItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MinV", out.minV, false) != kShownFailure;
  // Unloading before the result is tested releases the description on the failure path as well.
  unloadCfg(m);
  if (found) return 0;
  tellUser(m, "Cannot locate OL Cfg from device encr file");
  return kShownFailure;
}

// A type code that parseDFType does not know gives the fallback, so a limit with an odd code is
// treated as I2 by the callers here.
DFType typeOr(const std::string& code, DFType fallback) {
  return gauge::parseDFType(code).value_or(fallback);
}

// With the communication-failed flag set the description is not looked up again, so it may
// never have been found.
bool descriptionLocated(ChemModule& m) {
  if (!m.gCommFailed) return true;
  // Being able to load the file is the whole test; its contents are not looked at.
  const bool loads = loadCfgQuietly(m, m.hostFolder + m.gEncrFile) == 0;
  unloadCfg(m);
  if (!loads)
    tellUser(m,
             "The device description was not located: the gauge did not answer when the control "
             "was shown. Show the control again now that the gauge answers. Nothing was written.");
  return loads;
}

// Called from checkFile alone, which runs before the first write. That is what makes the closing
// "Nothing was written" true, so do not use it once writing has begun.
int32_t refuse(ChemModule& m, const std::string& file, const std::string& why) {
  tellUser(m, "Cannot program " + file + ": " + why + ". Nothing was written.");
  return kShownFailure;
}

// The article follows the code's first letter: "a" before a code that starts with U, "an" before
// others such as I2 and H2.
std::string notHeld(const ChemValue& v, DFType type) {
  const std::string code = gauge::codeOf(type);
  return v.name + " is \"" + v.text + "\", not " +
         (gauge::isHexType(type) ? "a hex value" : "a number") + (code[0] == 'U' ? " a " : " an ") +
         code + " value can hold";
}

// Every table the device needs, each value one its type holds, and the Chem ID; a fault is
// named with the file its value came from.
int32_t checkFile(ChemModule& m, const ChemistryFile& f, bool split, const Limits& limits) {
  const auto needed = tablesFor(f, split);
  for (const ChemTable* t : needed)
    if (!t->present())
      return refuse(m, f.path, "it has no complete " + t->name + ", which this device needs");
  if (!f.chemId) return refuse(m, f.path, "it has no Chem ID, which this device needs");
  for (const ChemTable* t : needed) {
    if (t == &f.ra0x) continue;  // FFFF is written there, not the file's flag
    for (size_t i = 0; i < t->values.size(); ++i) {
      DFType type = DFType::I2;
      if (t == &f.ra0 && i == 0) type = DFType::H2;
      if (t == &f.limits) type = typeOr((i == 0 ? limits.maxV : limits.minV).type, DFType::I2);
      if (!gauge::holdsText(type, t->values[i].text))
        return refuse(m, t->source, notHeld(t->values[i], type));
    }
  }
  if (!gauge::holdsText(DFType::H2, chemIdText(*f.chemId)))
    return refuse(m, f.path, notHeld(*f.chemId, DFType::H2));
  return 0;
}

// Every value the update writes, in the order the value-by-value path writes them.
class ValueList {
 public:
  // Values lie two bytes apart, and the first one written lands at offset0 whatever its index.
  // With first = 1 and offset0 = 2, values[1] goes to offset 2 and values[2] to offset 4.
  void table(const std::vector<ChemValue>& values, size_t first, int32_t location, int offset0) {
    for (size_t k = first; k < values.size(); ++k)
      add(location, offset0 + 2 * static_cast<int>(k - first), values[k].text, "I2");
  }
  void add(int32_t subclass, int32_t offset, std::string text, std::string type) {
    values_.push_back({subclass, offset, std::move(text), std::move(type)});
  }
  const std::vector<ValueWrite>& values() const { return values_; }

 private:
  std::vector<ValueWrite> values_;
};

// Indexes ra0 and the limits without looking at their sizes, so checkFile must have accepted the
// file first.
std::vector<ValueWrite> chemistryValues(const ChemTableLocations& t, const ChemistryFile& f,
                                        bool split, const Limits& limits) {
  ValueList list;
  // OCVa starts at offset 2 because the word at offset 0 is the Chem ID, which WriteChemID writes
  // on its own.
  list.table(f.ocva.values, 0, t.OCVa, 2);
  list.table(f.ocvb.values, 0, t.OCVb, 0);
  if (split) {
    list.table(f.rbHi.values, 0, t.RbHi, 0);
    list.table(f.rbLo.values, 0, t.RbLo, 0);
  } else {
    list.table(f.rb.values, 0, t.Rb, 0);
  }
  list.add(t.Ra0, 0, f.ra0.values[0].text, "H2");
  list.table(f.ra0.values, 1, t.Ra0, 2);
  // Ra0x gets the flag FFFF and then the values of ra0 once more. The file's own ra0x table has to
  // be present but is not what gets written.
  list.add(t.Ra0x, 0, "FFFF", "H2");
  list.table(f.ra0.values, 1, t.Ra0x, 2);
  for (size_t i = 0; i < 2; ++i) {
    // Index 0 is the maximum and 1 the minimum, the same order checkFile uses to pick their types.
    const DataItem& place = i == 0 ? limits.maxV : limits.minV;
    list.add(place.subclassId, place.offset, f.limits.values[i].text, place.type);
  }
  return list.values();
}

// The bar moves before every value, so that a long update never sits still.
int32_t writeOneByOne(ChemModule& m, const std::vector<ValueWrite>& values) {
  const int total = static_cast<int>(values.size());
  for (int i = 0; i < total; ++i) {
    // With four values the bar shows 0, 25, 50 and 75; writeTables sets 100 once the last one has
    // succeeded.
    progress(m, static_cast<int16_t>(i * 100 / total));
    const ValueWrite& v = values[static_cast<size_t>(i)];
    // The first failure ends the loop, and the values written before it stay in the gauge.
    if (int32_t st = writeValue(m, v.subclass, v.offset, v.text, v.type)) return st;
  }
  return 0;
}

// The bar moves with every block.
int32_t writeByBlock(ChemModule& m, const std::vector<ValueWrite>& values) {
  // Both hooks hold m by reference. The stop hook shows its own message through stopAsked, so the
  // batch has only to end.
  BatchHooks hooks;
  hooks.step = [&m](int done, int total) { progress(m, static_cast<int16_t>(done * 100 / total)); };
  hooks.stop = [&m] { return stopAsked(m); };
  return WriteValuesByBlock(m, values, hooks);
}

int32_t writeTables(ChemModule& m, const ChemistryFile& f, bool split, const Limits& limits) {
  const std::vector<ValueWrite> values = chemistryValues(m.tables, f, split, limits);
  const int32_t st = m.fastProgramming ? writeByBlock(m, values) : writeOneByOne(m, values);
  // A failed update leaves the bar where it stood, so 100 always means that all values went
  // through.
  if (st == 0 && m.progress) m.progress->SetProgress(100);
  return st;
}

int32_t readFile(ChemModule& m, const std::string& path, ChemistryFile& out) {
  if (int32_t st = ReadChemistryFile(m, path, out)) {
    tellUser(m, "Cannot find the .chem file");
    return st;
  }
  return 0;
}

bool holdsSplitTables(const ChemistryFile& f) { return f.rbHi.present() && f.rbLo.present(); }

const ChemTable& firstSplitTableMissing(const ChemistryFile& f) {
  return f.rbHi.present() ? f.rbLo : f.rbHi;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The companion gives the split tables the chosen file cannot hold, and nothing else.
int32_t takeSplitTables(ChemModule& m, ChemistrySources& out) {
  const std::string& chosen = out.values.path;
  const std::string companion = companionFile(chosen);
  const std::string lacking = firstSplitTableMissing(out.values).name;
  if (!fs::exists(companion))
    return refuse(m, chosen,
                  "it has no complete " + lacking + ", which this device needs, and there is no " +
                      companion + " beside it to supply it");
  ChemistryFile c;
  if (ReadChemistryFile(m, companion, c) != 0)
    return refuse(m, chosen,
                  "its companion " + companion +
                      ", which would supply the split R_b tables, cannot be read as a chemistry "
                      "file");
  if (!holdsSplitTables(c))
    return refuse(
        m, companion,
        "it has no complete " + firstSplitTableMissing(c).name + ", which this device needs");
  if (auto d = firstDisagreement(out.values, c))
    return refuse(m, chosen,
                  "its companion " + companion + ", which supplies the " + lacking +
                      " it lacks, holds another " + d->table + " (" + d->item + " is " + d->first +
                      " in " + baseName(chosen) + " and " + d->second + " in " +
                      baseName(companion) +
                      "); make the two files agree or program a file that "
                      "holds every table");
  out.values.rbHi = c.rbHi;
  out.values.rbLo = c.rbLo;
  out.files.push_back(companion);
  return 0;
}

}  // namespace

// "/x/1210.chem" gives "/x/1210_Rb2.chem". A name shorter than five characters is dropped whole,
// since the unsigned subtraction would otherwise wrap around.
std::string companionFile(const std::string& chemFile) {
  return chemFile.substr(0, chemFile.size() >= 5 ? chemFile.size() - 5 : 0) + "_Rb2.chem";
}

int32_t ReadChemistryToProgram(ChemModule& m, const std::string& chemFile, bool split,
                               ChemistrySources& out) {
  out = ChemistrySources{};
  if (readFile(m, chemFile, out.values) != 0) return kShownFailure;
  out.files = {chemFile};
  if (!split || holdsSplitTables(out.values)) return 0;
  return takeSplitTables(m, out);
}

int32_t WriteChemistry(ChemModule& m, const std::string& chemFile, const std::string&) {
  if (CheckGaugeTakesWrites(m) != 0) return kShownFailure;
  if (LocateDeviceEncr(m) == kShownFailure || !descriptionLocated(m)) return kShownFailure;
  const bool split = HasSplitRbTables(m);
  if (LocateChemTables(m, split) == kShownFailure) return kShownFailure;
  Limits limits;
  if (locateLimits(m, limits) != 0) return kShownFailure;
  ChemistrySources sources;
  if (ReadChemistryToProgram(m, chemFile, split, sources) != 0) return kShownFailure;
  if (checkFile(m, sources.values, split, limits) != 0) return kShownFailure;
  for (size_t i = 1; i < sources.files.size(); ++i) noteCompanionFile(m, sources.files[i]);
  const int32_t st = writeTables(m, sources.values, split, limits);
  stopProgress(m);
  host::noteVerify(m.gHost, "tables read back", st == 0);
  return st;
}

int32_t WriteChemID(ChemModule& m, const std::string& chemFile) {
  // Here the .chem file itself is loaded as the configuration, and both the Chem ID's place and
  // its value come from it.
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
  unload(m);
  // The ID is padded to four digits, so "315" is written as "0315".
  const std::string after = chemIdText({"", id.value});
  // What the gauge held before, for the record: read only when one is kept.
  std::string before;
  // A failed read of the old ID just leaves `before` empty; it does not hold up the write.
  if (m.gHost && m.gHost->recording() &&
      ReadWriteDFValue(m, static_cast<int16_t>(id.subclassId), static_cast<int16_t>(id.offset),
                       before, "H2", 0, paceOf(m)) != 0)
    before.clear();
  const int32_t st = writeValue(m, id.subclassId, id.offset, after, "H2");
  if (st == 0) host::noteValue(m.gHost, "Chem ID", before, after);
  return st;
}

namespace {

// The gauge's checksum item and how the device stores the two limits the checksum covers.
struct ChecksumPlace {
  DataItem stored;
  // I2 stands for a limit that the description does not list or gives an unknown type, so a limit
  // not found is no failure here.
  DFType maxType = DFType::I2, minType = DFType::I2;
};

// 0 with the place, or 0 and none when the device has nothing to verify; else a failure
// already shown (the description's load status).
int32_t locateChecksum(ChemModule& m, std::optional<ChecksumPlace>& place) {
  place.reset();
  if (int32_t st = loadCfgQuietly(m, m.hostFolder + m.gEncrFile)) {
    tellUser(m, "Cannot find the .encr file");
    return st;
  }
  ChecksumPlace out;
  if (FindDataItem(m, "Configuration", "Integrity Data", "Static Chem DF Checksum", out.stored,
                   false) == kShownFailure) {
    unload(m);
    return 0;
  }
  DataItem limit;
  if (FindDataItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MaxV", limit, true) != kShownFailure)
    out.maxType = typeOr(limit.type, DFType::I2);
  if (FindDataItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MinV", limit, true) != kShownFailure)
    out.minType = typeOr(limit.type, DFType::I2);
  unload(m);
  place = out;
  return 0;
}

// The first table the checksum needs that the file lacks, as the verify names it.
const char* missingForSum(const ChemistryFile& f, bool split) {
  // A missing Chem ID is reported as the OCVa Table, the table that holds it. The Ra tables are
  // not asked for, since the checksum does not cover them.
  if (!f.chemId || !f.ocva.present()) return "OCVa Table";
  if (!f.ocvb.present()) return "OCVb Table";
  if (split && !f.rbHi.present()) return "R_b_hi Table";
  if (split && !f.rbLo.present()) return "R_b_lo Table";
  if (!split && !f.rb.present()) return "R_b Table";
  if (!f.limits.present()) return "OL Cfg Table";
  return nullptr;
}

// Asks the gauge's verify of the flash as it stands; 0 with whether the failure bit was set.
int32_t runVerify(ChemModule& m, bool& failed) {
  if (int32_t st = WriteControlSubcommand(m, gauge::sub::kChemistryVerify)) return st;
  uint8_t msb = 0, lsb = 0;
  if (int32_t st = ReadControlAnswer(m, msb, lsb)) {
    tellUser(m,
             "Cannot read the gauge's answer to the checksum verify: the chemistry is not "
             "verified.");
    return st;
  }
  failed = ((msb << 8 | lsb) & gauge::status::kVerifyFailed) != 0;
  return 0;
}

int32_t verifyProgrammed(ChemModule& m) {
  bool failed = false;
  if (int32_t st = runVerify(m, failed)) return st;
  if (!failed) return 0;
  tellUser(m, "Fuel Gauge Checksum Verify Command Returned Failure.  Chemistry Data is Corrupted!");
  return kShownFailure;
}

}  // namespace

int32_t VerifyChemChecksum(ChemModule& m, const std::string& chemFile) {
  if (LocateDeviceEncr(m) == kShownFailure) return kShownFailure;
  std::optional<ChecksumPlace> place;
  if (int32_t st = locateChecksum(m, place)) return st;
  if (!place) return 0;
  const bool split = HasSplitRbTables(m);
  ChemistrySources sources;
  if (ReadChemistryToProgram(m, chemFile, split, sources) != 0) return kShownFailure;
  const ChemistryFile& f = sources.values;
  if (const char* missing = missingForSum(f, split)) {
    tellUser(m, std::string("Cannot locate ") + missing + " from device encr file");
    return kShownFailure;
  }
  const uint16_t sum = StaticChemChecksum(f, split, place->maxType, place->minType);
  const std::string checksum =
      gauge::formatBytes(DFType::H2, gauge::integerToBytes(DFType::H2, sum));
  if (int32_t st = writeValue(m, place->stored.subclassId, place->stored.offset, checksum,
                              place->stored.type))
    return st;
  const int32_t verified = verifyProgrammed(m);
  host::noteVerify(m.gHost, "chemistry checksum", verified == 0);
  return verified;
}

GaugeVerify VerifyGaugeChemistry(ChemModule& m) {
  GaugeVerify v;
  if (LocateDeviceEncr(m) == kShownFailure) {
    v.status = kShownFailure;
    return v;
  }
  std::optional<ChecksumPlace> place;
  v.status = locateChecksum(m, place);
  if (v.status != 0 || !place) return v;
  bool failed = false;
  v.status = runVerify(m, failed);
  v.checked = v.status == 0;
  v.whole = v.checked && !failed;
  if (v.checked) host::noteVerify(m.gHost, "chemistry checksum", v.whole);
  return v;
}

}  // namespace kv::chem
