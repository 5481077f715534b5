// One run of a workflow in this process: a fresh copy of the staged installation, the
// headless host on the virtual clock, the fault armed after the set-up, and what was left.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "automation/script_runner.h"
#include "platform/ui/controls.h"
#include "station/run_result.h"
#include "tools/campaign/campaign.h"

namespace kv::campaign {
namespace {

namespace stdfs = std::filesystem;

// The label's caption must equal this text, while the message texts below are matched only at the
// start or the end, where a path or other detail may follow or precede them.
const char* const kSuccessText = "Chemistry update is completed";
// What the reads say when they are done: anything else shown is a failure or a warning.
const char* const kSavedTexts[] = {"The data flash was saved to ",
                                   "The chemistry was read from the device into "};

const char* const kProgrammedText = "Data flash programmed and verified:";
const char* const kRestoredText = "The backup was restored and verified:";
// The questions an image write asks: neither an outcome nor a failure.
const char* const kQuestionEnds[] = {"Program the device now?",
                                     "It holds the data flash as it was before this write.",
                                     "with the chemistry read from this gauge?"};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool asks(const std::string& message) {
  for (const char* end : kQuestionEnds) {
    const std::string e(end);
    if (message.size() >= e.size() && message.compare(message.size() - e.size(), e.size(), e) == 0)
      return true;
  }
  return false;
}

bool saysSaved(const std::string& message) {
  for (const char* t : kSavedTexts)
    if (message.rfind(t, 0) == 0) return true;
  return false;
}

}  // namespace

// The sample tree is copied (the plug-ins write their settings) and the libraries are linked
// into its plug-in folder.
std::string copyInstallation(const Installation& from) {
  // mkdtemp writes the chosen name over the X's in pattern itself, so pattern is the real folder
  // from here on. An empty result tells the caller that no copy was made.
  std::string pattern = (stdfs::temp_directory_path() / "kv-campaign-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const stdfs::path to(pattern);
  std::error_code ec;
  stdfs::copy(from.data, to, stdfs::copy_options::recursive, ec);
  stdfs::create_directories(to / "Plugins" / "Projects", ec);
  // The links need absolute targets: a relative one would be looked up from the folder that holds
  // the link, not from the current one.
  for (auto& e : stdfs::directory_iterator(from.libraries, ec))
    if (e.path().extension() == ".so")
      stdfs::create_symlink(stdfs::absolute(e.path()), to / "Plugins" / e.path().filename(), ec);
  if (ec) {
    stdfs::remove_all(to, ec);
    return {};
  }
  return pattern;
}

namespace {

// Nothing means the file could not be opened; an empty file gives an empty string, so the two stay
// apart.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string withFile(std::string line, const std::string& file) {
  if (auto at = line.find("FILE"); at != std::string::npos) line.replace(at, 4, file);
  return line;
}

// The plug-ins are searched in order and the first match wins; null when none of their controls
// has the path.
ui::Control* find(app::HostSession& s, const std::string& path) {
  for (auto& p : s.plugins())
    if (p->control)
      if (ui::Control* c = p->control->surface().find(path)) return c;
  return nullptr;
}

const char* modeName(sim::Mode m) {
  return m == sim::Mode::Rom ? "rom" : m == sim::Mode::Calibration ? "cal" : "normal";
}

// Turns what the user would see into the claim and failure flags, by the workflow's kind of
// evidence. It needs o.messages filled in and the session still alive, as it reads controls on the
// plug-ins' surfaces.
void readOutcome(const Workflow& w, app::HostSession& s, Observation& o) {
  if (w.evidence == Evidence::kChemistryLabel) {
    // The cast gives null both for a missing control and for one that is not a label; then the
    // label sets neither flag, and only a message can show a failure.
    auto* label = dynamic_cast<ui::Label*>(find(s, "lblChemistry(0)"));
    const bool shown = label && label->visible();
    o.claimedSuccess = shown && label->caption() == kSuccessText;
    o.shownFailure = (shown && !o.claimedSuccess) || !o.messages.empty();
  } else if (w.evidence == Evidence::kDoneMark) {
    ui::Control* mark = find(s, w.doneMark);
    o.claimedSuccess = mark && mark->visible();
    o.shownFailure = !o.messages.empty();
  } else if (w.evidence == Evidence::kImageWrite) {
    // The last outcome shown is the one the user goes away with.
    std::string last;
    // Questions are passed over, so a closing question does not hide the outcome before it. A
    // restore sets claimedRestore and also shownFailure, as its text is not the programmed one.
    for (const auto& m : o.messages)
      if (!asks(m)) last = m;
    o.claimedSuccess = startsWith(last, kProgrammedText);
    o.claimedRestore = startsWith(last, kRestoredText);
    o.shownFailure = !last.empty() && !o.claimedSuccess;
  } else {
    for (const auto& m : o.messages)
      if (!asks(m)) (saysSaved(m) ? o.claimedSuccess : o.shownFailure) = true;
  }
}

}  // namespace

Observation runWorkflow(const Installation& from, const Workflow& w,
                        const std::optional<Fault>& fault, int64_t after) {
  Observation o;
  const std::string folder = copyInstallation(from);
  if (folder.empty()) {
    o.harnessFailed = true;
    o.harnessReason = "cannot copy " + from.data + " with the libraries of " + from.libraries;
    return o;
  }
  const std::string file = folder + "/out" + w.outputSuffix;
  if (auto original = originalFile(w)) std::ofstream(file, std::ios::binary) << *original;
  {
    // The runner lives only in this block, so it is gone before the output file is read and the
    // folder removed. It is declared after clock and out, which it is given, and so is destroyed
    // before them.
    VirtualClock clock;
    std::ostringstream out;
    app::ScriptRunner runner(folder, clock, out);
    auto run = [&](const std::string& line) {
      std::string why;
      if (runner.runLine(withFile(line, file), why)) return true;
      o.harnessFailed = true;
      o.harnessReason = line + ": " + why;
      return false;
    };
    bool ok = true;
    // After the first failed line ok stays false and the && skips the rest, so harnessReason keeps
    // the line that failed.
    for (const auto& line : w.setup) ok = ok && run(line);
    sim::SimGauge* gauge = ok && runner.session() ? runner.session()->simulator() : nullptr;
    if (ok && !gauge) {
      o.harnessFailed = true;
      o.harnessReason = "no simulator after the set-up";
      ok = false;
    }
    if (ok) {
      // The state after the set-up is the baseline: the flash, transfer count, dialogs and records
      // are marked here, so that only what the action adds is reported.
      const auto& at = gauge->flash().image();
      std::copy(at.begin(), at.end(), o.before.begin());
      const int64_t start = gauge->transferCount();
      const size_t shown = runner.dialogs().shown().size();
      const size_t recorded = runner.session()->records().made().size();
      // Both faults are armed before the first action line, and a first one that cannot be armed
      // stops the second and the action.
      if (fault) ok = run("sim fault after " + std::to_string(after) + " " + fault->words);
      if (fault && !fault->then.empty())
        ok = ok && run("sim fault after " + std::to_string(fault->thenAfter) + " " + fault->then);
      for (const auto& line : w.action) ok = ok && run(line);
      o.transfers = gauge->transferCount() - start;
      clock.sleepMs(1000);  // a block still programming is judged as the gauge will hold it
      const auto& image = gauge->flash().image();
      std::copy(image.begin(), image.end(), o.flash.begin());
      o.mode = modeName(gauge->mode());
      const auto& boxes = runner.dialogs().shown();
      for (size_t i = shown; i < boxes.size(); ++i)
        if (boxes[i].kind == ui::ScriptedDialogs::Kind::Message)
          o.messages.push_back(boxes[i].text);
      readOutcome(w, *runner.session(), o);
      const auto& made = runner.session()->records().made();
      // The exit status is worked out in this process from the records the action added; the slice
      // starts at the count marked before it, so records of the set-up cannot change it.
      const std::vector<app::StationRecords::Made> ofAction(
          made.begin() + static_cast<long>(recorded), made.end());
      o.exitStatus = app::exitCodeOf(app::outcomeOf(ofAction, false, false));
    }
  }
  if (w.evidence == Evidence::kOutputFile) o.file = readFile(file);
  std::error_code ec;
  stdfs::remove_all(folder, ec);
  return o;
}

// Writes the steps of a run as a script in the order runWorkflow takes them: set-up, faults,
// action. The output goes to a fixed path under /tmp, since the run's own folder is removed.
std::string reproduction(const Workflow& w, const Fault& fault, int64_t after) {
  std::string s;
  if (w.evidence == Evidence::kReadBackAfterKill) {
    s = "# kvsimd --socket S devtype=0550 fw=0110; under its shim (docs/i2c-dev.md) kvvalmo "
        "--device i2c:/dev/i2c-N --headless runs\n";
    for (const auto& line : w.setup) s += line + "\n";
    s += "# killed with SIGKILL after " + std::to_string(after) +
         " transfers; then a new kvvalmo runs\n";
    for (const auto& line : w.action) s += withFile(line, "/tmp/kv-repro" + w.outputSuffix) + "\n";
    return s;
  }
  for (const auto& line : w.setup) s += line + "\n";
  s += "sim fault after " + std::to_string(after) + " " + fault.words + "\n";
  if (!fault.then.empty())
    s += "sim fault after " + std::to_string(fault.thenAfter) + " " + fault.then + "\n";
  for (const auto& line : w.action) s += withFile(line, "/tmp/kv-repro" + w.outputSuffix) + "\n";
  return s;
}

}  // namespace kv::campaign
