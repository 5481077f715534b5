// The frame of every calibration step: set-up and clean-up around it, and the wait for the
// gauge's automatic offset calibration with its waiting window.
#include "calibration/acquisition.h"
#include "calibration/cal_control.h"
#include "calibration/cal_mode.h"
#include "calibration/df_access.h"

namespace kv::cal {
namespace {

constexpr int16_t kCcaBit = gauge::status::kCcaBusy;
constexpr float kCcaTimeoutSeconds = 20;
const char* const kEnteringReadError =
    "Error reading GG Mode data from pack when entering calibration.";

}  // namespace

// Stops the scan, takes the gauge out of calibration mode and fills the grid from fresh reads. On
// success the inputs stay disabled and the scan stays stopped, so CalCleanup has to follow; a
// failure after that point gives both back and returns the failing status.
int32_t CalControl::CalSetup(ui::Control* checkBox) {
  if (checkBox) checkBox->setVisible(false);
  DisableControls();
  tmrScan_->setEnabled(false);
  // A failed set-up gives the screen back: inputs enabled, the scan running again.
  auto fail = [this](int32_t r) {
    EnableControls();
    tmrScan_->setEnabled(true);
    return r;
  };
  // A failure here is only reported. The same read below, made once the gauge has left calibration
  // mode, decides whether set-up fails.
  if (ReadGGModeData(m_) != 0) showMessage(kEnteringReadError);
  if (int32_t r = LeaveCalMode(m_)) {
    showMessage("Error setting to GG Mode.");
    return fail(r);
  }
  Pause(m_, 100);
  if (int32_t r = ReadCalRows(m_)) {
    showMessage("Error reading DF Cal values.");
    return fail(r);
  }
  if (int32_t r = ReadGGModeData(m_)) {
    showMessage(kEnteringReadError);
    return fail(r);
  }
  for (int16_t b = 0; b <= 2; ++b) TransferCurrentValuestoGrid(b);
  return 0;
}

// result is the step's own status: the control is shown again only for 0, while inputs and scan
// come back whatever it is.
int32_t CalControl::CalCleanup(ui::Control* checkBox, int32_t result) {
  if (result == 0) WaitSeconds(m_, 1.0f);
  if (checkBox) checkBox->setVisible(result == 0);
  EnableControls();
  if (ReadCalRows(m_) != 0) {
    tmrScan_->setEnabled(true);
    showMessage(kEnteringReadError);
    return 0;
  }
  int32_t r = ReadGGModeData(m_);
  if (r != 0) {
    showMessage(kEnteringReadError);
  } else {
    for (int16_t b = 0; b <= 2; ++b) TransferCurrentValuestoGrid(b);
  }
  ShowMeasuredValues();
  tmrScan_->setEnabled(true);
  return r;
}

// TestControlStatus replaces mask with mask AND status, so it equals kCcaBit only while the gauge
// reports the bit. ForceCCA at 1 puts the bit back and so starts the wait regardless.
int32_t CalControl::WaitForCCABit() {
  int16_t mask = kCcaBit;
  if (int32_t st = TestControlStatus(m_, mask)) return st;
  if (m_.ForceCCA == 1) mask = kCcaBit;
  return mask == kCcaBit ? CCATest() : 0;
}

// Polls about every 0.1 s until the bit clears (returns 0), a status read fails (returns its
// status), or CcaCancel becomes 1 or 20 seconds pass (both kCcaNotFinished). The form is unloaded
// after each of these.
int32_t CalControl::CCATest() {
  m_.CcaCancel = 0;
  ui::Form& f = *frmCCA_;
  f.show();
  int32_t result = 0;
  int16_t mask = kCcaBit;
  if (int32_t st = TestControlStatus(m_, mask)) {
    result = st;
  } else {
    if (m_.ForceCCA == 1) mask = kCcaBit;
    if (mask == kCcaBit) {
      f.setVisible(true);
      auto& bar = f.get<ui::ProgressBar>("prgCCA");
      bar.setMin(0);
      bar.setMax(static_cast<int>(kCcaTimeoutSeconds));
      const float start = StartTimer(m_);
      int shown = static_cast<int>(ElapsedSeconds(m_, start));
      for (;;) {
        float t = ElapsedSeconds(m_, start);
        // The bar moves only when the whole second changes, not at each poll.
        if (static_cast<int>(t) != shown) {
          shown = static_cast<int>(t);
          bar.setValue(std::min(shown, bar.max()));
        }
        WaitSeconds(m_, 0.1f);
        if (int32_t st = TestControlStatus(m_, mask)) {
          result = st;
          break;
        }
        if (m_.CcaCancel == 1) {
          result = kCcaNotFinished;
          break;
        }
        if (m_.ForceCCA == 1) mask = kCcaBit;
        if (t >= kCcaTimeoutSeconds) {
          result = kCcaNotFinished;
          break;
        }
        if (mask != kCcaBit) break;
      }
    }
  }
  f.unload();
  return result;
}

}  // namespace kv::cal
