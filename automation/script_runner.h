// Runs a host script: the headless way to drive the plug-ins, for production lines, tools and
// acceptance tests. One command a line (docs/scripts.md); a failure prints
// "FAIL line N: reason" and ends the run with status 1, or, with reply marks, "ERR N reason"
// after the line's output (and "OK N" after a good one) and the run goes on.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"
#include "station/host_session.h"
#include "station/script_args.h"

namespace kv::app {

// Splits a script line into words: blanks separate, double quotes group (with \" and \\).
// False when a quote is left open.
bool splitWords(const std::string& line, std::vector<std::string>& words);

class ScriptRunner {
 public:
  ScriptRunner(std::string hostFolder, Clock& clock, std::ostream& out);
  ~ScriptRunner();

  // 0 when every line ran, 1 at the first failure (with reply marks: when any line failed).
  int run(std::istream& script);
  // A line "OK N" or "ERR N reason" after each command's output, flushed, so that a program
  // feeding the script line by line knows where each reply ends. A failing line does not end
  // the run.
  void setReplyMarks(bool on) { replyMarks_ = on; }
  // The first line that failed, 0 when none, and its reason.
  int failedLine() const { return failedLine_; }
  const std::string& failure() const { return failure_; }
  // Whether the device could not be opened, or a real adapter's gauge could not be
  // identified, when the session started. A simulated gauge that is mute is not this: its
  // operations meet the silence.
  bool deviceFailed() const { return deviceFailed_; }
  // One line; false with the reason on failure.
  bool runLine(const std::string& line, std::string& failure);
  // Whether a line's command exists and its words fit it, without running it; false with
  // the reason ("usage: ...") when not.
  static bool check(const std::string& line, std::string& failure);

  // The simulated gauge that the words after "device sim" choose; false with the reason
  // ("usage: device sim ...") when they do not fit.
  static bool readSimChoice(const std::vector<std::string>& words, SimChoice& choice,
                            std::string& failure);
  // The device a script gets when it does not choose one with "device".
  void setDeviceChoice(const DeviceChoice& choice) { choice_ = choice; }
  // "sim" commands (the words after "sim") for the simulated gauge as soon as it exists,
  // before the host's first transfer: a gauge can be mute from power-on.
  void setPowerOnSim(std::vector<std::string> words) { powerOnSim_ = std::move(words); }
  // Runs them on the attached session now: for a session someone else opened, between its
  // openDevice and its identify. A session the runner opens gets them by itself.
  bool applyPowerOnSim(std::string& failure);
  HostSession* session() { return active_; }
  // Called with each session the runner opens, before its first transfer.
  void setSessionOpened(std::function<void(HostSession&)> f) { onOpened_ = std::move(f); }
  // Drives a session that someone else opened (the window's), instead of opening one.
  void attach(HostSession& session);
  void detach();
  // Opens the host folder and the device now, as the first command that needs them would.
  bool openSession(std::string& failure) { return ensureSession(failure); }
  ui::ScriptedDialogs& dialogs() { return dialogs_; }
  // The pack and the operator the records of this run name, kept until changed.
  void setPack(const std::string& serial);
  void setOperator(const std::string& name);
  const std::string& pack() const { return pack_; }
  const std::string& operatorName() const { return operator_; }

 private:
  using Args = script::Args;
  using Handler = bool (ScriptRunner::*)(const Args& a, std::string& failure);
  // One command: "wait", or a name and its first word ("sim cca"); the usage of the words
  // after the name; their rules; what runs them once they fit.
  struct Command {
    const char* name;
    const char* usage;
    script::ArgSpec args;
    Handler run;
    // A further check the rules cannot make; false with the reason, or none for the usage.
    bool (*fits)(const Args& a, std::string& failure) = nullptr;
  };
  static const std::vector<Command>& commands();
  // The command a line names and its words read, or nothing with the reason.
  static const Command* parse(const std::vector<std::string>& w, Args& args, std::string& failure);

  bool ensureSession(std::string& failure);
  bool startSession(std::string& failure);
  host::PluginControl* current(std::string& failure);
  ui::Control* control(const std::string& path, std::string& failure);
  sim::SimGauge* simulator(std::string& failure);
  bool unreachable(const std::string& name, std::string& failure);

  bool deviceSim(const Args& a, std::string& failure);
  bool plugin(const Args& a, std::string& failure);
  bool show(const Args& a, std::string& failure);
  bool terminate(const Args& a, std::string& failure);
  bool prop(const Args& a, std::string& failure);
  bool get(const Args& a, std::string& failure);
  bool call(const Args& a, std::string& failure);
  bool click(const Args& a, std::string& failure);
  bool hover(const Args& a, std::string& failure);
  bool type(const Args& a, std::string& failure);
  bool checkBox(const Args& a, std::string& failure);
  bool gridClick(const Args& a, std::string& failure);
  bool wheel(const Args& a, std::string& failure);
  bool answer(const Args& a, std::string& failure);
  bool choose(const Args& a, std::string& failure);
  bool wait(const Args& a, std::string& failure);
  bool state(const Args& a, std::string& failure);
  bool grid(const Args& a, std::string& failure);
  bool chart(const Args& a, std::string& failure);
  bool messages(const Args& a, std::string& failure);
  bool expectMessage(const Args& a, std::string& failure);
  bool expectState(const Args& a, std::string& failure);
  bool iniWrite(const Args& a, std::string& failure);
  bool simTruth(const Args& a, std::string& failure);
  bool simError(const Args& a, std::string& failure);
  bool simKey(const Args& a, std::string& failure);
  bool simCca(const Args& a, std::string& failure);
  bool simFault(const Args& a, std::string& failure);
  bool simDf(const Args& a, std::string& failure);
  bool simPoke(const Args& a, std::string& failure);
  bool simImage(const Args& a, std::string& failure);
  bool simStatus(const Args& a, std::string& failure);
  bool simLog(const Args& a, std::string& failure);
  bool busRead(const Args& a, std::string& failure);
  bool busWrite(const Args& a, std::string& failure);
  bool pack(const Args& a, std::string& failure);
  bool operatorName(const Args& a, std::string& failure);
  bool recordsLast(const Args& a, std::string& failure);
  bool chemistrySelect(const Args& a, std::string& failure);
  void printMessages();
  std::string stateLine(const ui::Control& c) const;

  std::string hostFolder_;
  Clock& clock_;
  std::ostream& out_;
  ui::ScriptedDialogs dialogs_;
  DeviceChoice choice_;
  std::vector<std::string> powerOnSim_;
  std::string pack_, operator_;
  bool deviceChosen_ = false;
  bool replyMarks_ = false;
  bool deviceFailed_ = false;
  int failedLine_ = 0;
  std::string failure_;
  std::function<void(HostSession&)> onOpened_;
  std::unique_ptr<HostSession> session_;  // when the runner opened it
  HostSession* active_ = nullptr;
  std::vector<ui::Control*> forms_;
  int formCreated_ = 0, formDestroyed_ = 0;
  size_t messageCursor_ = 0;
};

}  // namespace kv::app
