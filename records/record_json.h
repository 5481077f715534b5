// Records in JSON, as kvvalmo records --format json and the dashboard give them.
#pragma once

#include <string>
#include <vector>

#include "records/json_writer.h"
#include "records/pack_run.h"
#include "records/passport.h"
#include "records/record.h"

namespace kv::records {

// A pack's history, newest first, with what its records say about its making first: the
// chemistry it was given, each calibration constant in force with the step that changed it and
// the instruments its calibrations read.
std::string packHistoryJson(const std::string& pack, const std::vector<Record>& newest);
// Its passport: the latest run's verdict, its last pass and where it was made, the chemistry as
// the chemistry list names it, the constants, the gauge, the instruments it was calibrated
// against; then its history, its pack runs and its records, newest first.
std::string packPassportJson(const Passport& p, const std::vector<PackRun>& runs,
                             const std::vector<Record>& newest);
// Records, newest first, as an array.
std::string recordsJson(const std::vector<Record>& newest);
// The same array written a record at a time as they are read, none held: `add` for each
// record, then `close`; together the text recordsJson gives.
class RecordsJsonStream {
 public:
  std::string add(const Record& r);
  std::string close() const;

 private:
  bool any_ = false;
};
// The same as a value, for documents that hold it.
Json recordsArray(const std::vector<Record>& newest);

// One pack run with every field, in the order of its field table; its measurements as objects
// (low and high null when there is none), its operations as an array of UUIDs.
Json packRunJson(const PackRun& r);
// One reference with every member of its field table; a meter's identity empty for another
// source.
Json referenceJson(const Reference& r);

}  // namespace kv::records
