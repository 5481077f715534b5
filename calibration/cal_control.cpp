/*
 * Sets up the calibration control and brings it to life at each show. Construction builds the
 * screen, registers the members the host calls by name and connects the handlers. A show then
 * binds the module to the container's host, clock and dialogs, reads the settings, prepares tables
 * and grids, probes the gauge, takes first readings and starts the scan timer. The module m_
 * carries the state shared with the reading routines, so binding has to come before any gauge
 * access.
 */
#include "calibration/cal_control.h"

#include "calibration/acquisition.h"
#include "calibration/cal_mode.h"
#include "calibration/cal_settings.h"
#include "calibration/df_access.h"

namespace kv::cal {

CalControl::CalControl(host::Container& container, CalModule& module)
    : PluginControl("Cal", container), m_(module) {
  buildScreen();
  registerMembers();
  connectSteps();
  connectMeters();
}

// Stops the scan before the members go, so that no tick runs on a half-destroyed control.
CalControl::~CalControl() { tmrScan_->setEnabled(false); }

void CalControl::showMessage(const std::string& text, int32_t style) {
  lastShown_ = text;
  container().dialogs().msgBox(text, style, "kv52r280Cal");
}

void CalControl::registerMembers() {
  auto& d = dispatch();
  d.property("Caption", [] { return host::Value(std::string("Host Calibration")); });
  d.typedProperty<int16_t>(
      "TargetAddress", [this] { return targetAddress_; },
      [this](int16_t v) { targetAddress_ = v; });
  // Without a getter the host can set this and the two below, but not read them back.
  d.typedProperty<int16_t>("OrvelMAC", {}, [this](int16_t v) { orvelMac_ = v; });
  d.typedProperty<std::string>("TargetInfo", {}, [this](std::string v) { targetInfo_ = v; });
  d.typedProperty<std::string>("TargetIniFile", {}, [this](std::string v) {
    targetIniFile_ = v;
    // Kept in the module because StartUpCal() reads the settings again from this path at each
    // show.
    m_.IniFile = v;
    ReadIniSettings(v);
  });
  d.method<>("WaitForCCABit", [this] { return WaitForCCABit(); });
  d.method<bool>("SetUpGGModeGrid", [this](bool& e) { SetUpGGModeGrid(e); });
  d.method<>("AlignTemperatureControls", [this] { AlignTemperatureControls(); });
  d.method<bool>("SetUpDFGrid", [this](bool& e) { SetUpDFGrid(e); });
  d.method<>("SetUpCalModeGrid", [this] { SetUpCalModeGrid(); });
  d.method<int16_t, int16_t, int16_t>(
      "InitGrid", [this](int16_t& t, int16_t& l, int16_t& n) { InitGrid(t, l, n); });
  d.method<int16_t, int16_t>("AddMODBlocktoGrid",
                             [this](int16_t& s, int16_t& i) { return AddMODBlocktoGrid(s, i); });
  d.method<int16_t>("TransferCurrentValuestoGrid",
                    [this](int16_t& i) { TransferCurrentValuestoGrid(i); });
  d.method<ui::Control*>("CalSetup", [this](ui::Control*& c) { return CalSetup(c); });
  d.method<ui::Control*, int32_t>("CalCleanup",
                                  [this](ui::Control*& c, int32_t& r) { return CalCleanup(c, r); });
}

void CalControl::ReadIniSettings(const std::string& path) {
  const CalSettings s = readCalSettings(path);
  m_.CalStyle = s.style;
  m_.CalDebug = s.debug;
  m_.StyleProblem = s.problem;
}

void CalControl::BindHost() {
  m_.gHost = container().Parent();
  m_.clock = &container().clock();
  m_.dialogs = &container().dialogs();
  // Flag and caption are set back together, so the button agrees with the flag at each show.
  m_.ForceCCA = 0;
  get<ui::CommandButton>("Command1").setCaption("Force CCA");
}

void CalControl::onShow() {
  BindHost();
  StartUpCal();
}

void CalControl::StartUpCal() {
  get<ui::Image>("imgCalDoneBox").setVisible(false);
  // Both addresses return to the normal one, replacing a TargetAddress the host set before the
  // show.
  m_.DeviceAddress = gauge::kNormalAddress;
  targetAddress_ = gauge::kNormalAddress;
  InitPages();
  // Has to precede the steps below that use CalStyle and CalDebug, InitModTables() among them.
  ReadIniSettings(m_.IniFile);
  ApplyCalStyle();
  ShowMeterButtons();
  DisableControls();
  InitModTables(m_.tables, m_.CalStyle);
  SetUpDFGrid(false);
  SetUpGGModeGrid(m_.CalDebug == 1);
  placeChart();
  get<ui::CommandButton>("Command1").setVisible(m_.CalDebug == 1);
  // A failed probe is reported but does not end the start-up: the steps below still run and the
  // scan timer still starts.
  if (ProbeDevice(m_) != 0)
    showMessage(
        "Unable to communicate with device.  Please ensure device is connected. "
        "After communications is established, close and restart kvValmo.  Device will auto "
        "detect properly on startup.",
        ui::mb::kOkOnly | ui::mb::kCritical);
  DisableControls();
  auto& stop = get<ui::CheckBox>("chkStopUpdates");
  const int remembered = stop.value();
  // Unchecked only while RefreshCalDF() and ScanTick() run, then put back, so this first pass goes
  // the same way whatever the box held.
  stop.setValue(ui::CheckBox::kUnchecked);
  RefreshCalDF();
  ScanTick();
  stop.setValue(remembered);
  EnableControls();
  ReadGGModeData(m_);
  LeaveCalMode(m_);
  ShowGaugeState();
  // Switched on after the direct reads and LeaveCalMode(), so the start-up's own gauge work is
  // finished first.
  tmrScan_->setEnabled(true);
  EnableControls();
}

}  // namespace kv::cal
