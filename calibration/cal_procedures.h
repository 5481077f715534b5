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

// What ended a step, by name. The numbers are the step's result: its failure message and its
// record show them.
enum class CcOffsetFailure : int32_t {
  StatusSubcommand = 1,  // of the three subcommands, the last that failed counts
  StartSubcommand = 2,
  EndSubcommand = 3,
  StillBusy = 4,        // the busy bit did not clear within 30 s
  OffsetNotStored = 5,  // the gauge did not confirm that it stored the offset
  RowsNotReadBack = 6,  // the rows could not be read back afterwards
};
enum class BoardOffsetFailure : int32_t {
  StillInCalMode = 1,  // leaving calibration mode failed
  StatusSubcommand = 2,
  StartSubcommand = 3,
  EndSubcommand = 4,
  StillBusy = 5,
  OffsetNotStored = 6,
  RowsNotReadBack = 7,
};
// The two offset steps refuse a load current with kLoadFlows (cal_control.h).
enum class VoltTempFailure : int32_t {
  TemperatureOutOfRange = 1,  // the correction does not fit the gauge's offset
  NoRawData = 2,              // no raw data, or a raw voltage of 0
  NoVoltageScale = 3,         // voltage calibration where the style has no voltage scale
  ScaleOutOfRange = 4,        // a new scale outside 0..65535
  CorrectionTooLarge = 5,     // beyond kMaxVoltageCorrection
};
enum class PackCurrentFailure : int32_t {
  CalModeNotEntered = 1,
  RawReadFailed = 2,
  RowsNotWritten = 3,
  // A zero denominator, a raw reading whose direction differs from the actual current's, or
  // a gain the gauge's format cannot hold.
  NoGain = 4,
};

// A step's failure as the number its message and record show.
template <class Failure>
constexpr int32_t resultOf(Failure f) {
  return static_cast<int32_t>(f);
}

// 0 or a CcOffsetFailure.
int32_t CalibrateCCOffset(CalModule& m);
// 0 or a BoardOffsetFailure.
int32_t CalibrateBoardOffset(CalModule& m);
// 0, a VoltTempFailure, or the status of entering calibration mode or of writing the rows.
int32_t CalibrateVoltTemp(CalModule& m, bool voltage, bool temperature, int32_t actualVoltage,
                          double actualTemperature);
// 0 or a PackCurrentFailure.
int32_t CalibratePackCurrent(CalModule& m, const std::string& actual);

}  // namespace kv::cal
