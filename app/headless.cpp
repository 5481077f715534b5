#include "app/headless.h"

#include <fstream>
#include <iostream>
#include <memory>

#include "automation/script_runner.h"
#include "platform/clock/wall_time.h"
#include "platform/fs/files.h"
#include "station/run_result.h"
#include "station/sim_control.h"

namespace kv::app {
namespace {

// The run's outcome as the exit status, and as the result file when one is asked for.
// A result that cannot be written is the tester's failure: the station must not take the
// status alone for a verdict it cannot read.
int finish(const Options& options, ScriptRunner& runner, Clock& clock, RunOutcome outcome) {
  if (options.resultFile.empty()) return exitCodeOf(outcome);
  RunResult result;
  result.outcome = outcome;
  result.pack = runner.pack();
  result.operatorName = runner.operatorName();
  result.failedLine = runner.failedLine();
  result.failure = runner.failure();
  if (HostSession* s = runner.session()) {
    result.station = s->station();
    result.made = s->records().made();
  } else {
    HostSession unopened(options.hostFolder, clock, runner.dialogs());
    result.station = unopened.station();
  }
  if (auto ec = fs::writeFileAtomic(options.resultFile, resultJson(result))) {
    std::cerr << "kvvalmo: cannot write the result " << options.resultFile << ": " << ec.message()
              << "\n";
    return 1;
  }
  return exitCodeOf(outcome);
}

}  // namespace

void tellLostRecords(HostSession& session, std::ostream& err) {
  session.records().setLostHandler([&err](const StationRecords::Made& m) {
    err << "kvvalmo: the record of " << m.record.operation << " (pack " << m.record.pack
        << ") is not stored anywhere: " << m.storeError << "\n";
  });
  session.records().setRunLostHandler([&err](const StationRecords::MadeRun& m) {
    err << "kvvalmo: the pack run of " << m.run.product << " (pack " << m.run.pack
        << ") is not stored anywhere: " << m.storeError << "\n";
  });
}

bool attachBusLog(const Options& options, ScriptRunner& runner, std::string& error) {
  runner.setSessionOpened([](HostSession& s) { tellLostRecords(s, std::cerr); });
  if (options.busLog.empty()) return true;
  auto file = BusCsvFile::open(options.busLog, error);
  if (!file) return false;
  runner.setSessionOpened([file](HostSession& s) {
    s.busLog().setCsv(file);
    tellLostRecords(s, std::cerr);
  });
  return true;
}

int runHeadless(const Options& options) {
  std::unique_ptr<Clock> clock;
  if (options.realTime)
    clock = std::make_unique<RealClock>();
  else
    clock = std::make_unique<VirtualClockOnRealDate>();
  ScriptRunner runner(options.hostFolder, *clock, std::cout);
  std::string failure;
  if (!attachBusLog(options, runner, failure)) {
    std::cerr << "kvvalmo: " << failure << "\n";
    return finish(options, runner, *clock, RunOutcome::Usage);
  }
  runner.setDeviceChoice(options.device);
  runner.setPowerOnSim(options.simCommands);
  runner.setReplyMarks(options.replyMarks);
  if (options.pack) runner.setPack(*options.pack);
  if (options.operatorName) runner.setOperator(*options.operatorName);
  std::ifstream file;
  if (options.script != "-") {
    file.open(options.script);
    if (!file) {
      std::cerr << "kvvalmo: cannot read the script " << options.script << "\n";
      return finish(options, runner, *clock, RunOutcome::Usage);
    }
  }
  // The command line's sim words are its own, not a script line's: checked before anything runs.
  if (!checkSimWords(options.simCommands, failure)) {
    std::cerr << "kvvalmo: " << failure << "\n";
    return finish(options, runner, *clock, RunOutcome::Usage);
  }
  // A real adapter is the command line's choice, not the script's: one that cannot be used
  // is said as such, before the script's first line.
  if (options.device.kind == DeviceChoice::Kind::I2c && !runner.openSession(failure)) {
    std::cerr << "kvvalmo: " << failure << "\n";
    return finish(options, runner, *clock,
                  runner.deviceFailed() ? RunOutcome::NoGauge : RunOutcome::ScriptError);
  }
  const int rc = runner.run(options.script == "-" ? std::cin : file);
  static const std::vector<StationRecords::Made> kNone;
  const auto& made = runner.session() ? runner.session()->records().made() : kNone;
  return finish(options, runner, *clock,
                outcomeOf(made, rc != 0, runner.deviceFailed(), runner.verdicts()));
}

}  // namespace kv::app
