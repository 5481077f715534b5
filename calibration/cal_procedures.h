// The four calibration procedures. Each returns 0 on success or the small number that names
// the step that failed; the button handlers of CalControl frame them and show the messages.
#pragma once

#include <cstdint>
#include <string>

#include "calibration/cal_module.h"

namespace kv::cal {

// Results any step can end with, besides its own small numbers.
constexpr int32_t kNoCalibrationStyle = 20;  // the settings name no style the table knows
constexpr int32_t kGaugeStoppedAnswering = host::status::kNoAcknowledge;

// The offsets are measured with no load: at most this current may flow, either way.
constexpr int32_t kNoLoadLimitMa = 5;
constexpr int kNoLoadReadings = 2;  // each must be within the limit
// A gain from fewer counts than this current gives is too coarse to calibrate with, either way.
constexpr int32_t kMinGainCurrentMa = 500;
constexpr int32_t kMaxActualCurrentMa = 4000;
// A voltage divider is set before calibration: what is left needs a correction of a few
// percent, never this factor or more either way.
constexpr double kMaxVoltageCorrection = 1.25;

// 1, 2, 3: the status, start or end subcommand failed (the last failure counts); 4: the busy
// bit did not clear within 30 s; 5: the gauge did not confirm that it stored the offset; 6: the
// rows could not be read back afterwards. (The step refuses a load current with 8.)
int32_t CalibrateCCOffset(CalModule& m);
// 1: leaving calibration mode failed; 2, 3, 4: the status, start or end subcommand failed;
// 5: the busy bits did not clear within 30 s; 6: the gauge did not confirm that it stored the
// offset; 7: the rows could not be read back afterwards. (The step refuses a load current with
// 8.)
int32_t CalibrateBoardOffset(CalModule& m);
// 1: temperature correction out of range; 2: no raw data (or a raw voltage of 0); 3: voltage
// calibration where the style has no voltage scale; 4: a new scale outside 0..65535; 5: a
// voltage correction beyond kMaxVoltageCorrection; else the status of entering calibration
// mode or of writing the rows.
int32_t CalibrateVoltTemp(CalModule& m, bool voltage, bool temperature, int32_t actualVoltage,
                          double actualTemperature);
// 1: calibration mode not entered; 2: a raw reading failed; 3: the rows not written; 4: no
// gain can be computed (a zero denominator, a raw reading whose direction differs from the
// actual current's, or a gain the gauge's format cannot hold).
int32_t CalibratePackCurrent(CalModule& m, const std::string& actual);

}  // namespace kv::cal
