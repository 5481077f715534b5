// A pack's passport: how its latest run ended, its last complete pass and where it was made,
// the chemistry it was given as the chemistry list names it, each calibration constant in force
// with the step that changed it, the gauge it carries and the instruments it was calibrated
// against.
#pragma once

#include <string>
#include <vector>

#include "records/pack_run.h"
#include "records/record.h"

namespace kv::records {

struct CellModel {
  std::string maker, model;
  bool operator==(const CellModel&) const = default;
};
struct KnownChemistry {
  std::string id, description;
  std::vector<CellModel> cells;
  bool operator==(const KnownChemistry&) const = default;
};
// The chemistries a chemistry list (Chem.ini) names, in its order; none for a missing file. A
// cell written without its "Maker : Model" colon is the model alone.
std::vector<KnownChemistry> readChemistryList(const std::string& file);

struct ConstantInForce {
  std::string name, value;            // the latest value a calibration that succeeded left
  const Record* changedBy = nullptr;  // the latest step whose before and after differ; none
};

// An instrument the pack was calibrated against, as the records name it.
struct InstrumentUsed {
  std::string instrument;               // "Bench Works DM-5, S/N 7, firmware 2.1"
  std::vector<std::string> quantities;  // "voltage", "temperature", "current", as first met
  std::string lastUsed;                 // the latest step or reading that used it
  bool operator==(const InstrumentUsed&) const = default;
};

// Pointers into the runs and records it was made from, which must outlive it.
struct Passport {
  std::string pack;
  const PackRun* latest = nullptr;    // its verdict
  const PackRun* lastPass = nullptr;  // the latest run that passed
  // The last chemistry the pack was given, and whether the gauge's own checksum held.
  const Record* chemistryWrite = nullptr;
  std::string chemId;
  bool chemistryVerified = false;
  bool listed = false;                     // a chemistry list was at hand to look the ID up in
  const KnownChemistry* known = nullptr;   // the list's entry for the ID
  std::vector<ConstantInForce> constants;  // by name
  const Record* gauge = nullptr;           // the latest record that names the gauge
  // From its calibrations that succeeded and its runs' meter references, the latest used first.
  std::vector<InstrumentUsed> instruments;
};

// A meter reference's instrument as the calibration records name it: "vendor model, S/N serial,
// firmware version", the parts it has.
std::string instrumentText(const Reference& r);

// `runs` and `newest` newest first; `list` nothing when no chemistry list is at hand.
Passport passportOf(const std::string& pack, const std::vector<PackRun>& runs,
                    const std::vector<Record>& newest, const std::vector<KnownChemistry>* list);

}  // namespace kv::records
