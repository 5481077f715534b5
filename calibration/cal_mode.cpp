#include "calibration/cal_mode.h"

#include <cmath>

#include "calibration/df_access.h"

namespace kv::cal {
namespace {

namespace cmd = gauge::cmd;
namespace sub = gauge::sub;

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

int32_t LeaveCalMode(CalModule& m) {
  int16_t flag = 0;
  if (CheckCalMode(m, flag) != 0) return 1;
  if (m.InCalMode == 0) return 0;
  WriteControl(m, sub::kCalModeArm);
  Pause(m, 1000);
  int32_t st = WriteControl(m, sub::kCalModeExit);
  Pause(m, 100);
  ReadCalModeState(m);
  return st;
}

int32_t ExitCalMode(CalModule& m) {
  const char* commError =
      "Communication error exiting calibration mode. Please check connection with gas gauge.";
  int32_t r = LeaveCalMode(m);
  Pause(m, 1000);
  if (r != 0) {
    ShowMessage(m, commError);
    return 1;
  }
  int16_t flag = 0;
  // A gauge that cannot be read is not taken to be out of calibration mode.
  if (CheckCalMode(m, flag) != 0) {
    ShowMessage(m, commError);
    return 1;
  }
  if (m.InCalMode == kTrue) {
    ShowMessage(m, "Not able to exit calibration mode. Please check connection with gas gauge.");
    return 2;
  }
  return 0;
}

}  // namespace kv::cal
