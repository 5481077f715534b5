// The calibration screen driven as a user drives it, against the simulated gauge on the
// virtual clock.
#include "calibration/cal_control.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::cal {
namespace {

// Drives the calibration screen by clicks, properties and direct calls, then checks control texts,
// chart points, boxes and files. The control runs in a container whose device is a simulated gauge
// and whose clock is virtual, so waits and scan ticks pass in simulated time. A fixture builds
// container, gauge, settings file and control anew, and a test may repeat this with another style
// or debug setting before it shows the screen. Boxes and file choices go through scripted dialogs:
// answers are queued before the click that needs them, and the boxes shown are taken afterwards.
class Bench : public host::Container {
 public:
  explicit Bench(host::HostDevice* device) : device_(device) {}
  host::HostDevice* Parent() override { return device_; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return window_; }

  VirtualClock clock_{10 * 3600};
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  // Members are initialised in the order they are declared, so windows_ has to stand above this
  // line, which already calls it.
  ui::Hwnd window_ = windows_.create("HostTab");
  // Not owned. It starts as null because the gauge can be created only once the clock above
  // exists; make() fills it in before it builds the control.
  host::HostDevice* device_;
};

class Screen : public ::testing::Test {
 protected:
  // SetUp() has already called this with the defaults. A test that needs another style or the
  // debug grids calls it again before show() and gets a new bench, gauge, module state and
  // control.
  void make(int style = 6, int debug = 0) {
    auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/kv550_1_10.encr");
    ASSERT_TRUE(r.ok);
    sim::SimConfig config;
    config.style = style;
    // The old control goes first because it was built on references to the bench and the module,
    // both of which are replaced below.
    control.reset();
    bench = std::make_unique<Bench>(nullptr);
    gauge = sim::SimGauge::create(bench->clock_, r.model, config);
    bench->device_ = gauge.get();
    // The readings the tests expect until they set others: 3850 mV, 24.3 degC and -750 mA.
    gauge->setTruth({3850, 24.3, -750});
    ini = dir.file("target.ini");
    ASSERT_FALSE(
        fs::writeFileAtomic(ini, "[SoftwareCalibration]\nCalStyle=" + std::to_string(style) +
                                     "\nCalDebug=" + std::to_string(debug) + "\n"));
    // Assigned in place, so the reference the control takes on the next line stays bound to this
    // member and a test can look at what the control wrote there.
    module = CalModule{};
    control = std::make_unique<CalControl>(*bench, module);
    // Setting this property reads the file at once, so CalStyle and CalDebug are in force before
    // show(). It therefore has to follow the writing of the file.
    ASSERT_EQ(control->setProperty("TargetIniFile", host::Value(ini)), 0);
  }
  void SetUp() override { make(); }
  void TearDown() override { control.reset(); }

  // The index picks one element of a control array, such as txtMeasTemp 0; -1 is for a control
  // that stands alone.
  template <class T>
  T& c(const char* name, int index = -1) {
    return control->surface().get<T>(name, index);
  }
  std::string text(const char* name, int index = -1) { return c<ui::TextBox>(name, index).text(); }
  // Taking the boxes also empties the list, so a second call reports just what was shown since the
  // first.
  std::vector<ui::ScriptedDialogs::Shown> boxes() { return bench->dialogs_.takeShown(); }

  // Destruction runs from the bottom up: the control goes before the module and the gauge, the
  // gauge before the bench whose clock it was created with, and the directory last.
  fs::TempDir dir;
  std::string ini;
  std::unique_ptr<Bench> bench;
  std::unique_ptr<sim::SimGauge> gauge;
  CalModule module;
  std::unique_ptr<CalControl> control;
};

// The first values are there without the clock being run, so they come from show() itself. The
// second set has to come from the scan, whose interval of two seconds fits twice into the 4000 ms.
TEST_F(Screen, ShowFillsTheMeasuredValuesAndTheScanFollowsTheTruth) {
  control->show();
  EXPECT_EQ(text("txtCalMeasVoltage", 0), "3850");
  EXPECT_EQ(text("txtMeasTemp", 0), "24.3");
  EXPECT_EQ(text("txtMeasuredCurrent"), "-750");
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(control->tmrScan().enabled());
  EXPECT_TRUE(c<ui::CommandButton>("btnCalibrate").enabled());

  gauge->setTruth({3901, 26.0, -1200});
  bench->clock_.runFor(4000);
  EXPECT_EQ(text("txtCalMeasVoltage", 0), "3901");
  EXPECT_EQ(text("txtMeasTemp", 0), "26.0");
  EXPECT_EQ(text("txtMeasuredCurrent"), "-1200");
}

// Debug is on because the test needs both the check box and the grid. Six seconds would hold three
// ticks, yet the text box and the grid's cell voltage, row 2 column 1, both keep 3850 instead of
// 3999.
TEST_F(Screen, StopDisplayUpdatesFreezesTheValues) {
  make(6, 1);
  control->show();
  ASSERT_TRUE(c<ui::CheckBox>("chkStopUpdates").visible());
  c<ui::CheckBox>("chkStopUpdates").userClick();
  gauge->setTruth({3999, 30, 0});
  bench->clock_.runFor(6000);
  EXPECT_EQ(text("txtCalMeasVoltage", 0), "3850");
  EXPECT_EQ(c<ui::FlexGrid>("displaygrid").textMatrix(2, 1), "3850");
}

TEST_F(Screen, PropertiesBeforeAndAfterShow) {
  EXPECT_EQ(module.CalStyle, 6) << "TargetIniFile is read at once";
  host::Value v;
  // This value does not survive show(): the property then reads 170, which is 0xAA, the address
  // this file also uses to write to the gauge directly.
  control->setProperty("TargetAddress", host::Value(int16_t{99}));
  control->show();
  control->getProperty("TargetAddress", v);
  EXPECT_EQ(std::get<int16_t>(v), 170);
  control->getProperty("Caption", v);
  EXPECT_EQ(std::get<std::string>(v), "Host Calibration");
  EXPECT_EQ(c<ui::Label>("txtVersion").caption(), "Version: 1.0.0.3");
}

TEST_F(Screen, DebugModeShowsBothGridsWithTheTables) {
  make(6, 1);
  control->show();
  auto& g = c<ui::FlexGrid>("displaygrid");
  EXPECT_TRUE(g.visible());
  EXPECT_TRUE(c<ui::FlexGrid>("DFGrid").visible());
  EXPECT_TRUE(c<ui::Label>("lblCalDF").visible());
  // Each block is a heading row followed by its parameter rows, so the values sit in rows 2, 4, 6
  // and 8 and the heading rows between them carry just a name.
  const char* col0[] = {"Parameter", "Voltages", "Cell Voltage 1", "Temperatures", "Temperature",
                        "Current",   "Current",  "Flags",          "Flags"};
  for (int r = 0; r < 9; ++r) EXPECT_EQ(g.textMatrix(r, 0), col0[r]) << r;
  EXPECT_EQ(g.textMatrix(0, 1), "Value") << "the header keeps its text";
  EXPECT_EQ(g.textMatrix(4, 1), "24.3");
  auto& df = c<ui::FlexGrid>("DFGrid");
  EXPECT_EQ(df.textMatrix(1, 0), "Calibration");
  EXPECT_EQ(df.textMatrix(2, 0), "CC Sense Res Gain");
  EXPECT_EQ(df.rows(), 17);
  EXPECT_TRUE(c<ui::CommandButton>("Command1").visible());
}

// Each case names the bytes to place in the gauge and the cells they must give. The bytes FF C8 at
// offset 8 read as a signed word, high byte first: 0xFFC8 is 65480, less 65536 gives -56. The
// single byte FE gives -2 in the same way. Cells without a poke show what the gauge was created
// with, and "n/a" marks a constant the style does not keep.
TEST_F(Screen, TheDataFlashGridShowsTheConstantsWhereTheStyleKeepsThem) {
  struct {
    int style;
    std::vector<std::pair<int, std::vector<uint8_t>>> poke104, poke105;
    std::vector<std::pair<const char*, const char*>> cells;
  } cases[] = {
      {6,
       {{8, {0xFF, 0xC8}}, {10, {0x14}}, {12, {0xFE}}},
       {},
       {{"CC Sense Res Gain", "0.961"},
        {"Coulomb Cnt Delta", "1146755.875"},
        {"Scale Cell 0", "20451"},
        {"Scale Cell 1", "n/a"},
        {"AFE Pack Gain", "n/a"},
        {"Coulomb Cnt Offset", "-56"},
        {"Board Offset", "20"},
        {"Int Temp Offset", "-2"},
        {"Ext 1 Temp Offset", "n/a"}}},
      {0,
       {},
       {{0, {0x80, 0x66, 0x66, 0x66}}},
       {{"CC Sense Res Gain", "0.900"},
        {"Coulomb Cnt Delta", "0.961"},
        {"Scale Cell 0", "n/a"},
        {"Coulomb Cnt Offset", "-27381"},
        {"Board Offset", "n/a"},
        {"Int Temp Offset", "31"}}},
  };
  for (auto& k : cases) {
    make(k.style, 1);
    // The pokes have to come after make(), which creates a new gauge, and before show(), which
    // fills the grid.
    for (auto& [at, bytes] : k.poke104) ASSERT_TRUE(gauge->poke(104, at, bytes));
    for (auto& [at, bytes] : k.poke105) ASSERT_TRUE(gauge->poke(105, at, bytes));
    control->show();
    auto& df = c<ui::FlexGrid>("DFGrid");
    for (auto [name, value] : k.cells) {
      // Rows 0 and 1 are the header and the block heading, so the search starts below them. A
      // missing name runs to rows(), and the assertion stops the test before a cell past the end
      // is read.
      int row = 2;
      while (row < df.rows() && df.textMatrix(row, 0) != name) ++row;
      ASSERT_LT(row, df.rows()) << name;
      EXPECT_EQ(df.textMatrix(row, 1), value) << "style " << k.style << ": " << name;
    }
  }
}

TEST_F(Screen, StyleFourHidesThreeStepsAndRenamesTheVoltageFrame) {
  make(4);
  control->show();
  // The frames exist in this style too and are merely hidden, which is why find() can be followed
  // without a null check.
  for (const char* f : {"frmCCOffset", "frmBoardOffset", "frmCurrentCal"})
    EXPECT_FALSE(control->surface().find(f)->visible()) << f;
  EXPECT_EQ(c<ui::Frame>("frmVoltTemp").caption(), "Voltage and Temperature Calibration");
}

// The caption doubles as the state display: after the first click it shows the value just set, 1
// and then 0.
TEST_F(Screen, ForceCcaToggles) {
  make(6, 1);
  control->show();
  auto& b = c<ui::CommandButton>("Command1");
  EXPECT_EQ(b.caption(), "Force CCA");
  b.userClick();
  EXPECT_EQ(b.caption(), "CCA =1");
  b.userClick();
  EXPECT_EQ(b.caption(), "CCA =0");
}

// The gauge is silenced before show(), so the start-up itself meets the failure. It must end in a
// single box, with the buttons enabled and the scan running, so that the user is not locked out.
TEST_F(Screen, NoDeviceGivesOneMessageAndAWorkingScreen) {
  gauge->nackAll();
  control->show();
  auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            "Unable to communicate with device.  Please ensure device is connected. After "
            "communications is established, close and restart kvValmo.  Device will auto detect "
            "properly on startup.");
  EXPECT_EQ(shown[0].style, ui::mb::kCritical);
  EXPECT_TRUE(c<ui::CommandButton>("btnCalCCCounter").enabled());
  EXPECT_TRUE(control->tmrScan().enabled());
  // Empties the log of what show() sent, so the loop below sees just the traffic of the two
  // seconds that follow.
  gauge->takeLog();
  bench->clock_.runFor(2000);
  for (const auto& t : gauge->takeLog()) EXPECT_NE(t.command, 0x79) << "ticks skip their reads";
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Screen, AGaugeThatStopsAnsweringShowsNoReadingAndTheScreenSaysSo) {
  make(6, 1);
  control->show();
  ASSERT_EQ(text("txtCalMeasVoltage", 0), "3850");
  auto& state = c<ui::Label>("lblGaugeState");
  EXPECT_FALSE(state.visible());

  gauge->nackAll();
  // One scan interval of two seconds and half a second to spare, enough for a tick to meet the
  // silence. The same margin is used for the recovery, which needs no click.
  bench->clock_.runFor(2500);
  for (auto [box, index] :
       {std::pair{"txtCalMeasVoltage", 0}, {"txtMeasTemp", 0}, {"txtMeasuredCurrent", -1}})
    EXPECT_EQ(text(box, index), "Err_Rd") << box;
  EXPECT_EQ(c<ui::FlexGrid>("displaygrid").textMatrix(2, 1), "") << "no stale value in the grid";
  EXPECT_TRUE(state.visible());
  EXPECT_NE(state.caption().find("does not answer"), std::string::npos) << state.caption();
  EXPECT_TRUE(boxes().empty()) << "no box on every tick";

  gauge->clearFaults();
  bench->clock_.runFor(2500);
  EXPECT_EQ(text("txtCalMeasVoltage", 0), "3850");
  EXPECT_FALSE(state.visible());
}

TEST_F(Screen, AGaugeInCalibrationModeIsTakenOutAtStartUp) {
  for (int w : {0x0013, 0x002D, 0x0081}) {
    // Words go over the bus low byte first, so 0x002D is sent as 2D 00.
    std::array<uint8_t, 2> b{uint8_t(w & 0xFF), uint8_t(w >> 8)};
    gauge->I2CWriteBlock(0, 2, b, 0xAA);
  }
  // Without this precondition the test would also pass on a gauge that had not entered calibration
  // mode at all.
  ASSERT_EQ(gauge->mode(), sim::Mode::Calibration);
  control->show();
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
}

// Debug is on so that Command1, which forces the wait, is visible, and the screen is shown before
// each wait.
class CcaWait : public Screen {
 protected:
  void SetUp() override {
    make(6, 1);
    control->show();
  }
};

// With the bit clear the first status read leaves a mask of 0, and WaitForCCABit() returns before
// CCATest() could load the window.
TEST_F(CcaWait, ReturnsAtOnceWhenTheBitIsClear) {
  EXPECT_EQ(control->WaitForCCABit(), 0);
  EXPECT_FALSE(control->frmCCA().loaded());
}

TEST_F(CcaWait, WaitsInItsWindowUntilTheBitClears) {
  gauge->startCca(5000);
  int64_t t0 = bench->clock_.monotonicMs();
  bool shownWhileWaiting = false;
  // WaitForCCABit() blocks until it is done, so the window can be seen only from a timer that
  // fires inside its waits. The |= keeps a single sighting.
  ClockTimer look(bench->clock_, [&] { shownWhileWaiting |= control->frmCCA().visible(); });
  look.setInterval(1000);
  look.setEnabled(true);
  EXPECT_EQ(control->WaitForCCABit(), 0);
  look.setEnabled(false);
  EXPECT_GE(bench->clock_.monotonicMs() - t0, 5000);
  // The upper bound leaves room for the last round: each poll costs a wait of 0.1 s and a status
  // read of about the same length.
  EXPECT_LT(bench->clock_.monotonicMs() - t0, 7000);
  EXPECT_FALSE(control->frmCCA().visible());
  EXPECT_TRUE(shownWhileWaiting) << "the waiting window is up while the bit is set";
}

TEST_F(CcaWait, CancelReturnsOneAndTheNextWaitIsNormal) {
  gauge->startCca(60000);
  int ticks = 0;
  auto& cancel = control->frmCCA().get<ui::CommandButton>("CancelButton");
  ClockTimer press(bench->clock_, [&] {
    // The timer keeps firing every 1.5 s while the wait runs; the count makes sure that Cancel is
    // pressed once.
    if (++ticks == 1) cancel.userClick();
  });
  press.setInterval(1500);
  press.setEnabled(true);
  EXPECT_EQ(control->WaitForCCABit(), 1);
  press.setEnabled(false);
  // The shorter run replaces what was left of the 60 s, so this wait can end by the bit clearing.
  // It returns 0 only because CCATest() resets CcaCancel on entry.
  gauge->startCca(2000);
  EXPECT_EQ(control->WaitForCCABit(), 0) << "the next wait starts uncancelled";
}

TEST_F(CcaWait, TimesOutAfterTwentySecondsAlsoAcrossMidnight) {
  // 86395 is five seconds before midnight, so the 20 s limit falls 15 s into the next day. A plain
  // difference of times of day would turn negative there, 0 - 86395 at midnight, and the limit
  // would not be reached. The test measures with the monotonic clock, which the change of time of
  // day does not disturb.
  for (double startAt : {12 * 3600.0, 86395.0}) {
    bench->clock_.setTimeOfDay(startAt);
    gauge->startCca(120000);
    int64_t t0 = bench->clock_.monotonicMs();
    EXPECT_EQ(control->WaitForCCABit(), 1);
    int64_t waited = bench->clock_.monotonicMs() - t0;
    EXPECT_GE(waited, 20000) << startAt;
    EXPECT_LT(waited, 23000) << startAt;
  }
}

// No calibration is started here, so the status bit is clear. The forced flag puts the mask back
// in each round, and the wait ends at its time limit with 1.
TEST_F(CcaWait, ForceCcaAlwaysWaits) {
  c<ui::CommandButton>("Command1").userClick();
  int64_t t0 = bench->clock_.monotonicMs();
  EXPECT_EQ(control->WaitForCCABit(), 1);
  EXPECT_GE(bench->clock_.monotonicMs() - t0, 20000);
}

TEST_F(Screen, ASetUpThatFailsGivesTheScreenBack) {
  control->show();
  // Refusing this one command lets the set-up get past leaving calibration mode and fail at
  // reading the rows, after the controls and the scan have been switched off. The test then checks
  // that both are back on.
  gauge->nackCommand(0x40);
  auto& tick = c<ui::Image>("imgCalDoneBox");
  EXPECT_NE(control->CalSetup(&tick), 0);
  auto shown = boxes();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, "Error reading DF Cal values.");
  EXPECT_TRUE(c<ui::CommandButton>("btnCalibrate").enabled());
  EXPECT_TRUE(control->tmrScan().enabled());
}

// CalCleanup() gets the step's result as an argument. With 0 it waits a second and shows the mark;
// with 5 the mark stays hidden. The set-up before each call is what disables the buttons and stops
// the scan.
TEST_F(Screen, CleanupShowsTheDoneMarkOnlyForSuccessAfterASecond) {
  control->show();
  auto& tick = c<ui::Image>("imgCalDoneBox");
  ASSERT_EQ(control->CalSetup(&tick), 0);
  EXPECT_FALSE(control->tmrScan().enabled());
  EXPECT_FALSE(c<ui::CommandButton>("btnCalibrate").enabled());
  int64_t t0 = bench->clock_.monotonicMs();
  EXPECT_EQ(control->CalCleanup(&tick, 0), 0);
  EXPECT_GE(bench->clock_.monotonicMs() - t0, 1000);
  EXPECT_TRUE(tick.visible());
  EXPECT_TRUE(control->tmrScan().enabled());
  control->CalSetup(&tick);
  control->CalCleanup(&tick, 5);
  EXPECT_FALSE(tick.visible());
}

// ---- The readings chart beside the measured values.

class Readings : public Screen {
 protected:
  ui::Chart& chart() { return control->chtReadings(); }
  // An unknown name fails the test but still has to return a reference, so the first series stands
  // in for it.
  const ui::ChartSeries& series(const char* name) {
    int i = chart().seriesIndex(name);
    EXPECT_GE(i, 0) << name;
    return chart().series().at(static_cast<size_t>(i < 0 ? 0 : i));
  }
  // The same scale as the time of a chart point: seconds of the monotonic clock.
  double now() { return static_cast<double>(bench->clock_.monotonicMs()) / 1000.0; }
};

TEST_F(Readings, EachScanTickAddsTheTruthOnThreeAxes) {
  control->show();
  bench->clock_.runFor(10000);
  ASSERT_EQ(chart().series().size(), 3u);
  const struct {
    const char* name;
    const char* unit;
    int axis;
    double value;
  } expected[] = {
      {"voltage", "mV", 0, 3850}, {"temperature", "degC", 1, 24.3}, {"current", "mA", 2, -750}};
  for (const auto& e : expected) {
    const auto& s = series(e.name);
    EXPECT_EQ(s.unit, e.unit) << e.name;
    EXPECT_EQ(s.axis, e.axis) << e.name;
    // Ten seconds hold five ticks of two seconds, and show() adds one of its own.
    ASSERT_EQ(s.points.size(), 6u) << e.name << ": the show's tick and one every 2 s";
    for (const auto& p : s.points) EXPECT_DOUBLE_EQ(p.v, e.value) << e.name;
    for (size_t i = 1; i < s.points.size(); ++i) EXPECT_GT(s.points[i].t, s.points[i - 1].t);
    EXPECT_LE(s.points.back().t, now());
    EXPECT_GT(s.points.back().t, now() - 2.0);
  }
  EXPECT_DOUBLE_EQ(chart().historySeconds(), 600);

  gauge->setTruth({3901, 26.0, -1200});
  bench->clock_.runFor(2000);
  EXPECT_DOUBLE_EQ(series("voltage").points.back().v, 3901);
  EXPECT_DOUBLE_EQ(series("temperature").points.back().v, 26.0);
  EXPECT_DOUBLE_EQ(series("current").points.back().v, -1200);
}

// Eleven minutes give about 331 points, of which the chart keeps 600 s. At 2 s apart that is 300
// intervals, so 301 points when one lies exactly on the edge and 300 when it has just dropped out.
// The oldest point must therefore be more than 598 s and at most 600 s older than the newest.
TEST_F(Readings, KeepsTheLastTenMinutes) {
  control->show();
  bench->clock_.runFor(11 * 60 * 1000);
  for (const char* name : {"voltage", "temperature", "current"}) {
    const auto& s = series(name);
    ASSERT_FALSE(s.points.empty());
    EXPECT_GE(s.points.front().t, s.points.back().t - 600) << name;
    EXPECT_LT(s.points.front().t, s.points.back().t - 598) << name << ": all of the 600 s stay";
    EXPECT_GE(s.points.size(), 300u) << name;
    EXPECT_LE(s.points.size(), 301u) << name;
  }
}

TEST_F(Readings, AValueTheTickCouldNotReadAddsNoPoint) {
  control->show();
  // The command depends on the style, so it is taken from the module's table. Just the temperature
  // fails: it keeps the one point from show(), while the other two series go on to three.
  gauge->nackCommand(module.style().temperatureCommand);
  bench->clock_.runFor(4000);
  ASSERT_EQ(text("txtMeasTemp", 0), "Err_Rd");
  EXPECT_EQ(series("temperature").points.size(), 1u) << "only the show's tick";
  EXPECT_EQ(series("voltage").points.size(), 3u);
  EXPECT_EQ(series("current").points.size(), 3u);

  // Lifts the refusal of the single command before the whole gauge is silenced; the counts must
  // then stay where they are.
  gauge->clearFaults();
  gauge->nackAll();
  bench->clock_.runFor(4000);
  ASSERT_EQ(text("txtCalMeasVoltage", 0), "Err_Rd");
  EXPECT_EQ(series("voltage").points.size(), 3u) << "a silent gauge adds nothing";
  EXPECT_EQ(series("current").points.size(), 3u);
}

TEST_F(Readings, StopDisplayUpdatesPausesTheChart) {
  make(6, 1);
  control->show();
  auto& stop = c<ui::CheckBox>("chkStopUpdates");
  EXPECT_FALSE(chart().paused());
  stop.userClick();
  EXPECT_TRUE(chart().paused());
  // Count and last time are both kept, so a point that replaced another would be noticed as well
  // as one that was added.
  const size_t before = series("voltage").points.size();
  const double last = series("voltage").points.back().t;
  gauge->setTruth({3999, 30, 0});
  bench->clock_.runFor(10000);
  for (const char* name : {"voltage", "temperature", "current"}) {
    EXPECT_EQ(series(name).points.size(), before) << name;
    EXPECT_DOUBLE_EQ(series(name).points.back().t, last) << name;
  }
  stop.userClick();
  EXPECT_FALSE(chart().paused());
  bench->clock_.runFor(2000);
  // Exactly one more point: the five ticks that fell in the pause are not made up for afterwards.
  EXPECT_EQ(series("voltage").points.size(), before + 1);
  EXPECT_DOUBLE_EQ(series("voltage").points.back().v, 3999);
}

TEST_F(Readings, TheChartAndItsButtonOverlapNoVisibleControl) {
  // Turns a position inside a container into one on the surface by adding the offsets of its
  // parents. The loop stops before the surface, which has no parent. The result is left, top,
  // right, bottom.
  auto outer = [](const ui::Control& c) {
    int x = c.left(), y = c.top();
    for (const ui::Control* p = c.parent(); p && p->parent(); p = p->parent()) {
      x += p->left();
      y += p->top();
    }
    return std::array<int, 4>{x, y, x + c.width(), y + c.height()};
  };
  // The chart has two places, beside the voltage frame or right of the debug grids, and both are
  // checked.
  for (int debug : {0, 1}) {
    make(6, debug);
    control->show();
    auto& s = control->surface();
    for (const char* placed : {"chtReadings", "btnExportReadings"}) {
      const auto a = outer(*s.find(placed));
      EXPECT_LE(a[2], s.width()) << placed << " debug " << debug;
      EXPECT_LE(a[3], s.height()) << placed << " debug " << debug;
      // A std::function because the lambda calls itself for pages. A page's own rectangle would
      // cover everything on it, so its children are compared instead; other containers count as
      // one block.
      std::function<void(const ui::Control&)> visit = [&](const ui::Control& c) {
        for (const auto& child : c.children()) {
          if (!child->visible() || child->kind() == ui::Kind::Timer) continue;
          const std::string name = child->name();
          if (name == placed) continue;
          if (child->kind() == ui::Kind::PictureBox) {  // a page: its controls are what show
            visit(*child);
            continue;
          }
          const auto b = outer(*child);
          // The comparisons are strict, so controls that share an edge do not overlap: a right
          // edge of 100 beside a left edge of 100 passes.
          EXPECT_FALSE(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3])
              << placed << " overlaps " << child->path() << " debug " << debug;
        }
      };
      visit(s);
    }
    EXPECT_EQ(c<ui::CommandButton>("btnExportReadings").caption(), "Export readings\u2026");
  }
}

// Starts with three points per series: the one from show() and two ticks within the 4000 ms.
class ExportReadings : public Readings {
 protected:
  void SetUp() override {
    make();
    control->show();
    bench->clock_.runFor(4000);
  }
  void click() { ASSERT_TRUE(c<ui::CommandButton>("btnExportReadings").userClick()); }
};

TEST_F(ExportReadings, WritesEveryPointUnderTheHeader) {
  const std::string file = dir.file("readings.csv");
  // The file must exist beforehand, or there would be no overwrite prompt to answer.
  ASSERT_FALSE(fs::writeFileAtomic(file, "old"));
  bench->dialogs_.queueFile(file);
  bench->dialogs_.queueAnswer(ui::mb::kYes);
  click();
  auto shown = boxes();
  ASSERT_EQ(shown.size(), 2u) << "the save dialog, its overwrite prompt and no other box";
  EXPECT_EQ(shown[0].kind, ui::ScriptedDialogs::Kind::Save);
  EXPECT_EQ(shown[1].text, "readings.csv already exists.\nDo you want to replace it?");
  EXPECT_EQ(shown[0].options.filter, "CSV files (*.csv)|*.csv|All Files (*.*)|*.*");
  EXPECT_EQ(shown[0].options.fileName, "readings.csv");
  EXPECT_TRUE(shown[0].options.overwritePrompt);
  // The first point is taken during show(), so the first gap is 2.3 s and the next one the full
  // interval of 2 s.
  EXPECT_EQ(fs::readFile(file).value_or(""),
            "time,voltage,temperature,current\n"
            "0.100,3850,24.3,-750\n"
            "2.400,3850,24.3,-750\n"
            "4.400,3850,24.3,-750\n")
      << "the show's tick, then one every 2 s on the clock's seconds";
}

TEST_F(ExportReadings, CancelWritesNothing) {
  bench->dialogs_.queueFileCancel();
  click();
  auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ui::ScriptedDialogs::Kind::Save);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files.push_back(e.path().filename().string());
  // The whole directory is compared, so a leftover temporary file would fail the test too. The
  // settings file comes from make().
  EXPECT_EQ(files, std::vector<std::string>{"target.ini"}) << "nothing written";
}

TEST_F(ExportReadings, AFailedWriteSaysWhichFileAndWhy) {
  const std::string file = dir.file("kept.csv");
  ASSERT_FALSE(fs::writeFileAtomic(file, "kept"));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);  // no write bit
  bench->dialogs_.queueFile(file);
  bench->dialogs_.queueAnswer(ui::mb::kYes);
  click();
  auto shown = boxes();
  ASSERT_EQ(shown.size(), 3u) << "the dialog, its overwrite prompt and the failure";
  EXPECT_EQ(shown[2].kind, ui::ScriptedDialogs::Kind::Message);
  EXPECT_EQ(shown[2].text, "The readings could not be written to " + file + ": Permission denied.");
  EXPECT_EQ(shown[2].style, ui::mb::kCritical);
  // A failed export must leave the earlier content whole.
  EXPECT_EQ(fs::readFile(file).value_or(""), "kept");
}

}  // namespace
}  // namespace kv::cal
