#include "station/run_result.h"

#include <algorithm>

#include "host/host_device.h"
#include "records/json_writer.h"

namespace kv::app {
namespace {

using records::Json;

// Where the run's records are now. Each record is sent after those waiting before it, so the
// last one's place is every earlier one's too, unless one was lost.
Json storageJson(const std::vector<StationRecords::Made>& made) {
  if (made.empty()) return nullptr;
  const auto lost = std::find_if(made.begin(), made.end(),
                                 [](const StationRecords::Made& m) { return m.lost(); });
  if (lost != made.end()) return Json{{"state", "failed"}, {"error", lost->storeError}};
  const records::Placement& last = made.back().placement;
  if (last.kept) return Json{{"state", "kept"}, {"waiting", last.waiting}};
  return Json{{"state", "stored"}};
}

}  // namespace

const char* outcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Passed:
      return "passed";
    case RunOutcome::Failed:
      return "failed";
    case RunOutcome::NoGauge:
      return "no-gauge";
    case RunOutcome::ScriptError:
      return "script-error";
    case RunOutcome::Usage:
      return "usage";
    case RunOutcome::Unrecorded:
      return "unrecorded";
  }
  return "usage";
}

int exitCodeOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Passed:
      return 0;
    case RunOutcome::Failed:
      return 3;
    case RunOutcome::NoGauge:
      return 4;
    case RunOutcome::ScriptError:
      return 1;
    case RunOutcome::Usage:
      return 2;
    case RunOutcome::Unrecorded:
      return 5;
  }
  return 2;
}

RunOutcome outcomeOf(const std::vector<StationRecords::Made>& made, bool scriptFailed,
                     bool deviceFailed) {
  // A plug-in may report the silence as a failure it showed (999): an operation none of whose
  // transfers was acknowledged met no gauge either.
  const auto mute = [](const StationRecords::Made& m) {
    const records::Record& r = m.record;
    return r.status == host::status::kNoAcknowledge ||
           (!r.success && r.transfers > 0 && r.retries >= r.transfers);
  };
  if (deviceFailed || std::any_of(made.begin(), made.end(), mute)) return RunOutcome::NoGauge;
  if (std::any_of(made.begin(), made.end(), [](const StationRecords::Made& m) { return m.lost(); }))
    return RunOutcome::Unrecorded;
  if (std::any_of(made.begin(), made.end(),
                  [](const StationRecords::Made& m) { return !m.record.success; }))
    return RunOutcome::Failed;
  return scriptFailed ? RunOutcome::ScriptError : RunOutcome::Passed;
}

std::string resultJson(const RunResult& result) {
  Json made = Json::array();
  for (const StationRecords::Made& m : result.made) {
    Json r = records::recordJson(m.record);
    r["stored"] = !m.lost() && !m.placement.kept;
    r["store_error"] = m.storeError.empty() ? Json(nullptr) : Json(m.storeError);
    made.push_back(std::move(r));
  }
  Json doc = Json::object();
  doc["outcome"] = outcomeName(result.outcome);
  doc["exit_code"] = exitCodeOf(result.outcome);
  doc["pack"] = result.pack;
  doc["operator"] = result.operatorName;
  doc["station"] = result.station;
  doc["script_error"] = result.failedLine
                            ? Json{{"line", result.failedLine}, {"reason", result.failure}}
                            : Json(nullptr);
  doc["storage"] = storageJson(result.made);
  doc["records"] = std::move(made);
  return records::jsonText(doc);
}

}  // namespace kv::app
