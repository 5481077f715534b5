#include "automation/script_context.h"

#include <algorithm>
#include <ostream>

#include "station/sim_control.h"

namespace kv::app {

ScriptContext::ScriptContext(std::string folder, Clock& c, std::ostream& o)
    : hostFolder(std::move(folder)), clock(c), out(o) {}

ScriptContext::~ScriptContext() {
  detach();  // a session it did not open outlives it
  session_.reset();
}

PackAndOperator& ScriptContext::names() { return active_ ? active_->records().names() : names_; }

const PackAndOperator& ScriptContext::names() const {
  return active_ ? active_->records().names() : names_;
}

bool ScriptContext::ensureSession(std::string& failure) {
  if (active_) return true;
  auto s = std::make_unique<HostSession>(hostFolder, clock, dialogs, &names_);
  if (!s->checkFolder(&failure)) return false;
  if (!s->openDevice(choice, &failure)) {
    deviceFailed = true;
    return false;
  }
  session_ = std::move(s);
  attach(*session_);
  if (onOpened) onOpened(*session_);
  if (startSession(failure)) return true;
  detach();
  session_.reset();
  return false;
}

bool ScriptContext::applyPowerOnSim(std::string& failure) {
  if (!active_) return ensureSession(failure);  // which applies them
  return applySimWords(powerOnSim, *active_, out, failure);
}

// The session's first transfers: the power-on sim commands, then the host's identification.
bool ScriptContext::startSession(std::string& failure) {
  if (!applyPowerOnSim(failure)) return false;
  // A simulated gauge that does not answer is still scripted: its plug-ins meet the silence
  // themselves, as a user would.
  std::string why;
  if (active_->identify(&why)) return true;
  // A gauge in ROM mode is there: the chemistry plug-in takes it out when the user says so.
  if (active_->inRomMode()) out << "NOTE " << why << "\n";
  if (active_->inRomMode() || active_->simulator()) return true;
  deviceFailed = true;
  failure = why;
  return false;
}

void ScriptContext::attach(HostSession& session) {
  detach();
  active_ = &session;
  formCreated_ =
      session.windows().TopLevelCreated.connect([this](ui::Control& f) { forms_.push_back(&f); });
  formDestroyed_ = session.windows().TopLevelDestroyed.connect(
      [this](ui::Control& f) { std::erase(forms_, &f); });
}

void ScriptContext::detach() {
  if (!active_) return;
  active_->windows().TopLevelCreated.disconnect(formCreated_);
  active_->windows().TopLevelDestroyed.disconnect(formDestroyed_);
  active_ = nullptr;
  forms_.clear();
}

host::PluginControl* ScriptContext::current(std::string& failure) {
  if (active_)
    for (auto it = active_->plugins().rbegin(); it != active_->plugins().rend(); ++it)
      if ((*it)->control) return (*it)->control.get();
  failure = "no plug-in loaded (use: plugin cal|chem)";
  return nullptr;
}

ui::Control* ScriptContext::control(const std::string& path, std::string& failure) {
  host::PluginControl* pc = current(failure);
  if (!pc) return nullptr;
  if (ui::Control* c = pc->surface().find(path)) return c;
  for (ui::Control* f : forms_) {
    if (f->path() == path) return f;
    if (ui::Control* c = f->find(path)) return c;
  }
  failure = "no control " + path;
  return nullptr;
}

sim::SimGauge* ScriptContext::simulator(std::string& failure) {
  if (!ensureSession(failure)) return nullptr;
  if (active_->simulator()) return active_->simulator();
  failure = "the device is not the simulator";
  return nullptr;
}

bool ScriptContext::unreachable(const std::string& name, std::string& failure) {
  failure = name + " cannot be reached (hidden, disabled or locked)";
  return false;
}

// The station's own sim words, each run on the simulator of the session the script drives.
const CommandGroup& simWords() {
  static const CommandGroup group = [] {
    CommandGroup g;
    for (const SimCommand& c : simCommands())
      g.push_back({.name = c.name,
                   .usage = c.usage,
                   .args = c.args,
                   .run =
                       [run = c.run](ScriptContext& cx, const script::Args& a, std::string& f) {
                         sim::SimGauge* gauge = cx.simulator(f);
                         return gauge && run(*gauge, a, cx.out, f);
                       },
                   .fits = c.fits});
    return g;
  }();
  return group;
}

}  // namespace kv::app
