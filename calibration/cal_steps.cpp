// The button handlers of the four calibration steps: validation of the user's entries, the
// frame of each step, and its messages.
#include <cmath>
#include <exception>

#include "calibration/cal_control.h"
#include "calibration/cal_mode.h"
#include "calibration/cal_procedures.h"
#include "calibration/cal_record.h"
#include "calibration/df_access.h"
#include "gauge/df_types.h"
#include "host/operation_recorder.h"

namespace kv::cal {
namespace {

// Style 2 keeps a temperature flag in Opconfig (byte 0 of the registers subclass) that must be
// clear while the temperature is calibrated.
constexpr int16_t kOpconfigFlagStyle = 2;
constexpr uint8_t kOpconfigTempFlag = 0x01;

gauge::DFBlock opconfigRow() { return {gauge::kCalModeRegistersSubclass, 0}; }

void setOpconfigFlag(gauge::DFBlock& row, bool on) {
  const uint8_t b = on ? row.bytes[0] | kOpconfigTempFlag : row.bytes[0] & ~kOpconfigTempFlag;
  row.setBytes(0, {&b, 1});
}

}  // namespace

void CalControl::connectSteps() {
  get<ui::CommandButton>("btnCalCCCounter").Click.connect([this] {
    offsetStep("cal-cc-offset", "ImageCCOffsetDone",
               "CC Offset Calibration failed:  ", [this] { return CalibrateCCOffset(m_); });
  });
  get<ui::CommandButton>("btnBoardOffset").Click.connect([this] {
    offsetStep("cal-board-offset", "ImgBoardOffset",
               "Board Offset Calibration failed:  ", [this] { return CalibrateBoardOffset(m_); });
  });
  get<ui::CommandButton>("btnCalibrate").Click.connect([this] {
    guardedStep("cal-volt-temp", "imgCalDoneBox", [this] { voltTempStep(); });
  });
  get<ui::CommandButton>("btnPackCurrent").Click.connect([this] {
    guardedStep("cal-pack-current", "ImgPackCurrent", [this] { packCurrentStep(); });
  });
}

// One operation owns the bus: a step holds it from its first transfer to its last, and while
// another operation holds it the step touches nothing. A failure escaping a step still gives
// the screen back. The station records the step with the constants before and after it.
void CalControl::guardedStep(const char* operation, const char* tick,
                             const std::function<void()>& step) {
  try {
    host::BusLease lease(m_.gHost, &m_);
    if (!lease.held()) {
      showMessage(
          "Another operation is using the gauge. Please calibrate again when it has ended.");
      return;
    }
    host::RecordedOperation op(m_.gHost, operation);
    lastShown_.clear();
    stepResult_ = 0;
    const Constants before = readConstants(m_);
    step();
    const bool done = get<ui::Image>(tick).visible();
    noteConstants(m_, before, readConstants(m_));
    op.end(done, done ? 0 : (stepResult_ != 0 ? stepResult_ : -1),
           done ? std::string("The step is done: its mark is shown.")
                : (lastShown_.empty() ? std::string("The step did not complete.") : lastShown_));
  } catch (const std::exception& e) {
    EnableControls();
    tmrScan_->setEnabled(true);
    showMessage(std::string("Calibration step failed: ") + e.what());
  }
}

void CalControl::offsetStep(const char* operation, const char* tick, const char* failure,
                            const std::function<int32_t()>& routine) {
  guardedStep(operation, tick, [&] {
    auto& done = get<ui::Image>(tick);
    done.setVisible(false);
    DisableControls();
    tmrScan_->setEnabled(false);
    int32_t r = WaitForCCABit();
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
    if (r != 0) showMessage(failure + std::to_string(r));
  });
}

// The first failing check shows its message, and the step calibrates nothing. Only a finite
// number counts as one ("Err_Rd", "abc", "nan" and "inf" are none); an entry that is none is
// refused as below the range.
int32_t CalControl::validateVoltage(bool& voltage, bool& temperature, int32_t& actual) {
  const std::string entered = txtVoltage_(0).text();
  const auto actualMv = gauge::leadingNumber(entered);
  const auto measuredMv = gauge::leadingNumber(txtCalMeasVoltage_(0).text());
  int32_t code = 0;
  if (entered.empty()) {
    showMessage("Measured Battery voltage not entered.  Please enter measured voltage.");
    code = 9;
  } else if (!measuredMv || *measuredMv < 1000) {
    showMessage(
        "Voltage Measured by device is low or no communications. Please check.  Calibration "
        "will be terminated.");
    code = 10;
  } else if (!actualMv || *actualMv < 2799) {
    showMessage(
        "Voltage entered for battery voltage appears low. Please check value entered.  "
        "Calibration will be terminated.");
    code = 11;
  } else if (*actualMv > 65000) {
    showMessage(
        "Voltage entered for battery voltage appears high. Please check value entered.  "
        "Calibration will be terminated.");
    code = 12;
  }
  if (code) {
    voltage = temperature = false;
  } else {
    actual = static_cast<int32_t>(std::nearbyint(*actualMv));
  }
  return code;
}

int32_t CalControl::validateTemperature(bool& voltage, bool& temperature, double& actual) {
  const std::string entered = txtActualTemp_(0).text();
  const auto actualC = gauge::leadingNumber(entered);
  const auto measuredC = gauge::leadingNumber(txtMeasTemp_(0).text());
  int32_t code = 0;
  if (entered.empty()) {
    showMessage("Measured Temperature value not entered.  Please enter actual temperature.");
    code = 13;
  } else if (!measuredC || *measuredC < 0) {
    showMessage(
        "Temperature measured is low or no communications. Please correct. Calibration will be "
        "terminated.");
    code = 14;
  } else if (actualC && *actualC > 85) {
    showMessage("Temperature entered is high. Please correct. Calibration will be terminated.");
    code = 15;
  } else if (!actualC || *actualC < 0) {
    showMessage("Temperature entered is low. Please correct. Calibration will be terminated.");
    code = 16;
  }
  if (code) {
    voltage = temperature = false;
  } else {
    actual = *actualC;
  }
  return code;
}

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
  if (voltage) host::noteInput(m_.gHost, "actual_voltage_mv", txtVoltage_(0).text());
  if (temperature) host::noteInput(m_.gHost, "actual_temperature_c", txtActualTemp_(0).text());
  int32_t result = 0, actualVoltage = 0;
  double actualTemperature = 0;
  if (voltage) result = validateVoltage(voltage, temperature, actualVoltage);
  if (temperature) result = validateTemperature(voltage, temperature, actualTemperature);

  const bool restore = m_.CalStyle == kOpconfigFlagStyle && temperature && clearOpconfigFlag();
  if (voltage || temperature) {
    int32_t r = CalibrateVoltTemp(m_, voltage, temperature, actualVoltage, actualTemperature);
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
  tick.setVisible(false);
  if (CalSetup(&tick) != 0) return;
  const std::string actual = get<ui::TextBox>("txtActualCurrent").text();
  host::noteInput(m_.gHost, "actual_current_ma", actual);
  const auto actualMa = gauge::leadingNumber(actual);
  const auto measuredMa = gauge::leadingNumber(get<ui::TextBox>("txtMeasuredCurrent").text());
  int32_t result = 0;
  if (actual.empty()) {
    showMessage("Actual Current not entered for current calibration. Please enter actual current.");
    result = 9;
  } else if (!measuredMa) {
    showMessage(
        "Measured current reading not valid. Please check communication.  Calibration will be "
        "terminated.");
    result = 10;
  } else if (!actualMa || *actualMa < -4000 || *actualMa > 4000 || *actualMa == 0) {
    showMessage(
        "Actual current entered is out of range. Please check value entered.  Calibration will "
        "be terminated.");
    result = 11;
  } else if (*measuredMa > -10 && *measuredMa < 10) {
    showMessage(
        "Measured Current is too small. Please check Current.  Calibration will be terminated.");
    result = 12;
  } else if ((*actualMa < 0) != (*measuredMa < 0)) {
    // Either sign is a direction to calibrate in, but both must name the same one.
    showMessage(
        "Actual current and measured current differ in sign. Discharge current is negative, "
        "charge current is positive. Please check value entered.  Calibration will be "
        "terminated.");
    result = 13;
  } else {
    result = WaitForCCABit();
    if (result == 0) result = CalibratePackCurrent(m_, actual);
    if (result != 0) showMessage("Current Calibration failed:  " + std::to_string(result));
  }
  finishStep(tick, result);
}

}  // namespace kv::cal
