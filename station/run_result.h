// How a headless run ended, and its result document (--result), laid out by the records' JSON
// writer.
#pragma once

#include <string>
#include <vector>

#include "records/json_writer.h"
#include "records/record.h"
#include "station/procedure.h"
#include "station/station_records.h"

namespace kv::app {

// How a headless run ended, from the pack's side first: see docs/scripts.md.
enum class RunOutcome { Passed, Failed, NoGauge, ScriptError, Usage, Unrecorded };
const char* outcomeName(RunOutcome outcome);
// 0, 3, 4, 1, 2, 5.
int exitCodeOf(RunOutcome outcome);
// Whether an operation met no gauge: it ended 772, or failed with no transfer acknowledged (a
// plug-in may report the silence as a failure it showed, 999).
bool metNoGauge(const records::Record& r);
// The gauge not answering (an operation ended 772 or failed with no transfer acknowledged,
// or the device could not be opened or identified) wins over a failed operation, which wins over a
// failed script line: the tester's fault must not scrap a pack, and a pack's verdict stands
// whatever the script did after it. A record kept nowhere wins over all but the silent gauge:
// a verdict the line has no record of must not pass for one it has.
RunOutcome outcomeOf(const std::vector<StationRecords::Made>& made, bool scriptFailed,
                     bool deviceFailed);
// With the verdicts of the procedures the script ran: a tester fault is the tester's as the
// gauge's silence is, a failed pack fails the run as a failed operation does.
RunOutcome outcomeOf(const std::vector<StationRecords::Made>& made, bool scriptFailed,
                     bool deviceFailed, const std::vector<Verdict>& verdicts);

struct RunResult {
  RunOutcome outcome = RunOutcome::Passed;
  std::string pack, operatorName, station;
  int failedLine = 0;  // the first script line that failed, 0 when none
  std::string failure;
  std::vector<StationRecords::Made> made;
};
// The version of the result documents' layout, docs/result.schema.json: each document names it.
inline constexpr const char* kResultSchema = "kvvalmo-result/2";
std::string resultJson(const RunResult& result);

const char* stepStateName(StepState state);  // "passed", "not-run", ...
// A pack run's exit status: the verdict's, except that a run whose records could be kept
// nowhere is 5 unless the tester was at fault (the gauge's silence is said first, as for a
// script).
int exitCodeOf(const PackRunOutcome& outcome, const std::vector<StationRecords::Made>& made);
// A pack run's result document: its verdict, product, measurements and the operation records
// it made (`made`), and where they all went.
std::string packRunResultJson(const PackRunOutcome& outcome,
                              const std::vector<StationRecords::Made>& made);

}  // namespace kv::app
