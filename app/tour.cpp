/*
 * Plays a fixed sequence of script lines on a simulated gauge and turns what came of them into
 * sentences. runTour copies the host folder to a scratch place and builds one Tour on the copy.
 * The five steps are joined by &&, so the first that returns false ends the run. They share one
 * ScriptRunner, whose session, device and loaded plug-ins carry over, so their order matters:
 * gauge() opens the session the later steps read from. Results are taken from the plug-ins' text
 * boxes and the newest record, while the runner's own output goes to a stream nobody prints.
 */
#include "app/tour.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "automation/script_runner.h"
#include "platform/ui/controls.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// The pack as it really is, and how the simulated chip errs before it is calibrated.
const char* const kTruth = "sim truth voltage=3920 temp=27.5 current=-1250";
// The steps below repeat 3920 mV, 27.5 degC and 1250 mA as literals in their sentences and in the
// typed calibration values, so a change to the truth line above has to be made there too.
const char* const kErrors = "sim error voltage_gain=0.9975 temp_offset=-1.6";

// A copy of the host folder in a scratch place, removed when the tour ends.
class Scratch {
 public:
  // folder_ is set last, after the whole copy has succeeded, so an empty folder() means there is
  // nothing to run on. error_ stays empty when the scratch directory itself could not be made.
  explicit Scratch(const std::string& from) {
    std::string pattern = (stdfs::temp_directory_path() / "kvvalmo-tour-XXXXXX").string();
    // mkdtemp writes the final name over the X's, hence the writable string. root_ is set only
    // once the directory exists, so the destructor has nothing to remove before that.
    if (!::mkdtemp(pattern.data())) return;
    root_ = pattern;
    std::error_code ec;
    stdfs::copy(from, root_ + "/host", stdfs::copy_options::recursive, ec);
    if (ec) {
      error_ = "cannot copy " + from + ": " + ec.message();
      return;
    }
    folder_ = root_ + "/host";
  }
  // Keyed on root_, not folder_, so a half-finished copy is removed as well. The error code keeps
  // a failed removal from throwing out of a destructor.
  ~Scratch() {
    std::error_code ec;
    if (!root_.empty()) stdfs::remove_all(root_, ec);
  }
  const std::string& folder() const { return folder_; }
  const std::string& error() const { return error_; }

 private:
  std::string root_, folder_, error_;
};

class Tour {
 public:
  Tour(const std::string& folder, std::ostream& out)
      : folder_(folder), out_(out), runner_(folder, clock_, quiet_) {}

  // Each returns false once a step did not do what it says; the step has said why.
  bool gauge();
  bool readings();
  bool calibration();
  bool chemistry();
  bool image();

 private:
  bool run(const std::vector<std::string>& lines);
  std::string text(const std::string& control);
  const records::Record* last(const char* operation);
  void say(const std::string& s) { out_ << s << "\n"; }
  // Returns false so that a step can end with "return failed(why)".
  bool failed(const std::string& why) {
    say("  That did not work: " + why);
    return false;
  }
  static std::string valueOf(const records::Record& r, const std::string& name, bool after);

  std::string folder_;
  std::ostream& out_;
  std::ostringstream quiet_;  // the runner's raw lines: not for a newcomer
  VirtualClock clock_;
  // Declared after folder_, clock_ and quiet_, which it is built from: members are made in the
  // order of declaration and destroyed in reverse, so these three outlive it.
  ScriptRunner runner_;
};

// Stops at the first line that fails, since later lines build on the earlier ones.
bool Tour::run(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    std::string why;
    if (!runner_.runLine(line, why)) return failed(why);
  }
  return true;
}

// Looks through the loaded plug-ins in turn and takes the first text box of that name. Without
// one, "?" lands in the sentence and the step goes on.
std::string Tour::text(const std::string& control) {
  if (HostSession* s = runner_.session())
    for (auto& p : s->plugins())
      if (p->control)
        if (auto* box = dynamic_cast<ui::TextBox*>(p->control->surface().find(control)))
          return box->text();
  return "?";
}

// Looks at the newest record alone and checks its operation. If the image read left none, the
// newest would still be "chem-update", and null comes back instead of that older success.
const records::Record* Tour::last(const char* operation) {
  HostSession* s = runner_.session();
  const records::Record* r = s ? s->records().last() : nullptr;
  return r && r->operation == operation ? r : nullptr;
}

std::string Tour::valueOf(const records::Record& r, const std::string& name, bool after) {
  for (const auto& v : r.values)
    if (v.name == name) return after ? v.after : v.before;
  return "?";
}

bool Tour::gauge() {
  say("1. A simulated gauge stands in for the chip, so all of this runs without hardware.");
  if (!run({"device sim devtype=0550 fw=0110", kTruth, kErrors})) return false;
  std::string why;
  if (!runner_.openSession(why)) return failed(why);
  const Identity& id = runner_.session()->identity();
  char line[160];
  // The firmware's high byte is printed without padding and the low byte with two hex digits, so
  // 0x0110 reads as 1.10. snprintf cuts a longer line at the buffer's end.
  std::snprintf(line, sizeof line,
                "  It answers as device %04X with firmware %X.%02X (device key %s); the pack on it "
                "holds 3920 mV at 27.5 degC and discharges at 1250 mA.",
                id.deviceType, id.firmware >> 8, id.firmware & 0xFF, id.deviceKey.c_str());
  say(line);
  return true;
}

bool Tour::readings() {
  say("2. The calibration plug-in reads the gauge every second.");
  if (!run({"plugin cal", "show", "wait 3"})) return false;
  say("  It reads " + text("txtCalMeasVoltage(0)") + " mV, " + text("txtMeasTemp(0)") +
      " degC and " + text("txtMeasuredCurrent") +
      " mA: the chip is not calibrated yet, so voltage and temperature are a little off.");
  return true;
}

bool Tour::calibration() {
  say("3. A voltage and temperature calibration against the pack's true 3920 mV and 27.5 degC.");
  // Both boxes are ticked and the true values typed before the click. The wait afterwards gives
  // the plug-in time for new readings, which the last sentence quotes.
  if (!run({"check chkVoltageCal 1", "check chkTemp(0) 1", "type txtVoltage(0) 3920",
            "type txtActualTemp(0) 27.5", "click btnCalibrate", "wait 3"}))
    return false;
  // Script lines that ran do not prove a calibration; the record does, and it also holds the
  // before and after values.
  const records::Record* r = last("cal-volt-temp");
  if (!r) return failed("the step left no record");
  if (!r->success) return failed(r->message);
  say("  Done. The voltage scale went from " + valueOf(*r, "voltage scale", false) + " to " +
      valueOf(*r, "voltage scale", true) + ", the temperature offset from " +
      valueOf(*r, "temperature offset", false) + " to " + valueOf(*r, "temperature offset", true) +
      " (0.1 degC).");
  say("  The gauge now reads " + text("txtCalMeasVoltage(0)") + " mV and " +
      text("txtMeasTemp(0)") + " degC.");
  return true;
}

bool Tour::chemistry() {
  say("4. The chemistry plug-in programs the tables of chemistry 0315 into the data flash.");
  // The setting is written before the plug-in is loaded, and into the scratch copy. "315" finds
  // the entry 0315 because the select word ignores leading zeros.
  if (!run({"ini write Plugins/kvCHEM.ini \"Misc Globals\" AdvancedTasks 1", "plugin chem", "show",
            "click cmdChemistry(1)", "chemistry select 315", "click cmdChemistry(2)"}))
    return false;
  const records::Record* r = last("chem-update");
  if (!r) return failed("the update left no record");
  if (!r->success) return failed(r->message);
  // A record marked as a success is not enough here: without a passed checksum verify the step
  // returns false and the tour stops.
  bool verified = false;
  for (const auto& v : r->verifies)
    verified = verified || (v.name == "chemistry checksum" && v.passed);
  say("  Done. The Chem ID went from " + valueOf(*r, "Chem ID", false) + " to " +
      valueOf(*r, "Chem ID", true) + "; every block was read back, and the gauge's own checksum " +
      (verified ? "verify passed." : "verify did not run."));
  return verified;
}

bool Tour::image() {
  say("5. The whole data flash is saved as an image file through the gauge's ROM mode.");
  const std::string file = folder_ + "/tour.dfi";
  // The file is queued before the click, because the file chooser that the click opens takes its
  // answer from that queue.
  if (!run({"click txtTaskGroup(1)", "choose " + file, "click cmdReadWriteDFI(0)"})) return false;
  const records::Record* r = last("dfi-read");
  if (!r || !r->success) return failed(r ? r->message : "the read left no record");
  std::error_code ec;
  // Expected to be 1025 with the sentence below: 1024 bytes of flash plus one zero.
  const auto size = stdfs::file_size(file, ec);
  if (ec) return failed("the image is not there: " + ec.message());
  // The read goes through ROM mode, so a saved file alone does not show that the gauge was brought
  // back.
  const sim::SimGauge* g = runner_.session()->simulator();
  if (!g || g->mode() != sim::Mode::Normal) return failed("the gauge is still in ROM mode");
  say("  Done: " + std::to_string(size) +
      " bytes, the 1024 bytes of flash and a closing zero, and the gauge is back in normal mode.");
  return true;
}

}  // namespace

const char* tourUsage() {
  return "usage: kvvalmo tour [--host-folder DIR]\n"
         "A guided run of the plug-ins on the simulated gauge for a newcomer without a display,\n"
         "step by step, each step a sentence and what came of it. It runs on a copy of the host\n"
         "folder (default as kvvalmo's), so its settings and records stay as they were.\n";
}

int runTour(const std::string& hostFolder, std::ostream& out) {
  out << "A tour of kvvalmo on the simulated gauge (no display here, so no window).\n";
  Scratch scratch(hostFolder);
  if (scratch.folder().empty()) {
    out << "The tour cannot start: "
        << (scratch.error().empty() ? "no scratch folder" : scratch.error()) << "\n";
    return 1;
  }
  bool ok = false;
  {
    // The inner block ends the Tour and its runner before the closing words; the scratch folder
    // goes later, when runTour returns.
    Tour tour(scratch.folder(), out);
    ok = tour.gauge() && tour.readings() && tour.calibration() && tour.chemistry() && tour.image();
  }
  out << (ok ? "The tour is done. It ran on a copy of the host folder: nothing of yours changed. "
               "On a machine with a display, kvvalmo opens the window (./kv run in a source "
               "tree).\n"
             : "The tour stopped there.\n");
  return ok ? 0 : 1;
}

}  // namespace kv::app
