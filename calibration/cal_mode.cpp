#include "calibration/cal_mode.h"

#include <cmath>
#include <optional>

#include "calibration/df_access.h"

namespace kv::cal {
namespace {

namespace cmd = gauge::cmd;
namespace sub = gauge::sub;

// How long a gauge that does not answer is asked again, and how often an exit that did not
// take is sent again: a burst of lost transfers passes, a bus that stays down ends it.
constexpr float kLeaveRetrySeconds = 1.0f;
constexpr int32_t kLeaveRetryPauseMs = 100;
constexpr int kLeaveExitAttempts = 3;

// Where the gauge was found: out of calibration mode, not answering, or in it.
int32_t calModeSeen(CalModule& m) {
  int16_t flag = 0;
  if (CheckCalMode(m, flag) != 0) return kLeaveNoAnswer;
  return m.InCalMode == kTrue ? kLeaveStillInCalMode : 0;
}

void sendExit(CalModule& m) {
  WriteControl(m, sub::kCalModeArm);
  Pause(m, 1000);
  WriteControl(m, sub::kCalModeExit);
  Pause(m, 100);
}

}  // namespace

void ShowMessage(CalModule& m, const char* text, int32_t style) {
  if (m.dialogs) m.dialogs->msgBox(text, style, "kv52r280Cal");
}

int32_t WriteControl(CalModule& m, int32_t subcommand) {
  int32_t st = WriteWordCmd(m, cmd::kControl, subcommand);
  Pause(m, 5);
  return st;
}

int32_t ReadControlStatus(CalModule& m, int16_t& status) {
  if (int32_t st = WriteWordCmd(m, cmd::kControl, sub::kStatus)) return st;
  Pause(m, 100);
  return ReadWordCmd(m, cmd::kControl, status);
}

int32_t TestControlStatus(CalModule& m, int16_t& mask) {
  int16_t status = 0;
  int32_t st = ReadControlStatus(m, status);
  mask = static_cast<int16_t>(mask & status);
  return st;
}

int32_t EnterCalMode(CalModule& m, int32_t entry) {
  const char* failed = "Not able to send part to calibration mode.  Please check communications.";
  WriteControl(m, sub::kCalModeDisarm);
  Pause(m, 100);
  int32_t st = WriteControl(m, sub::kCalModeArm);
  if (st != 0) {
    ShowMessage(m, failed);
    return st;
  }
  Pause(m, 100);
  st = WriteControl(m, entry);
  Pause(m, static_cast<int32_t>(std::nearbyint(m.tables.EnterDelay)));
  if (st != 0) ShowMessage(m, failed);
  WaitSeconds(m, 0.1f);
  return st;
}

int32_t ReadCalModeState(CalModule& m) {
  int16_t flag = 0;
  int32_t st = ReadCalModeFlag(m, flag);
  m.CalModeFlag = flag == 1 ? kTrue : 0;
  return st;
}

int32_t CheckCalMode(CalModule& m, int16_t& flag) {
  m.InCalMode = 0;
  flag = 0;
  if (int32_t st = ReadCalModeState(m)) return st;
  if (m.CalModeFlag == kTrue) {
    m.InCalMode = flag = kTrue;
    return 0;
  }
  int16_t status = 0;
  int32_t st = ReadControlStatus(m, status);
  if (status & gauge::status::kCalibrationMode) m.InCalMode = flag = kTrue;
  return st;
}

// Done only when a check sees the gauge out of calibration mode. Finding it in the mode is
// the normal case and sends the exit; a check without an answer is asked again for about a
// second; an exit that did not take is sent again, a few times. Each exit takes over a second
// of its own, so the attempts are counted, not timed.
int32_t LeaveCalMode(CalModule& m) {
  int exits = 0;
  std::optional<float> silentSince;
  for (;;) {
    const int32_t seen = calModeSeen(m);
    if (seen == 0) return 0;
    if (seen == kLeaveNoAnswer) {
      if (!silentSince)
        silentSince = StartTimer(m);
      else if (ElapsedSeconds(m, *silentSince) >= kLeaveRetrySeconds)
        return seen;
      Pause(m, kLeaveRetryPauseMs);
      continue;
    }
    silentSince.reset();
    if (exits == kLeaveExitAttempts) return seen;
    sendExit(m);
    ++exits;
  }
}

int32_t ExitCalMode(CalModule& m) {
  const int32_t r = LeaveCalMode(m);
  Pause(m, 1000);
  if (r == kLeaveNoAnswer)
    ShowMessage(m,
                "Communication error exiting calibration mode. Please check connection with gas "
                "gauge.");
  if (r == kLeaveStillInCalMode)
    ShowMessage(m, "Not able to exit calibration mode. Please check connection with gas gauge.");
  return r;
}

}  // namespace kv::cal
