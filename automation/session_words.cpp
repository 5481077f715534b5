// The words that set up a run: the simulated gauge it gets, the plug-ins it loads, the time it
// lets pass and the installation's settings it changes.
#include "automation/script_context.h"
#include "platform/ini/profile.h"
#include "station/sim_control.h"

namespace kv::app {
namespace {

using script::Args;
using script::oneOf;
using script::real;
using script::text;

constexpr double kDaySeconds = 86400;  // the longest a wait runs

bool deviceSim(ScriptContext& cx, const Args& a, std::string& failure) {
  if (cx.deviceChosen || cx.active()) {
    failure = "the device is already chosen (device comes before plugin)";
    return false;
  }
  cx.choice.kind = DeviceChoice::Kind::Sim;
  cx.choice.sim = simChoiceOf(a);
  cx.deviceChosen = true;
  return true;
}

bool plugin(ScriptContext& cx, const Args& a, std::string& failure) {
  if (!cx.ensureSession(failure)) return false;
  HostSession::Plugin& p = cx.active()->loadPlugin(a.words[0]);
  if (!p.control) {
    failure = p.failure;
    return false;
  }
  return true;
}

bool wait(ScriptContext& cx, const Args& a, std::string&) {
  cx.clock.runFor(static_cast<int64_t>(a.values[0] * 1000 + 0.5));
  return true;
}

// A file of the installation, never one outside it.
bool insideHostFolder(const Args& a, std::string&) {
  const std::string& file = a.words[0];
  return !file.empty() && file[0] != '/' && file.find("..") == std::string::npos;
}

// A setting of the installation, as an engineer edits it before a show.
bool iniWrite(ScriptContext& cx, const Args& a, std::string& failure) {
  const std::string& root = cx.hostFolder;
  const std::string folder = root + (root.empty() || root.back() == '/' ? "" : "/");
  if (!ini::writeString(a.words[1], a.words[2], a.words[3], folder + a.words[0])) {
    failure = "cannot write " + a.words[0];
    return false;
  }
  return true;
}

}  // namespace

const CommandGroup& sessionWords() {
  static const CommandGroup group{
      {"device sim", simChoiceUsage(), simChoiceRules(), deviceSim, simChoiceFits()},
      {"plugin", "cal|chem", {.fixed = {oneOf("cal|chem")}}, plugin},
      {"wait", "SECONDS (0 to 86400)", {.fixed = {real(0, kDaySeconds)}}, wait},
      {"ini write",
       "FILE SECTION KEY VALUE (FILE inside the host folder)",
       {.fixed = {text(), text(), text(), text()}},
       iniWrite,
       insideHostFolder},
  };
  return group;
}

}  // namespace kv::app
