// What the words of a script share as it runs: the host folder, the clock, where the output
// goes, the scripted dialogs, the device the script chose and the session it drives, and the
// station's pack and operator. Each group of words is handed it explicitly.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"
#include "station/command_table.h"
#include "station/host_session.h"
#include "station/pack_and_operator.h"
#include "station/procedure.h"

namespace kv::app {

class ScriptContext {
 public:
  ScriptContext(std::string hostFolder, Clock& clock, std::ostream& out);
  ~ScriptContext();
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  const std::string hostFolder;
  Clock& clock;
  std::ostream& out;
  ui::ScriptedDialogs dialogs;
  DeviceChoice choice;
  bool deviceChosen = false;
  // Whether the device could not be opened, or a real adapter's gauge identified.
  bool deviceFailed = false;
  std::vector<Verdict> verdicts;  // of each procedure the script ran, in order
  std::vector<std::string> powerOnSim;
  std::function<void(HostSession&)> onOpened;
  size_t messageCursor = 0;  // the first box "messages" has not printed yet

  // The station's pack and operator: the driven session's, else those its session will have.
  PackAndOperator& names();
  const PackAndOperator& names() const;

  // Opens the host folder and the device, as the first command that needs them does.
  bool ensureSession(std::string& failure);
  bool applyPowerOnSim(std::string& failure);
  void attach(HostSession& session);
  void detach();
  HostSession* active() const { return active_; }

  // The newest plug-in's control; a control of it or of its forms by path; the simulator.
  // Each null with the reason.
  host::PluginControl* current(std::string& failure);
  ui::Control* control(const std::string& path, std::string& failure);
  sim::SimGauge* simulator(std::string& failure);
  static bool unreachable(const std::string& name, std::string& failure);

 private:
  bool startSession(std::string& failure);

  PackAndOperator names_;                 // before the session that names them
  std::unique_ptr<HostSession> session_;  // when the runner opened it
  HostSession* active_ = nullptr;
  std::vector<ui::Control*> forms_;
  int formCreated_ = 0, formDestroyed_ = 0;
};

// A script word's row: what runs it once its words fit.
using ScriptHandler =
    std::function<bool(ScriptContext& cx, const script::Args& a, std::string& failure)>;
using ScriptCommand = script::Command<ScriptHandler>;
using CommandGroup = std::vector<ScriptCommand>;

// The groups of words a script speaks, each a table of its rows (docs/scripts.md).
const CommandGroup& sessionWords();    // device sim, plugin, wait, ini write
const CommandGroup& controlWords();    // a plug-in's properties, controls and message boxes
const CommandGroup& busWords();        // bus read, bus write
const CommandGroup& recordWords();     // pack, operator, records last
const CommandGroup& simWords();        // the station's sim words, on the session's simulator
const CommandGroup& procedureWords();  // procedure run: a product's steps on the pack
const CommandGroup& meterWords();      // meter read: a reference from the station's instruments

}  // namespace kv::app
