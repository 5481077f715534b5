/*
 * Parses the arguments of one pack run, checks them, runs the procedure and turns its outcome into
 * an exit status. The words pass the option table, a check across options, then the reference and
 * simulator words; after that the product is looked up and read, and the session is opened last.
 * From there a completed procedure and a device that did not open both give a PackRunOutcome and
 * end in finish, which writes the result file if asked and picks the status.
 */
#include "app/run_command.h"

#include <memory>
#include <ostream>

#include "app/device_options.h"
#include "app/headless.h"
#include "automation/procedure_lines.h"
#include "automation/script_runner.h"
#include "platform/cli/command_line.h"
#include "platform/clock/wall_time.h"
#include "platform/fs/files.h"
#include "records/utf8_text.h"
#include "station/host_folder.h"
#include "station/run_result.h"
#include "station/sim_control.h"

namespace kv::app {
namespace {

const char kProgram[] = "kvvalmo run";

bool fail(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

template <std::string RunOptions::*member>
bool setText(RunOptions& o, const std::string& v, std::string& error) {
  o.*member = v;
  // An empty answer from notUtf8 means the text is good; otherwise the answer itself is the reason
  // for the refusal.
  error = records::notUtf8(v);
  return error.empty();
}

// Refuses an empty value, because runPack and finish later read an empty string as an option that
// was not given.
template <std::string RunOptions::*member>
bool setNonEmpty(RunOptions& o, const std::string& v, std::string& error) {
  return !v.empty() ? setText<member>(o, v, error) : fail(error, "not to be empty");
}

// A flag's lambda returns the true it has just assigned, which doubles as its acceptance.
// --reference goes through setText, so an empty value passes here and runPack treats it as no
// references. --sim appends, so repeated uses are kept in order.
const std::vector<cli::OptionRow<RunOptions>> kRunOptions = {
    {{{"h", "help"}, ""},
     [](RunOptions& o, const std::string&, std::string&) { return o.help = true; }},
    {{{"host-folder"}, "DIR"}, setNonEmpty<&RunOptions::hostFolder>},
    {{{"pack"}, "SERIAL"}, setNonEmpty<&RunOptions::pack>},
    {{{"operator"}, "NAME"}, setNonEmpty<&RunOptions::operatorName>},
    {{{"reference"}, "voltage=MV,temperature=DEGC,current=MA"}, setText<&RunOptions::references>},
    {{{"rework"}, "REASON"}, setNonEmpty<&RunOptions::rework>},
    {{{"result"}, "FILE"}, setNonEmpty<&RunOptions::resultFile>},
    {{{"device"}, "sim|i2c:/dev/i2c-N"}, setDevice<RunOptions>},
    {{{"devtype"}, "HEX"}, setWord<RunOptions, &SimChoice::deviceType>},
    {{{"fw"}, "HEX"}, setWord<RunOptions, &SimChoice::firmware>},
    {{{"sealed"}, ""},
     [](RunOptions& o, const std::string&, std::string&) { return o.device.sim.sealed = true; }},
    {{{"sim"}, "WORDS"},
     [](RunOptions& o, const std::string& v, std::string&) {
       o.simCommands.push_back(v);
       return true;
     }},
};

// What no single option can tell.
bool consistent(const RunOptions& o, const std::vector<std::string>& words, std::string& error) {
  // The first word is the product, so PK-4S2P PK-3S1P is refused as unknown option PK-3S1P, before
  // a missing pack is reported.
  if (words.size() > 1) return fail(error, "unknown option " + words[1]);
  if (words.empty()) return fail(error, "a PRODUCT to run is missing");
  if (o.pack.empty()) return fail(error, "--pack SERIAL is missing");
  // Tested once all options are read, so the order of --sim and --device does not matter.
  if (!o.simCommands.empty() && o.device.kind == DeviceChoice::Kind::I2c)
    return fail(error, "--sim needs the simulator, not --device i2c:");
  return true;
}

// A run that never reached the gauge: the tester's fault, with what the product says.
PackRunOutcome unreached(const Product& product, const PackRunRequest& request,
                         const std::string& station, const std::string& why) {
  PackRunOutcome outcome;
  outcome.verdict = Verdict::TesterFault;
  outcome.reason = why;
  // Each step of the product is listed as NotRun, in the product's order. The verdict and the
  // reason are stored both in the outcome and in its record, and the two must agree.
  for (StepKind kind : product.steps) outcome.steps.push_back({kind, StepState::NotRun, ""});
  records::PackRun& run = outcome.run;
  run.product = product.name;
  run.partNumber = product.partNumber;
  run.productSha256 = product.sha256;
  run.pack = request.pack;
  run.operatorName = request.operatorName;
  run.station = station;
  run.rework = request.rework;
  run.verdict = verdictName(outcome.verdict);
  run.reason = why;
  return outcome;
}

// The verdict as the exit status, and as the result file when one is asked for; a result
// that cannot be written is the run's failure, as for a script.
int finish(const RunOptions& o, const PackRunOutcome& outcome,
           const std::vector<StationRecords::Made>& made, std::ostream& err) {
  // The error code is true only on failure. Status 1 then replaces the verdict's own, even for a
  // pass.
  if (!o.resultFile.empty())
    if (auto ec = fs::writeFileAtomic(o.resultFile, packRunResultJson(outcome, made))) {
      err << "kvvalmo: cannot write the result " << o.resultFile << ": " << ec.message() << "\n";
      return 1;
    }
  return exitCodeOf(outcome, made);
}

}  // namespace

const char* runUsage() {
  return "usage: kvvalmo run PRODUCT --pack SERIAL [--operator NAME]\n"
         "                   [--reference voltage=MV,temperature=DEGC,current=MA]\n"
         "                   [--rework \"REASON\"] [--result FILE] [--host-folder DIR]\n"
         "                   [--device sim|i2c:/dev/i2c-N] [--devtype HEX] [--fw HEX] [--sealed]\n"
         "                   [--sim \"WORDS\"]...\n"
         "       kvvalmo run --help | -h\n"
         "  PRODUCT            a name in the host folder's Products/ (PK-4S2P), or a path to\n"
         "                     its .ini file\n"
         "  --reference        the references the product takes from the command line\n"
         "  --rework \"REASON\"  a run after a repair; a pack that passed runs again only so\n"
         "  --result FILE      the verdict, measurements and records as one JSON document\n"
         "                     (docs/result.schema.json)\n"
         "exit status: 0 pass, 3 fail, 4 tester fault (no gauge, an adapter error), 1 a product\n"
         "  file or host folder that cannot be used, 2 bad usage, 5 a record kept neither in\n"
         "  the record store nor in the outbox\n";
}

std::optional<RunOptions> parseRunOptions(const std::vector<std::string>& args,
                                          std::string& error) {
  RunOptions o;
  o.hostFolder = defaultHostFolder();
  cli::ParseRules rules;
  rules.negativeNumbersAreWords = true;
  const auto line = cli::parseInto(kRunOptions, args, o, error, rules);
  if (!line) return std::nullopt;
  // Answered before the check across options, so that --help needs neither PRODUCT nor --pack.
  if (o.help) return o;
  if (!consistent(o, line->words, error)) return std::nullopt;
  o.product = line->words[0];
  const std::string here = fs::currentDirectory();
  for (std::string* path : {&o.hostFolder, &o.resultFile}) *path = fs::resolvedAgainst(*path, here);
  if (o.device.kind == DeviceChoice::Kind::I2c)
    o.device.i2cPath = fs::resolvedAgainst(o.device.i2cPath, here);
  return o;
}

int runPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  const auto o = parseRunOptions(args, error);
  if (!o) {
    err << cli::refusal(kProgram, error) << "\n";
    return 2;
  }
  if (o->help) {
    out << runUsage();
    return 0;
  }
  PackRunRequest request{
      .pack = o->pack, .operatorName = o->operatorName, .rework = o->rework, .references = {}};
  // Checked before the product is looked up, so bad words end as usage errors with status 2.
  if ((!o->references.empty() && !parseReferences(o->references, request.references, error)) ||
      !checkSimWords(o->simCommands, error)) {
    err << cli::refusal(kProgram, error) << "\n";
    return 2;
  }
  const std::string path = findProduct(o->hostFolder, o->product, error);
  if (path.empty()) {
    err << "kvvalmo: " << error << "\n";
    return 2;
  }
  const auto product = readProduct(path, error);
  if (!product) {
    err << "kvvalmo: " << error << "\n";
    return 1;
  }
  // Declared before runner, which is given a reference to it, so that it is destroyed after
  // runner.
  std::unique_ptr<Clock> clock;
  if (o->device.kind == DeviceChoice::Kind::I2c)
    clock = std::make_unique<RealClock>();
  else
    clock = std::make_unique<VirtualClockOnRealDate>();
  ScriptRunner runner(o->hostFolder, *clock, out);
  // Set, like the choices below, before openSession, so that it is in place when the session
  // opens.
  runner.setSessionOpened([&err](HostSession& s) { tellLostRecords(s, err); });
  runner.setDeviceChoice(o->device);
  runner.setPowerOnSim(o->simCommands);
  runner.setPack(o->pack);
  if (!o->operatorName.empty()) runner.setOperator(o->operatorName);
  // Read back from the runner, so the request carries the runner's name also when no --operator
  // was given.
  request.operatorName = runner.operatorName();
  if (!runner.openSession(error)) {
    err << "kvvalmo: " << error << "\n";
    // A fault that is not the device's ends here without a result file; a device fault goes on to
    // a full tester-fault outcome.
    if (!runner.deviceFailed()) return 1;
    // Built only to ask for the station's name; no device is opened on it here.
    HostSession unopened(o->hostFolder, *clock, runner.dialogs());
    const PackRunOutcome outcome = unreached(*product, request, unopened.station(), error);
    ProcedureLines(out).finish(outcome);
    return finish(*o, outcome, {}, err);
  }
  HostSession& session = *runner.session();
  const PackRunOutcome outcome = runPrinted(session, *product, request, out);
  return finish(*o, outcome, session.records().made(), err);
}

}  // namespace kv::app
