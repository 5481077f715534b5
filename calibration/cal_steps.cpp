// The button handlers of the four calibration steps: validation of the user's entries, the
// frame of each step, and its messages.
#include <cmath>
#include <cstdlib>
#include <exception>

#include "calibration/acquisition.h"
#include "calibration/cal_control.h"
#include "calibration/cal_entries.h"
#include "calibration/cal_mode.h"
#include "calibration/cal_procedures.h"
#include "calibration/cal_record.h"
#include "calibration/df_access.h"
#include "host/operation_recorder.h"

namespace kv::cal {
namespace {

// Style 2 keeps a temperature flag in Opconfig (byte 0 of the registers subclass) that must be
// clear while the temperature is calibrated.
constexpr int16_t kOpconfigFlagStyle = 2;
constexpr uint8_t kOpconfigTempFlag = 0x01;

gauge::DFBlock opconfigRow() { return {gauge::kCalModeRegistersSubclass, 0}; }

// Changes bit 0 only and keeps the other seven, so 0x45 becomes 0x44 when the flag is cleared. The
// row must have been read first, or the other settings in that byte would be lost with the write.
void setOpconfigFlag(gauge::DFBlock& row, bool on) {
  const uint8_t b = on ? row.bytes[0] | kOpconfigTempFlag : row.bytes[0] & ~kOpconfigTempFlag;
  row.setBytes(0, {&b, 1});
}

}  // namespace

// `tick` is the name under which the step's done mark is looked up, so it must match an Image on
// the form. `operation` goes to the recorder and `title` into the message for a silent gauge.
const CalControl::StepInfo CalControl::kCCOffsetStep{.operation = "cal-cc-offset",
                                                     .tick = "ImageCCOffsetDone",
                                                     .title = "Coulomb Counter Offset Calibration"};
const CalControl::StepInfo CalControl::kVoltTempStep{
    .operation = "cal-volt-temp",
    .tick = "imgCalDoneBox",
    .title = "Voltage and Temperature Calibration"};
const CalControl::StepInfo CalControl::kBoardOffsetStep{
    .operation = "cal-board-offset", .tick = "ImgBoardOffset", .title = "Board Offset Calibration"};
const CalControl::StepInfo CalControl::kPackCurrentStep{
    .operation = "cal-pack-current", .tick = "ImgPackCurrent", .title = "Pack Current Calibration"};

// All four buttons end in guardedStep. The two offset steps share offsetStep and differ in mark,
// failure text and routine; the other two validate entries first and close with finishStep.
void CalControl::connectSteps() {
  get<ui::CommandButton>("btnCalCCCounter").Click.connect([this] {
    offsetStep(kCCOffsetStep,
               "CC Offset Calibration failed:  ", [this] { return CalibrateCCOffset(m_); });
  });
  get<ui::CommandButton>("btnBoardOffset").Click.connect([this] {
    offsetStep(kBoardOffsetStep,
               "Board Offset Calibration failed:  ", [this] { return CalibrateBoardOffset(m_); });
  });
  get<ui::CommandButton>("btnCalibrate").Click.connect([this] {
    guardedStep(kVoltTempStep, [this] { voltTempStep(); });
  });
  get<ui::CommandButton>("btnPackCurrent").Click.connect([this] {
    guardedStep(kPackCurrentStep, [this] { packCurrentStep(); });
  });
}

// One operation owns the bus: a step holds it from its first transfer to its last, and while
// another operation holds it the step touches nothing. An attempt hides the step's earlier
// mark, so that the mark always speaks of the last attempt. A failure escaping a step still
// gives the screen back. The station records the step with the constants before and after it.
void CalControl::guardedStep(const StepInfo& info, const std::function<void()>& step) {
  try {
    // The lease and the recorded operation below are locals of the try block, so an exception has
    // already destroyed both by the time the handler gives the screen back.
    host::BusLease lease(m_.gHost, &m_);
    if (!lease.held()) {
      showMessage(
          "Another operation is using the gauge. Please calibrate again when it has ended.");
      return;
    }
    host::RecordedOperation op(m_.gHost, info.operation);
    auto& mark = get<ui::Image>(info.tick);
    mark.setVisible(false);
    // Checked before the first transfer, since the style decides where the constants lie that are
    // read below. The refusal is recorded like any other failure.
    if (!m_.StyleProblem.empty()) {
      showMessage(m_.StyleProblem);
      op.end(false, kNoCalibrationStyle, m_.StyleProblem);
      return;
    }
    // These carry the outcome to op.end below. Left from an earlier attempt, they would put its
    // message or code into this record.
    lastShown_.clear();
    stepResult_ = 0;
    m_.SentRows.reset();
    m_.GaugeMeasures.clear();
    const auto before = readConstants(m_);
    step();
    // The mark is the step's only way to report success: a step that does not show it is recorded
    // as failed, whatever its result.
    const bool done = mark.visible();
    // The probes run only for a step that is not done, so a gauge lost after success does not undo
    // it. Silence replaces the step's own code, and its message, shown last, becomes the one
    // recorded.
    if (!done && gaugeStoppedAnswering()) {
      stepResult_ = kGaugeStoppedAnswering;
      m_.GaugeSilent = true;
      ShowGaugeState();
      showMessage(std::string("The gauge stopped answering during ") + info.title +
                  ". Please check the connection with the gas gauge, then calibrate this step "
                  "again.");
    }
    noteConstants(m_, before, readConstants(m_));
    // A step that returned early, for example with no box checked, has result 0 but no mark and is
    // recorded as kNoOutcome.
    op.end(done, done ? 0 : (stepResult_ != 0 ? stepResult_ : host::kNoOutcome),
           done ? std::string("The step is done: its mark is shown.")
                : (lastShown_.empty() ? std::string("The step did not complete.") : lastShown_));
  } catch (const std::exception& e) {
    // The step may have been interrupted after it disabled the controls and stopped the scan, so
    // both are restored here.
    EnableControls();
    tmrScan_->setEnabled(true);
    showMessage(std::string("Calibration step failed: ") + e.what());
  }
}

// Asked a few times, so that one lost transfer is not taken for a gauge that is gone.
bool CalControl::gaugeStoppedAnswering() {
  // One answer ends the loop with false. Only kSilenceProbes failures in a row, each followed by a
  // pause, count as silence.
  for (int i = 0; i < kSilenceProbes; ++i) {
    if (ProbeDevice(m_) == 0) return false;
    Pause(m_, kSilenceProbePauseMs);
  }
  return true;
}

void CalControl::offsetStep(const StepInfo& info, const char* failure,
                            const std::function<int32_t()>& routine) {
  guardedStep(info, [&] {
    auto& done = get<ui::Image>(info.tick);
    DisableControls();
    tmrScan_->setEnabled(false);
    // `r` keeps the first failure: a load skips the CCA wait, and a failure of either skips the
    // routine, so no offset is calibrated.
    int32_t r = checkNoLoad();
    if (r == 0) r = WaitForCCABit();
    if (r == 0) {
      r = routine();
      ShowCalRows();
      if (r == 0) {
        WaitSeconds(m_, 1.0f);
        done.setVisible(true);
      }
    }
    EnableControls();
    tmrScan_->setEnabled(true);
    stepResult_ = r;
    // kLoadFlows is left out because checkNoLoad has already explained it; a second box would also
    // replace its text in the record.
    if (r != 0 && r != kLoadFlows) showMessage(failure + std::to_string(r));
  });
}

// An offset measured while a current flows takes the current for an offset. Read more than
// once: a gauge that restarts between the question and its answer answers 0 mA once.
int32_t CalControl::checkNoLoad() {
  int32_t milliamps = 0;
  // Stops at the first reading over the limit: 0 and then -2000 leaves -2000, which is reported,
  // while a pack without load is read kNoLoadReadings times. A failed read returns its status at
  // once.
  for (int i = 0; i < kNoLoadReadings && std::abs(milliamps) <= kNoLoadLimitMa; ++i)
    if (int32_t st = ReadCurrent(m_, milliamps)) return st;
  if (std::abs(milliamps) <= kNoLoadLimitMa) return 0;
  showMessage("The gauge measures a current of " + std::to_string(milliamps) +
              " mA. Offsets are calibrated with no load current: please remove the load (at "
              "most " +
              std::to_string(kNoLoadLimitMa) + " mA may flow), then calibrate again.");
  return kLoadFlows;
}

// The first failing check shows its message, and the step calibrates nothing. An entry counts
// only when its whole text is a decimal number.
int32_t CalControl::validateVoltage(bool& voltage, bool& temperature, int32_t& actual) {
  // The order of the checks decides the message: an empty entry, an entry that is no number, the
  // gauge's own reading, and last the limits, which need the parsed number. 2799 and 65000
  // themselves are accepted.
  const std::string entered = txtVoltage_(0).text();
  const auto actualMv = decimalNumber(entered);
  const auto measuredMv = decimalNumber(txtCalMeasVoltage_(0).text());
  using F = VoltageEntryFailure;
  int32_t code = 0;
  if (entered.empty()) {
    showMessage(
        "Actual Battery voltage not entered.  Please enter the voltage you measured in the "
        "Actual column.");
    code = resultOf(F::NotEntered);
  } else if (!actualMv) {
    showMessage("The actual battery voltage \"" + entered +
                "\" is not a number. Please enter it in mV, for example 3810 (2799 to 65000 "
                "mV).  Calibration will be terminated.");
    code = resultOf(F::NotANumber);
  } else if (!measuredMv || *measuredMv < 1000) {
    showMessage(
        "Voltage Measured by device is low or no communications. Please check.  Calibration "
        "will be terminated.");
    code = resultOf(F::GaugeLow);
  } else if (*actualMv < 2799) {
    showMessage(
        "Voltage entered for battery voltage appears low. Please check value entered.  "
        "Calibration will be terminated.");
    code = resultOf(F::Low);
  } else if (*actualMv > 65000) {
    showMessage(
        "Voltage entered for battery voltage appears high. Please check value entered.  "
        "Calibration will be terminated.");
    code = resultOf(F::High);
  }
  if (code) {
    // Clearing both flags also drops a temperature the user asked for, and voltTempStep then skips
    // its check.
    voltage = temperature = false;
  } else {
    // Rounded only after the limits were tested on the entry as typed, so 2798.9 is refused
    // although it would round to 2799.
    actual = static_cast<int32_t>(std::nearbyint(*actualMv));
  }
  return code;
}

// Works like validateVoltage but keeps the decimals. A failure here also cancels a voltage that
// has already passed. 0 and 85 are accepted.
int32_t CalControl::validateTemperature(bool& voltage, bool& temperature, double& actual) {
  const std::string entered = txtActualTemp_(0).text();
  const auto actualC = decimalNumber(entered);
  const auto measuredC = decimalNumber(txtMeasTemp_(0).text());
  using F = TemperatureEntryFailure;
  int32_t code = 0;
  if (entered.empty()) {
    showMessage(
        "Actual Temperature value not entered.  Please enter the temperature you measured in "
        "the Actual column.");
    code = resultOf(F::NotEntered);
  } else if (!actualC) {
    showMessage("The actual temperature \"" + entered +
                "\" is not a number. Please enter it in \u00b0C with a point before the "
                "decimals, for example 25.5 (0 to 85 \u00b0C).  Calibration will be "
                "terminated.");
    code = resultOf(F::NotANumber);
  } else if (!measuredC || *measuredC < 0) {
    showMessage(
        "Temperature measured is low or no communications. Please correct. Calibration will be "
        "terminated.");
    code = resultOf(F::GaugeLow);
  } else if (*actualC > 85) {
    showMessage("Temperature entered is high. Please correct. Calibration will be terminated.");
    code = resultOf(F::High);
  } else if (*actualC < 0) {
    showMessage("Temperature entered is low. Please correct. Calibration will be terminated.");
    code = resultOf(F::Low);
  }
  if (code) {
    voltage = temperature = false;
  } else {
    actual = *actualC;
  }
  return code;
}

// Sets up, validates the checked quantities, calibrates them in one call and closes with
// finishStep. Once CalSetup has succeeded, every path has to reach finishStep, which takes the
// gauge out of calibration mode.
void CalControl::voltTempStep() {
  auto& voltBox = get<ui::CheckBox>("chkVoltageCal");
  if (voltBox.value() != ui::CheckBox::kChecked && chkTemp_(0).value() != ui::CheckBox::kChecked) {
    showMessage(
        "Voltage and Temperature calibration selected but no check boxes checked. There is "
        "nothing to do.");
    return;
  }
  auto& tick = get<ui::Image>("imgCalDoneBox");
  if (CalSetup(&tick) != 0) return;
  bool voltage = voltBox.value() == ui::CheckBox::kChecked;
  bool temperature = chkTemp_(0).value() == ui::CheckBox::kChecked;
  if (voltage) noteActual(host::Quantity::Voltage);
  if (temperature) noteActual(host::Quantity::Temperature);
  int32_t result = 0, actualVoltage = 0;
  double actualTemperature = 0;
  // The flags are passed by reference. A failed voltage clears `temperature`, so the next line
  // cannot overwrite its code; after a good voltage the code is 0 and may be replaced.
  if (voltage) result = validateVoltage(voltage, temperature, actualVoltage);
  if (temperature) result = validateTemperature(voltage, temperature, actualTemperature);

  // clearOpconfigFlag writes to the gauge, so it stands last and runs only when style 2 is about
  // to calibrate a temperature.
  const bool restore = m_.CalStyle == kOpconfigFlagStyle && temperature && clearOpconfigFlag();
  if (voltage || temperature) {
    int32_t r = CalibrateVoltTemp(m_, voltage, temperature, actualVoltage, actualTemperature);
    // The flag is put back even when the calibration failed. Its own failure counts only if the
    // calibration had none: 5 and 1 give 5, 0 and 1 give 1.
    const int32_t r2 = restore ? restoreOpconfigFlag() : 0;
    result = r != 0 ? r : r2;
    if (result != 0) showMessage("Voltage/Temperture Calibration Failed! ");
  }
  finishStep(tick, result);
}

// The done mark is a claim about the gauge: it shows only when the step and the exit from
// calibration mode both succeeded.
void CalControl::finishStep(ui::Image& tick, int32_t result) {
  stepResult_ = result;
  // The mark is not handed to CalCleanup but set below, because it also depends on the exit.
  // GaugeSilent is assigned either way, so an exit that gets its answer clears an earlier silence.
  CalCleanup(nullptr, result);
  const int32_t exit = ExitCalMode(m_);
  m_.GaugeSilent = exit == kLeaveNoAnswer;
  tick.setVisible(result == 0 && exit == 0);
  ShowGaugeState();
}

// True when the flag was set and is to be put back.
bool CalControl::clearOpconfigFlag() {
  gauge::DFBlock row = opconfigRow();
  if (ReadDFRow(m_, row) != 0) {
    showMessage("Can not read Opconfig register! ");
    return false;
  }
  if (!(row.bytes[0] & kOpconfigTempFlag)) return false;
  setOpconfigFlag(row, false);
  // A failed write still leads to true: the gauge may have taken it, so the flag has to be set
  // again afterwards.
  if (WriteDFRow(m_, row) != 0) showMessage("Can not clear Opconfig register flag! ");
  WaitSeconds(m_, 0.2f);
  return true;
}

// The row is read again: the gauge may have changed its other registers meanwhile.
int32_t CalControl::restoreOpconfigFlag() {
  gauge::DFBlock row = opconfigRow();
  int32_t r = ReadDFRow(m_, row);
  if (r == 0) {
    setOpconfigFlag(row, true);
    r = WriteDFRow(m_, row);
  }
  WaitSeconds(m_, 0.2f);
  if (r != 0) showMessage("Can not restore the Opconfig register flag! ");
  return r;
}

void CalControl::packCurrentStep() {
  auto& tick = get<ui::Image>("ImgPackCurrent");
  if (CalSetup(&tick) != 0) return;
  const std::string actual = get<ui::TextBox>("txtActualCurrent").text();
  noteActual(host::Quantity::Current);
  // validateCurrent shows its own message, so the general one is kept for a failed wait or
  // routine.
  int32_t result = validateCurrent(actual);
  if (result == 0) {
    result = WaitForCCABit();
    if (result == 0) result = CalibratePackCurrent(m_, actual);
    if (result != 0) showMessage("Current Calibration failed:  " + std::to_string(result));
  }
  finishStep(tick, result);
}

int32_t CalControl::validateCurrent(const std::string& actual) {
  using F = CurrentEntryFailure;
  const auto actualMa = decimalNumber(actual);
  const auto measuredMa = decimalNumber(get<ui::TextBox>("txtMeasuredCurrent").text());
  const std::string range =
      std::to_string(kMinGainCurrentMa) + " to " + std::to_string(kMaxActualCurrentMa) + " mA";
  if (actual.empty()) {
    showMessage("Actual Current not entered for current calibration. Please enter actual current.");
    return resultOf(F::NotEntered);
  }
  if (!actualMa) {
    showMessage("The actual current \"" + actual +
                "\" is not a number. Please enter it in mA, negative for a discharge, for "
                "example -2000 (" +
                range + ", charge or discharge).  Calibration will be terminated.");
    return resultOf(F::NotANumber);
  }
  if (!measuredMa) {
    showMessage(
        "Measured current reading not valid. Please check communication.  Calibration will be "
        "terminated.");
    return resultOf(F::GaugeUnread);
  }
  // With 4000 and 500 mA as the limits, -4001 and 0 stop here and -499.9 at the next check.
  if (std::fabs(*actualMa) > kMaxActualCurrentMa || *actualMa == 0) {
    showMessage(
        "Actual current entered is out of range. Please check value entered.  Calibration will "
        "be terminated.");
    return resultOf(F::OutOfRange);
  }
  if (std::fabs(*actualMa) < kMinGainCurrentMa) {
    showMessage("Actual current entered is too small to calibrate the gain: at least " +
                std::to_string(kMinGainCurrentMa) +
                " mA must flow, charge or discharge. Please apply a larger current.  "
                "Calibration will be terminated.");
    return resultOf(F::TooSmallForGain);
  }
  if (*measuredMa > -10 && *measuredMa < 10) {
    showMessage(
        "Measured Current is too small. Please check Current.  Calibration will be terminated.");
    return resultOf(F::GaugeTooSmall);
  }
  // Zero is already ruled out on both sides: the entry is at least kMinGainCurrentMa in size and
  // the reading at least 10, so each sign is a real direction.
  if ((*actualMa < 0) != (*measuredMa < 0)) {
    // Either sign is a direction to calibrate in, but both must name the same one.
    showMessage(
        "Actual current and measured current differ in sign. Discharge current is negative, "
        "charge current is positive. Please check value entered.  Calibration will be "
        "terminated.");
    return resultOf(F::SignsDiffer);
  }
  return 0;
}

}  // namespace kv::cal
