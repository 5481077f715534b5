// Calibration mode: the control-word routines, entering, leaving, checking and exiting it.
// Messages are modal boxes with an OK button; every routine returns a status.
#pragma once

#include <cstdint>

#include "calibration/cal_module.h"

namespace kv::cal {

// The subcommand to the control command, then 5 ms.
int32_t WriteControl(CalModule& m, int32_t subcommand);
// The control status word, asked for with the status subcommand.
int32_t ReadControlStatus(CalModule& m, int16_t& status);
// mask AND the status word (also when the read failed, with the word left at 0).
int32_t TestControlStatus(CalModule& m, int16_t& mask);
// Disarm, arm, then the entry subcommand.
int32_t EnterCalMode(CalModule& m, int32_t entry);
int32_t ReadCalModeState(CalModule& m);
int32_t CheckCalMode(CalModule& m, int16_t& flag);
constexpr int32_t kLeaveNoAnswer = 1;
constexpr int32_t kLeaveStillInCalMode = 2;
// Takes the gauge out of calibration mode and sees it out: 0; kLeaveNoAnswer when it could not
// be asked, kLeaveStillInCalMode when it stayed in, each after about a second of retries.
int32_t LeaveCalMode(CalModule& m);
// LeaveCalMode with a message for each failure.
int32_t ExitCalMode(CalModule& m);

void ShowMessage(CalModule& m, const char* text, int32_t style = 0);

}  // namespace kv::cal
