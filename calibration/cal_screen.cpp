// The calibration screen: pages, frames, captions, the style-dependent layout, enabling, the
// Force CCA toggle and the version label.
#include <string>

#include "calibration/cal_control.h"

namespace kv::cal {
namespace {

template <class T>
T& place(T& c, int left, int top, int width, int height) {
  c.move(left, top, width, height);
  return c;
}

// A negative index adds a plain control; any other makes an element of a control array, which is
// looked up later by name and index together.
ui::Label& label(ui::Control& parent, const char* name, int index, const std::string& caption,
                 int left, int top, int width, int height = 255) {
  auto& l = index < 0 ? parent.add<ui::Label>(name) : parent.addElement<ui::Label>(name, index);
  l.setCaption(caption);
  l.setWordWrap(true);
  l.setTransparent(true);
  return place(l, left, top, width, height);
}

ui::CommandButton& button(ui::Control& parent, const char* name, const std::string& caption,
                          int left, int top, int width, int height = 495) {
  auto& b = parent.add<ui::CommandButton>(name);
  b.setCaption(caption);
  return place(b, left, top, width, height);
}

// Hidden at first, since no step is done when the screen is built.
ui::Image& doneMark(ui::Control& parent, const char* name, int left, int top) {
  auto& i = parent.add<ui::Image>(name);
  i.setPicture("done.png");
  i.setVisible(false);
  return place(i, left, top, 480, 480);
}

ui::TextBox& box(ui::Control& parent, const char* name, int index, const std::string& text,
                 int left, int top, bool locked) {
  auto& t = index < 0 ? parent.add<ui::TextBox>(name) : parent.addElement<ui::TextBox>(name, index);
  t.setText(text);
  // Five characters hold a sign and four digits, such as "-2000", or the largest preset voltage,
  // "16000".
  t.setMaxLength(5);
  t.setLocked(locked);
  return place(t, left, top, 975, 315);
}

// "Read meter" right of an Actual row, and the label that names the reading below it; both
// stay hidden until a show finds a meter for the quantity.
void meterControls(ui::Control& parent, const char* button, int left, int top, const char* lbl,
                   int labelLeft, int labelTop, int labelWidth) {
  // The parameter `button` hides the helper of that name in this function, so the command button
  // is added and placed directly.
  auto& b = place(parent.add<ui::CommandButton>(button), left, top, 950, 315);
  b.setCaption("Read meter");
  b.setVisible(false);
  label(parent, lbl, -1, "", labelLeft, labelTop, labelWidth, 420).setVisible(false);
}

}  // namespace

// The order matters: buildChart looks up the "chkStopUpdates" box that buildDisplay adds, so it
// has to come after it.
void CalControl::buildScreen() {
  auto& s = surface();
  s.move(0, 0, 13200, 9800);
  s.setBackColor(ui::color::kButtonFace);
  label(s, "txtVersion", -1, "Version", 120, 120, 3000);
  auto& state = label(s, "lblGaugeState", -1, "", 3300, 60, 9700, 520);
  state.setForeColor(ui::color::kRed);
  state.setFontBold(true);
  state.setVisible(false);
  for (int i = 0; i < 2; ++i) {
    auto& page = s.addElement<ui::PictureBox>("picCalibration", i);
    page.setBorder(false);
    // The pages must be in picCalibration_ before the calls below fetch them by index.
    picCalibration_.add(page);
  }
  buildPageZero(picCalibration_(0));
  // The second page holds just this frame, and InitPages keeps the page hidden.
  auto& packFrame = picCalibration_(1).add<ui::Frame>("frmPackVoltage");
  packFrame.setCaption("Pack Voltage Calibration");
  place(packFrame, 200, 200, 4600, 1500);
  button(packFrame, "btnPackVoltage", "&Calibrate Pack Voltage", 200, 400, 2800);
  buildDisplay();
  buildChart();
  buildWaitingWindow();
}

// Steps 1 and 3 share the left column and step 2 fills the right one. Both columns end at 4350
// (2450 + 1900 and 400 + 3950), which leaves the current frame free to start at 4500.
void CalControl::buildPageZero(ui::PictureBox& page) {
  label(page, "lblNote", -1,
        "Please ensure that scanning/communication is off on all other open windows.", 200, 60,
        9500);

  auto& cc = place(page.add<ui::Frame>("frmCCOffset"), 200, 400, 4600, 1900);
  cc.setCaption("Coulomb Counter Offset Calibration--Step 1");
  auto& ccButton = button(cc, "btnCalCCCounter", "&Calibrate Coulomb Counter", 200, 360, 3000);
  ccButton.setToolTipText("Ensure no load current is flowing.");
  doneMark(cc, "ImageCCOffsetDone", 3600, 360);
  // The lblHelp indexes are keys, not positions: ApplyCalStyle hides 5 and 0 with their steps,
  // while 1 in the voltage frame stays. Renumbering one here means changing it there too.
  label(cc, "lblHelp", 5, "Ensure that no load current is flowing.", 200, 1000, 4200, 600);

  buildVoltTempFrame(page);

  auto& bo = place(page.add<ui::Frame>("frmBoardOffset"), 200, 2450, 4600, 1900);
  bo.setCaption("Board Offset Calibration--Step 3");
  button(bo, "btnBoardOffset", "Calibrate Board Offset", 200, 360, 3000);
  doneMark(bo, "ImgBoardOffset", 3600, 360);
  label(bo, "lblHelp", 0,
        "Ensure that no load current is flowing.  CC Offset is Updated with this command", 200,
        1000, 4200, 600);

  buildCurrentFrame(page);
}

void CalControl::buildVoltTempFrame(ui::PictureBox& page) {
  auto& vt = place(page.add<ui::Frame>("frmVoltTemp"), 4900, 400, 5000, 3950);
  vt.setCaption("Voltage and Temperature Calibration--Step 2");
  auto& go = button(vt, "btnCalibrate", "Calibrate Voltage and Temperature as indicated below", 150,
                    300, 4150, 600);
  go.setToolTipText("Enter measured values and check cal to perform.");
  doneMark(vt, "imgCalDoneBox", 4380, 360);
  label(vt, "lblActual", -1, "Actual", 1800, 1000, 975);
  label(vt, "lblMeasured", -1, "Measured", 2900, 1000, 975);

  auto& volt = vt.add<ui::CheckBox>("chkVoltageCal");
  volt.setCaption("Voltage Cal");
  place(volt, 200, 1300, 1500, 315);
  const char* cellLabels[] = {"", "Cell 1 + 2", "Cell 1 + 2 + 3", "Cell 1 + 2 + 3 + 4"};
  const char* voltages[] = {"4000", "8000", "12000", "16000"};
  // Each row has an editable actual box and a locked measured box, preset to 4000 mV per cell.
  // Rows are 360 apart, so their tops are 1300, 1660, 2020 and 2380, and just the first is
  // visible. The second would overlap the temperature row at 1750, so showing it needs a new
  // layout.
  for (int i = 0; i < 4; ++i) {
    int top = 1300 + 360 * i;
    // The boxes join their arrays first, because the hiding below reaches them through the array
    // index.
    txtVoltage_.add(box(vt, "txtVoltage", i, voltages[i], 1800, top, false));
    txtCalMeasVoltage_.add(box(vt, "txtCalMeasVoltage", i, "", 2900, top, true));
    if (i > 0) {
      label(vt, "lblCell", i, cellLabels[i], 200, top, 1500).setVisible(false);
      txtVoltage_(i).setVisible(false);
      txtCalMeasVoltage_(i).setVisible(false);
    }
  }
  const char* temps[] = {"Temperature", "Ext 1 Temp", "Ext 2 Temp", "Ext 3 Temp", "Ext 4 Temp"};
  // Same pattern as the voltage rows, with tops from 1750 to 3190. The check box, actual box and
  // measured box of a row share one index in the three arrays.
  for (int i = 0; i < 5; ++i) {
    int top = 1750 + 360 * i;
    auto& chk = vt.addElement<ui::CheckBox>("chkTemp", i);
    chk.setCaption(temps[i]);
    place(chk, 200, top, 1500, 315);
    chkTemp_.add(chk);
    txtActualTemp_.add(box(vt, "txtActualTemp", i, "", 1800, top, false));
    txtMeasTemp_.add(box(vt, "txtMeasTemp", i, "", 2900, top, true));
    if (i > 0) {
      chk.setVisible(false);
      txtActualTemp_(i).setVisible(false);
      txtMeasTemp_(i).setVisible(false);
    }
  }
  // The rows below temperature are hidden for every style: the readings' labels take them.
  meterControls(vt, "cmdMeterVoltage", 3950, 1300, "lblMeterVoltage", 200, 2200, 4600);
  meterControls(vt, "cmdMeterTemp", 3950, 1750, "lblMeterTemp", 200, 2700, 4600);
  label(vt, "lblHelp", 1,
        "       Ensure that number of series cells, voltage divider and VOLSEL bit in Pack "
        "Configuration are updated before calibration",
        200, 3300, 4400, 600);
}

void CalControl::buildCurrentFrame(ui::PictureBox& page) {
  auto& cf = place(page.add<ui::Frame>("frmCurrentCal"), 200, 4500, 9600, 3300);
  cf.setCaption("Pack Current Calibration--Step 4");
  button(cf, "btnPackCurrent", "Calibrate Pack Current", 200, 360, 3000);
  doneMark(cf, "ImgPackCurrent", 3600, 360);
  // The indexes of this frame and of the lblCalibration labels in it are repeated in
  // ApplyCalStyle, which hides them one by one.
  auto& inner = place(cf.addElement<ui::Frame>("Frame1", 10), 4400, 250, 5000, 1600);
  label(inner, "lblCalibration", 37, "Actual Current", 150, 300, 1500);
  // The preset is negative because a discharge current is entered with a minus sign.
  box(inner, "txtActualCurrent", -1, "-2000", 1750, 300, false);
  label(inner, "lblCalibration", 40, "mA", 2850, 300, 500);
  label(inner, "lblCalibration", 38, "Measured Current", 150, 800, 1500);
  box(inner, "txtMeasuredCurrent", -1, "", 1750, 800, true);
  label(inner, "lblCalibration", 39, "mA", 2850, 800, 500);
  meterControls(inner, "cmdMeterCurrent", 3450, 300, "lblMeterCurrent", 150, 1150, 4700);
  label(cf, "lblCurrentCal", 4,
        "Apply a discharge load. Discharge current is a negative value.  Charge current is "
        "positive.   A voltage applied between Cell ground and Pack- will force current through "
        "sense resistor.  ",
        200, 1900, 9200, 600);
  auto& force = button(cf, "Command1", "Force CCA", 200, 2600, 1500, 400);
  force.setVisible(false);
  // `force` refers to the control itself and not to a local object, so the handler can use it
  // after this method has returned. A ForceCCA of 1 becomes 0 and any other value becomes 1, and
  // the caption then shows the new state.
  force.Click.connect([this, &force] {
    m_.ForceCCA = m_.ForceCCA == 1 ? 0 : 1;
    force.setCaption("CCA =" + std::to_string(m_.ForceCCA));
  });
}

// The check box, captions and grids are created hidden. They exist from the start so that other
// code can find them by name.
void CalControl::buildDisplay() {
  auto& s = surface();
  auto& stop = s.add<ui::CheckBox>("chkStopUpdates");
  stop.setCaption("Stop Display Updates");
  place(stop, 10000, 200, 2800, 315);
  stop.setVisible(false);
  label(s, "lblCurrentValues", -1, "Current Values", 10000, 500, 2800).setVisible(false);
  label(s, "lblCalDF", -1, "Calibration DataFlash", 10000, 5000, 2800).setVisible(false);
  s.add<ui::FlexGrid>("displaygrid").setVisible(false);
  s.add<ui::FlexGrid>("DFGrid").setVisible(false);
  // The timer runs on the container's clock and calls ScanTick every 2000 ms while it is active.
  tmrScan_ = &s.add<ui::Timer>("tmrScan", container().clock());
  tmrScan_->setInterval(2000);
  tmrScan_->Tick.connect([this] { ScanTick(); });
}

// The live readings over the last 10 minutes, beside the measured-value boxes; paused exactly
// while "Stop Display Updates" is checked, as the boxes are.
void CalControl::buildChart() {
  auto& s = surface();
  chtReadings_ = &s.add<ui::Chart>("chtReadings");
  chtReadings_->addSeries("voltage", "mV", 0);
  chtReadings_->addSeries("temperature", "degC", 1);
  chtReadings_->addSeries("current", "mA", 2);
  chtReadings_->setHistorySeconds(600);
  chtReadings_->setToolTipText("Pack voltage, temperature and current over the last 10 minutes");
  // Fetched by name, so the box must already exist when this runs.
  auto& stop = get<ui::CheckBox>("chkStopUpdates");
  // The paused state is taken from the box's value at each click and not toggled, so the two
  // cannot drift apart.
  stop.Click.connect(
      [this, &stop] { chtReadings_->setPaused(stop.value() == ui::CheckBox::kChecked); });
  auto& save = s.add<ui::CommandButton>("btnExportReadings");
  save.setCaption("Export readings\u2026");
  save.Click.connect([this] { ExportReadings(); });
  // Comes last because placeChart needs the chart pointer and also looks up the export button by
  // name.
  placeChart();
}

// The layout follows CalDebug at the moment of the call, so a later change of the flag takes
// effect here only with another call. The surface grows with the column: the chart ends at 13000
// of 13200 normally, and at 16000 of 16100 beside the grids.
void CalControl::placeChart() {
  const bool gridsShown = m_.CalDebug == 1;  // the debug grids take the column at 10000
  const int left = gridsShown ? 13000 : 10000;
  auto& s = surface();
  s.move(0, 0, gridsShown ? 16100 : 13200, 9800);
  place(*chtReadings_, left, 1000, 3000, 5500);
  place(get<ui::CommandButton>("btnExportReadings"), left, 6600, 3000, 400);
}

// Builds the window without showing it. It has no border or control box, so the shape, as large as
// the form, draws its outline and Cancel is the one button it offers.
void CalControl::buildWaitingWindow() {
  frmCCA_ = std::make_unique<ui::Form>("frmCCA", container().windows());
  auto& f = *frmCCA_;
  f.setBorderStyle(ui::Form::BorderStyle::None);
  f.setStartUpPosition(ui::Form::StartUp::CenterOwner);
  f.setShowInTaskbar(false);
  f.setControlBox(false);
  f.move(0, 0, 6000, 2400);
  auto& shape = place(f.add<ui::Shape>("Shape1"), 0, 0, 6000, 2400);
  shape.setBorderWidth(2);
  auto& text = label(f, "lblCCA", -1, "Waiting for Auto Offset Calibration to Complete", 300, 200,
                     5400, 700);
  text.setAlignment(ui::Alignment::Center);
  text.setFontSize(12);
  place(f.add<ui::ProgressBar>("prgCCA"), 300, 1000, 5400, 350);
  auto& cancel = button(f, "CancelButton", "Cancel", 2250, 1600, 1500, 450);
  // Cancelling closes the window and sets CcaCancel, the flag in the shared state through which
  // other code can learn of it.
  cancel.Click.connect([this] {
    frmCCA_->unload();
    m_.CcaCancel = 1;
  });
  // The handler just hides the form; frmCCA_ keeps the object, so the window does not have to be
  // built again.
  f.Unload.connect([this] { frmCCA_->hide(); });
}

// The settings' problem stays until they name a style; the gauge's state follows it.
void CalControl::ShowGaugeState() {
  // Silence outranks calibration mode: with both set, just the missing answer is reported. The
  // last choice is an empty string and not null, so the test of *gauge below is valid in each
  // case.
  const char* gauge =
      m_.GaugeSilent ? "The gauge does not answer. Please check the connection with the gas gauge."
      : m_.InCalMode == kTrue
          ? "The gauge is in calibration mode: its live values are not read until it leaves it."
          : "";
  std::string text = m_.StyleProblem;
  // The space is added only when a settings problem comes first, so a lone gauge message has no
  // leading blank.
  if (*gauge) text += (text.empty() ? "" : " ") + std::string(gauge);
  auto& state = get<ui::Label>("lblGaugeState");
  state.setCaption(text);
  // With neither message the label is hidden, so it takes no room as an empty red line.
  state.setVisible(!text.empty());
}

// The pages start at 600, just below the state label, which ends at 580, and their width of 9950
// stops short of the column at 10000. The check boxes keep their enabled state, since only the
// buttons are reset here.
void CalControl::InitPages() {
  for (auto* page : picCalibration_) page->move(0, 600, 9950, 9000);
  picCalibration_(0).setVisible(true);
  picCalibration_(1).setVisible(false);
  EnableButtons();
  AlignTemperatureControls();
  setVersionLabel();
}

void CalControl::AlignTemperatureControls() {
  // This is the left edge the boxes were built with, so the call changes something only if a box
  // was moved since.
  for (auto* chk : chkTemp_) chk->setLeft(200);
}

void CalControl::setVersionLabel() {
  get<ui::Label>("txtVersion")
      .setCaption("Version: " + std::to_string(KV_VERSION_MAJOR) + "." +
                  std::to_string(KV_VERSION_MINOR) + ".0." + std::to_string(KV_VERSION_REVISION));
}

// Works in one direction: it hides the current-related steps for a style without them and returns
// at once for a style that has them, without showing anything again.
void CalControl::ApplyCalStyle() {
  if (m_.style().hasCurrentSteps) return;
  const char* hidden[] = {"frmCCOffset",    "btnCalCCCounter",    "ImageCCOffsetDone",
                          "frmBoardOffset", "btnBoardOffset",     "ImgBoardOffset",
                          "frmCurrentCal",  "btnPackCurrent",     "ImgPackCurrent",
                          "Command1",       "txtMeasuredCurrent", "txtActualCurrent"};
  // The result of find is used without a test, so each name listed must match one given in the
  // build methods. Renaming a control there means renaming it here.
  for (const char* name : hidden) surface().find(name)->setVisible(false);
  // These are control array elements and need the index as well. The first entry spells out
  // std::pair so that the list's type can be deduced; the braces after it convert to that type.
  for (auto [name, index] : {std::pair{"lblHelp", 5},
                             {"lblHelp", 0},
                             {"Frame1", 10},
                             {"lblCalibration", 39},
                             {"lblCalibration", 38},
                             {"lblCalibration", 40},
                             {"lblCalibration", 37},
                             {"lblCurrentCal", 4}})
    surface().find(name, index)->setVisible(false);
  // The caption loses its "--Step 2", because the other numbered steps are now hidden.
  get<ui::Frame>("frmVoltTemp").setCaption("Voltage and Temperature Calibration");
}

// Must name the same buttons as DisableButtons, or one of them would stay disabled after a step.
// Hidden buttons are included, which does not make them visible.
void CalControl::EnableButtons() {
  for (const char* b :
       {"btnCalCCCounter", "btnCalibrate", "btnPackVoltage", "btnBoardOffset", "btnPackCurrent"})
    get<ui::CommandButton>(b).setEnabled(true);
  for (auto& e : meterEntries_) e.button->setEnabled(true);
}

void CalControl::DisableButtons() {
  for (const char* b :
       {"btnCalCCCounter", "btnCalibrate", "btnPackVoltage", "btnBoardOffset", "btnPackCurrent"})
    get<ui::CommandButton>(b).setEnabled(false);
  // The meter buttons are switched together with the step buttons, so a meter reading cannot be
  // started from them while the steps are disabled.
  for (auto& e : meterEntries_) e.button->setEnabled(false);
}

void CalControl::EnableCheckBoxes() {
  get<ui::CheckBox>("chkVoltageCal").setEnabled(true);
  // Covers all the temperature boxes, including the hidden rows, so their state is right if a row
  // is shown later.
  for (auto* chk : chkTemp_) chk->setEnabled(true);
}

void CalControl::DisableCheckBoxes() {
  get<ui::CheckBox>("chkVoltageCal").setEnabled(false);
  for (auto* chk : chkTemp_) chk->setEnabled(false);
}

// Counterpart of DisableControls: the two must cover the same groups, so a new group of controls
// has to be added to both.
void CalControl::EnableControls() {
  EnableButtons();
  EnableCheckBoxes();
}

void CalControl::DisableControls() {
  DisableButtons();
  DisableCheckBoxes();
}

}  // namespace kv::cal
