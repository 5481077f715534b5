// Runs a host script: the headless way to drive the plug-ins, for production lines, tools and
// acceptance tests. One command a line (docs/scripts.md); a failure prints
// "FAIL line N: reason" and ends the run with status 1, or, with reply marks, "ERR N reason"
// after the line's output (and "OK N" after a good one) and the run goes on.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "automation/script_context.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"
#include "station/command_table.h"
#include "station/host_session.h"

namespace kv::app {

// Reads a script a line at a time and hands each line to the group of words its first word
// names (script_context.h lists them).
class ScriptRunner {
 public:
  ScriptRunner(std::string hostFolder, Clock& clock, std::ostream& out);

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
  bool deviceFailed() const { return cx_.deviceFailed; }
  // The verdict of each procedure the script ran (procedure run), in order.
  const std::vector<Verdict>& verdicts() const { return cx_.verdicts; }
  // One line; false with the reason on failure.
  bool runLine(const std::string& line, std::string& failure);
  // Whether a line's command exists and its words fit it, without running it; false with
  // the reason ("usage: ...") when not.
  static bool check(const std::string& line, std::string& failure);

  // The device a script gets when it does not choose one with "device".
  void setDeviceChoice(const DeviceChoice& choice) { cx_.choice = choice; }
  // "sim" commands (the words after "sim") for the simulated gauge as soon as it exists,
  // before the host's first transfer: a gauge can be mute from power-on.
  void setPowerOnSim(std::vector<std::string> words) { cx_.powerOnSim = std::move(words); }
  // Runs them on the attached session now: for a session someone else opened, between its
  // openDevice and its identify. A session the runner opens gets them by itself.
  bool applyPowerOnSim(std::string& failure) { return cx_.applyPowerOnSim(failure); }
  HostSession* session() { return cx_.active(); }
  // Called with each session the runner opens, before its first transfer.
  void setSessionOpened(std::function<void(HostSession&)> f) { cx_.onOpened = std::move(f); }
  // Drives a session that someone else opened (the window's), instead of opening one.
  void attach(HostSession& session) { cx_.attach(session); }
  void detach() { cx_.detach(); }
  // Opens the host folder and the device now, as the first command that needs them would.
  bool openSession(std::string& failure) { return cx_.ensureSession(failure); }
  ui::ScriptedDialogs& dialogs() { return cx_.dialogs; }
  // The pack and the operator the records of this run name, kept until changed: the
  // station's own, which the session the runner opens names too.
  void setPack(const std::string& serial) { cx_.names().setPack(serial); }
  void setOperator(const std::string& name) { cx_.names().setOperator(name); }
  const std::string& pack() const { return cx_.names().pack(); }
  const std::string& operatorName() const { return cx_.names().operatorName(); }

 private:
  ScriptContext cx_;
  bool replyMarks_ = false;
  int failedLine_ = 0;
  std::string failure_;
};

}  // namespace kv::app
