/*
 * Reads a chemistry list from an INI file and condenses a pack's runs and records into a Passport.
 * The searches go from the front and rely on newest-first input, so the first match is the latest
 * one. Most results are pointers into the caller's vectors, not copies. The chemistry search has
 * to come before the list lookup, which needs the ID it finds.
 */
#include "records/passport.h"

#include <algorithm>
#include <map>

#include "platform/ini/profile.h"

namespace kv::records {
namespace {

// The list's own bound on its entries, as the chemistry screen reads it.
constexpr int32_t kMostEntries = 1000;
constexpr size_t kLongestValue = 4096;

// A carriage return is dropped at the end as well as blanks and tabs: " ab \r" becomes "ab".
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string value(const std::string& section, const std::string& key, const std::string& file) {
  return trimmed(ini::readString(section, key, "", file, kLongestValue));
}

// The first colon splits the text, so a model may contain colons itself: "A : B:2" gives maker "A"
// and model "B:2".
CellModel cellOf(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return {"", trimmed(text)};
  return {trimmed(text.substr(0, colon)), trimmed(text.substr(colon + 1))};
}

bool isChemistryWrite(const Record& r) {
  return r.operation == "chem-update" || r.operation == "custom-write";
}

// Searching backwards from position 0 can match at the start alone, which makes this a prefix
// test.
bool isCalibration(const Record& r) { return r.operation.rfind("cal-", 0) == 0; }

// A newer write that failed is skipped, so the last one that succeeded stands. Without a chem_id
// input the ID stays empty, and without a checksum verify chemistryVerified stays false.
void findChemistry(const std::vector<Record>& newest, Passport& p) {
  for (const Record& r : newest) {
    if (!r.success || !isChemistryWrite(r)) continue;
    p.chemistryWrite = &r;
    for (const auto& in : r.inputs)
      if (in.name == "chem_id") p.chemId = in.value;
    for (const auto& v : r.verifies)
      if (v.name == "chemistry checksum") p.chemistryVerified = v.passed;
    return;
  }
}

// Each name's latest value, and the latest step that moved it: a step that lists a constant
// it left as it was did not change it.
void findConstants(const std::vector<Record>& newest, Passport& p) {
  std::map<std::string, ConstantInForce> byName;
  for (const Record& r : newest) {
    if (!r.success || !isCalibration(r)) continue;
    // Walked from the back so that, when one step lists a name twice, its last value is met first.
    for (auto v = r.values.rbegin(); v != r.values.rend(); ++v) {
      // try_emplace leaves an existing entry alone, which keeps the newest value while older
      // records are still searched for the change. If the newest step has 5 before and after, and
      // an older one went from 3 to 5, the value is 5 and changedBy is the older step.
      auto [at, first] = byName.try_emplace(v->name, ConstantInForce{v->name, v->after});
      if (!at->second.changedBy && v->before != v->after) at->second.changedBy = &r;
    }
  }
  for (auto& [name, c] : byName) p.constants.push_back(std::move(c));
}

// A calibration step's inputs that name the meter a reference came from, and its quantity.
struct MeterInput {
  const char* input;
  const char* quantity;
};
constexpr MeterInput kMeterInputs[] = {
    {.input = "actual_voltage_mv_meter", .quantity = "voltage"},
    {.input = "actual_temperature_c_meter", .quantity = "temperature"},
    {.input = "actual_current_ma_meter", .quantity = "current"},
};

// Instruments are matched by their whole text, so two spellings of one meter make two entries. An
// empty text is ignored.
void noteInstrument(std::vector<InstrumentUsed>& all, const std::string& instrument,
                    const std::string& quantity, const std::string& when) {
  if (instrument.empty()) return;
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const InstrumentUsed& u) { return u.instrument == instrument; });
  // Growing the vector can invalidate `it`, so it is taken again from insert.
  if (it == all.end()) it = all.insert(all.end(), InstrumentUsed{instrument, {}, when});
  if (std::find(it->quantities.begin(), it->quantities.end(), quantity) == it->quantities.end())
    it->quantities.push_back(quantity);
  // Times are compared as text, which gives the later one as long as they share one sortable
  // format.
  it->lastUsed = std::max(it->lastUsed, when);
}

void findInstruments(const std::vector<PackRun>& runs, const std::vector<Record>& newest,
                     Passport& p) {
  for (const Record& r : newest) {
    if (!r.success || !isCalibration(r)) continue;
    for (const auto& in : r.inputs)
      for (const MeterInput& m : kMeterInputs)
        if (in.name == m.input) noteInstrument(p.instruments, in.value, m.quantity, r.started);
  }
  // Runs count here whatever their verdict. A reference without a reading time falls back to the
  // start of its run.
  for (const PackRun& run : runs)
    for (const Reference& ref : run.references)
      if (ref.source == "meter")
        noteInstrument(p.instruments, instrumentText(ref), ref.quantity,
                       ref.readAt.empty() ? run.started : ref.readAt);
  // Stable, so instruments last used at the same time stay in the order they were noted,
  // calibration records before runs.
  std::stable_sort(
      p.instruments.begin(), p.instruments.end(),
      [](const InstrumentUsed& a, const InstrumentUsed& b) { return a.lastUsed > b.lastUsed; });
}

}  // namespace

// Each separator depends on whether anything stands before it: model "M1" and serial "7" without a
// vendor give "M1, S/N 7". A reference with none of the parts gives an empty text, which
// noteInstrument skips.
std::string instrumentText(const Reference& r) {
  std::string t = r.vendor;
  if (!r.model.empty()) t += (t.empty() ? "" : " ") + r.model;
  if (!r.serial.empty()) t += (t.empty() ? "S/N " : ", S/N ") + r.serial;
  if (!r.firmware.empty()) t += (t.empty() ? "firmware " : ", firmware ") + r.firmware;
  return t;
}

std::vector<KnownChemistry> readChemistryList(const std::string& file) {
  std::vector<KnownChemistry> out;
  // The count comes from the file, so it is held between 0 and kMostEntries: -1 reads no sections
  // and 5000 reads 1000. Sections are numbered from 1, starting with "1_Chem".
  const int32_t n = std::clamp(ini::readInt("Chemistry", "NumChemFiles", 0, file), 0, kMostEntries);
  for (int32_t i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i) + "_Chem";
    KnownChemistry c{value(s, "ChemID", file), value(s, "Description", file), {}};
    const int32_t cells = std::clamp(ini::readInt(s, "NumKnownCells", 0, file), 0, kMostEntries);
    for (int32_t j = 1; j <= cells; ++j) {
      const std::string cell = value(s, std::to_string(j), file);
      if (!cell.empty()) c.cells.push_back(cellOf(cell));
    }
    // An entry without an ID is dropped, since passportOf looks entries up by ID; the sections
    // after it are still read.
    if (!c.id.empty()) out.push_back(std::move(c));
  }
  return out;
}

Passport passportOf(const std::string& pack, const std::vector<PackRun>& runs,
                    const std::vector<Record>& newest, const std::vector<KnownChemistry>* list) {
  Passport p;
  p.pack = pack;
  // With no runs, latest and lastPass both stay null.
  if (!runs.empty()) p.latest = &runs.front();
  for (const PackRun& r : runs)
    if (r.verdict == "pass") {
      p.lastPass = &r;
      break;
    }
  findChemistry(newest, p);
  // Set even when the ID is not found, so a null `known` can be told apart from having had no
  // list.
  p.listed = list != nullptr;
  if (list && !p.chemId.empty())
    for (const KnownChemistry& c : *list)
      if (c.id == p.chemId) {
        // Points into the caller's list, which therefore has to outlive the passport too.
        p.known = &c;
        break;
      }
  findConstants(newest, p);
  // Any record that names a device type will do, whatever its operation and whether or not it
  // succeeded.
  for (const Record& r : newest)
    if (!r.deviceType.empty()) {
      p.gauge = &r;
      break;
    }
  findInstruments(runs, newest, p);
  return p;
}

}  // namespace kv::records
