/*
 * Turns what a run left behind, its operation records, verdicts and storage errors, into one
 * outcome, an exit code and a JSON document. A script run is judged by outcomeOf, whose answer the
 * caller stores in a RunResult for resultJson to print. A pack run carries its own verdict, and
 * packRunResultJson works out the exit code itself. Both documents share the helpers that describe
 * records and where they were stored. The functions keep no state, so the same input gives the
 * same text.
 */
#include "station/run_result.h"

#include <algorithm>

#include "host/host_device.h"
#include "records/json_writer.h"
#include "records/record_json.h"

namespace kv::app {
namespace {

using records::Json;

// Where the run's records are now. Each record is sent after those waiting before it, so the
// last one's place is every earlier one's too, unless one was lost.
Json storageJson(const std::vector<StationRecords::Made>& made) {
  // With no records there is no place to report, so the document gets null instead of a state.
  if (made.empty()) return nullptr;
  const auto lost = std::find_if(made.begin(), made.end(),
                                 [](const StationRecords::Made& m) { return m.lost(); });
  // A lost record outranks the last one's place, and the first lost one supplies the error. With
  // three records of which the second is lost, the state is "failed" even if the third was stored.
  if (lost != made.end()) return Json{{"state", "failed"}, {"error", lost->storeError}};
  const records::Placement& last = made.back().placement;
  if (last.kept) return Json{{"state", "kept"}, {"waiting", last.waiting}};
  return Json{{"state", "stored"}};
}

// "stored" is false both for a lost record and for one kept to be sent later, so it does not tell
// these apart; the storage state does. Starting from an explicit array makes a run without records
// give [] and not null.
Json madeJson(const std::vector<StationRecords::Made>& made) {
  Json all = Json::array();
  for (const StationRecords::Made& m : made) {
    Json r = records::recordJson(m.record);
    r["stored"] = !m.lost() && !m.placement.kept;
    r["store_error"] = m.storeError.empty() ? Json(nullptr) : Json(m.storeError);
    all.push_back(std::move(r));
  }
  return all;
}

// A missing limit becomes null, which keeps it distinct from a limit of 0.
Json boundJson(const std::optional<double>& bound) { return bound ? Json(*bound) : Json(nullptr); }

Json measurementJson(const records::Measurement& m) {
  return Json{{"name", m.name},          {"value", m.value},          {"unit", m.unit},
              {"low", boundJson(m.low)}, {"high", boundJson(m.high)}, {"passed", m.passed}};
}

// The note is left out when empty, so a reader of the document must allow for the key being
// absent, unlike the fields elsewhere that are written as null.
Json stepJson(const StepProgress& step) {
  Json s{{"step", stepInfo(step.kind).key}, {"state", stepStateName(step.state)}};
  if (!step.note.empty()) s["note"] = step.note;
  return s;
}

// The pack-run record is sent after its operation records, so its place is theirs too, unless
// one of them was lost. A run refused before it ran keeps no pack-run record.
Json packRunStorageJson(const PackRunOutcome& outcome,
                        const std::vector<StationRecords::Made>& made) {
  // The pack-run record's own loss is told first, before anything about its operations.
  if (!outcome.storeError.empty()) return Json{{"state", "failed"}, {"error", outcome.storeError}};
  // storageJson gives null when there are no operations, so the object test below has to come
  // before the state is looked up. A run with an empty uuid has no record of its own and takes
  // this value as it is, null included.
  const Json operations = storageJson(made);
  if (outcome.run.uuid.empty() ||
      (operations.is_object() && operations.value("state", "") == "failed"))
    return operations;
  if (outcome.placement.kept)
    return Json{{"state", "kept"}, {"waiting", outcome.placement.waiting}};
  return Json{{"state", "stored"}};
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state lacks a name. The return
// after it covers a value outside the enum.
const char* stepStateName(StepState state) {
  switch (state) {
    case StepState::Pending:
      return "pending";
    case StepState::Running:
      return "running";
    case StepState::Passed:
      return "passed";
    case StepState::Failed:
      return "failed";
    case StepState::NotRun:
      return "not-run";
  }
  return "pending";
}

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

// Callers of the program see these numbers, so they must stay as they are when the enum changes
// order. A value outside the enum gives 2, in step with the "usage" that outcomeName falls back
// to.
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

// The status counts by itself, whatever the success flag says. Otherwise the record must have
// failed with at least as many retries as transfers: 4 transfers with 4 retries is silence, 4 with
// 3 is not. Requiring a transfer keeps an operation that failed before sending anything from being
// taken for a silent gauge.
bool metNoGauge(const records::Record& r) {
  return r.status == host::status::kNoAcknowledge ||
         (!r.success && r.transfers > 0 && r.retries >= r.transfers);
}

// The order of the tests is the ranking. A run with one lost record and one failed operation is
// Unrecorded, and a script failure shows only when no test above it matched. With no records and
// no failure the run is Passed.
RunOutcome outcomeOf(const std::vector<StationRecords::Made>& made, bool scriptFailed,
                     bool deviceFailed) {
  const auto mute = [](const StationRecords::Made& m) { return metNoGauge(m.record); };
  if (deviceFailed || std::any_of(made.begin(), made.end(), mute)) return RunOutcome::NoGauge;
  if (std::any_of(made.begin(), made.end(), [](const StationRecords::Made& m) { return m.lost(); }))
    return RunOutcome::Unrecorded;
  if (std::any_of(made.begin(), made.end(),
                  [](const StationRecords::Made& m) { return !m.record.success; }))
    return RunOutcome::Failed;
  return scriptFailed ? RunOutcome::ScriptError : RunOutcome::Passed;
}

RunOutcome outcomeOf(const std::vector<StationRecords::Made>& made, bool scriptFailed,
                     bool deviceFailed, const std::vector<Verdict>& verdicts) {
  const auto any = [&verdicts](Verdict v) {
    return std::find(verdicts.begin(), verdicts.end(), v) != verdicts.end();
  };
  // A tester fault goes in as a device failure, so it gets the top rank without a second copy of
  // the ranking.
  const RunOutcome byRecords =
      outcomeOf(made, scriptFailed, deviceFailed || any(Verdict::TesterFault));
  const bool packFailed = any(Verdict::Fail);
  // A failed verdict replaces only the two outcomes ranked below Failed. If a record was lost as
  // well, Unrecorded stands, and so does NoGauge.
  if (packFailed && (byRecords == RunOutcome::ScriptError || byRecords == RunOutcome::Passed))
    return RunOutcome::Failed;
  return byRecords;
}

std::string resultJson(const RunResult& result) {
  Json doc = Json::object();
  doc["schema"] = kResultSchema;
  doc["outcome"] = outcomeName(result.outcome);
  doc["exit_code"] = exitCodeOf(result.outcome);
  doc["pack"] = result.pack;
  doc["operator"] = result.operatorName;
  doc["station"] = result.station;
  doc["script_error"] = result.failedLine
                            ? Json{{"line", result.failedLine}, {"reason", result.failure}}
                            : Json(nullptr);
  doc["storage"] = storageJson(result.made);
  doc["records"] = madeJson(result.made);
  return records::jsonText(doc);
}

// The loss test matches the cases where packRunStorageJson says "failed". A passing pack with a
// lost record exits 5; after a tester fault the verdict's code stays, and the loss shows only in
// the document's storage entry.
int exitCodeOf(const PackRunOutcome& outcome, const std::vector<StationRecords::Made>& made) {
  const bool lost =
      !outcome.storeError.empty() ||
      std::any_of(made.begin(), made.end(), [](const StationRecords::Made& m) { return m.lost(); });
  if (lost && outcome.verdict != Verdict::TesterFault) return exitCodeOf(RunOutcome::Unrecorded);
  return exitCodeOf(outcome.verdict);
}

// The operation records come in separately because the outcome holds only the pack run's own
// record and placement. An empty rework or uuid is written as null, so a reader need not treat an
// empty string as a special case.
std::string packRunResultJson(const PackRunOutcome& outcome,
                              const std::vector<StationRecords::Made>& made) {
  const records::PackRun& run = outcome.run;
  Json doc = Json::object();
  doc["schema"] = kResultSchema;
  doc["verdict"] = verdictName(outcome.verdict);
  doc["reason"] = outcome.reason;
  doc["exit_code"] = exitCodeOf(outcome, made);
  doc["attempt"] = run.attempt;
  doc["rework"] = run.rework.empty() ? Json(nullptr) : Json(run.rework);
  doc["product"] =
      Json{{"name", run.product}, {"part_number", run.partNumber}, {"sha256", run.productSha256}};
  doc["pack"] = run.pack;
  doc["operator"] = run.operatorName;
  doc["station"] = run.station;
  doc["uuid"] = run.uuid.empty() ? Json(nullptr) : Json(run.uuid);
  Json steps = Json::array();
  for (const StepProgress& s : outcome.steps) steps.push_back(stepJson(s));
  doc["steps"] = std::move(steps);
  Json measurements = Json::array();
  for (const records::Measurement& m : run.measurements) measurements.push_back(measurementJson(m));
  doc["measurements"] = std::move(measurements);
  Json references = Json::array();
  for (const records::Reference& r : run.references)
    references.push_back(records::referenceJson(r));
  doc["references"] = std::move(references);
  doc["records"] = madeJson(made);
  doc["storage"] = packRunStorageJson(outcome, made);
  return records::jsonText(doc);
}

}  // namespace kv::app
