// The four calibration steps driven from the screen against the simulated gauge: the worked
// examples byte for byte, closing the loop on a chip with errors, and every failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "calibration/cal_control.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::cal {
namespace {

// Forwards to the gauge; loses the writes a test picks.
class Wire : public host::HostDevice {
 public:
  // Not owned. make() points it at each new simulated gauge, and the overrides below use it
  // without a check, so it must be set before a control talks to the wire.
  host::HostDevice* gauge = nullptr;
  // Asked before each write. True means the bytes never reach the gauge and the caller sees a
  // missing acknowledge; an empty function lets every write through.
  std::function<bool(uint8_t command, std::span<const uint8_t> bytes)> losesWrite;
  void loseSubcommand(int word) {
    losesWrite = [word](uint8_t c, std::span<const uint8_t> b) { return isSubcommand(c, b, word); };
  }
  // A subcommand is a two-byte write to command 0, low byte first, so 0x002D arrives as the bytes
  // 2D 00. Writes of another length or to another command never match.
  static bool isSubcommand(uint8_t c, std::span<const uint8_t> b, int word) {
    return c == 0 && b.size() == 2 && (b[0] | b[1] << 8) == word;
  }
  int32_t CheckForError() override { return gauge->CheckForError(); }
  void Delay(int32_t ms) override { gauge->Delay(ms); }
  void I2CPower(int16_t v) override { gauge->I2CPower(v); }

 protected:
  // The count goes in as the size asked for and comes back as the number of bytes delivered, which
  // is passed on together with the gauge's own status. Reads are never lost here.
  int32_t readBlock(uint8_t c, int n, uint8_t* b, int& delivered, uint8_t a) override {
    int16_t count = static_cast<int16_t>(n);
    int32_t st = gauge->I2CReadBlock_(c, host::byRef(count), std::span<uint8_t>(b, size_t(n)), a);
    delivered = count;
    return st;
  }
  int32_t writeBlock(uint8_t c, const uint8_t* d, int n, uint8_t a) override {
    if (losesWrite && losesWrite(c, {d, size_t(n)})) return host::status::kNoAcknowledge;
    return gauge->I2CWriteBlock(c, static_cast<int16_t>(n), std::span<const uint8_t>(d, size_t(n)),
                                a);
  }
};

// The host side of the control under test. Parent() hands out the wire instead of the gauge, so
// the transfers the control makes through its parent pass the filter. Time, dialogs and windows
// are simulated too, which lets a test run through minutes of waiting without real delay.
class Bench : public host::Container {
 public:
  host::HostDevice* Parent() override { return &wire; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return 0; }
  VirtualClock clock_{9 * 3600};
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  Wire wire;
};

// Fixture for the tests below. SetUp builds a style 6 gauge and control; a test sets the gauge's
// truth and errors, calls show(), clicks through the helpers, then compares dialogs, done marks
// and the gauge's flash.
class Steps : public ::testing::Test {
 protected:
  // Builds a fresh gauge, settings file, module and control, and may be called again within a test
  // to start over. The ASSERTs leave only this function, not the calling test. Each call also
  // clears the wire's write filter, so a test has to install its filter afterwards.
  void make(int style, const char* description, int debug = 0) {
    // The old control goes first, because it still reaches the old gauge through the wire and that
    // gauge is destroyed a few lines down.
    control.reset();
    auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/" + description);
    ASSERT_TRUE(r.ok);
    // A copy, so that the style of one call does not stay behind in simConfig for the next.
    sim::SimConfig config = simConfig;
    config.style = style;
    gauge = sim::SimGauge::create(bench.clock_, r.model, config);
    bench.wire.gauge = gauge.get();
    bench.wire.losesWrite = nullptr;
    std::string ini = dir.file("t.ini");
    ASSERT_FALSE(
        fs::writeFileAtomic(ini, "[SoftwareCalibration]\nCalStyle=" + std::to_string(style) +
                                     "\nCalDebug=" + std::to_string(debug) + "\n"));
    // A new module as well, so no calibration state carries over from an earlier control.
    module = CalModule{};
    control = std::make_unique<CalControl>(bench, module);
    control->setProperty("TargetIniFile", host::Value(ini));
  }
  void SetUp() override { make(6, "kv550_1_10.encr"); }
  void TearDown() override { control.reset(); }

  template <class T>
  T& c(const char* name, int index = -1) {
    return control->surface().get<T>(name, index);
  }
  // Takes away whatever dialogs came up while the screen opened, so that messages() later returns
  // only those of the step under test.
  void show() {
    control->show();
    bench.dialogs_.takeShown();
  }
  // Takes the dialogs as it reads them: a second call returns only what was shown since the first.
  // Tests with several steps rely on this to compare each step's messages alone.
  std::vector<std::string> messages() {
    std::vector<std::string> t;
    for (auto& s : bench.dialogs_.takeShown()) t.push_back(s.text);
    return t;
  }
  // Reads the first 32 bytes of a subclass straight from the simulated flash, past the wire and
  // the control, so the result shows what the gauge really holds and not what the screen believes.
  std::vector<uint8_t> row(int subclass) {
    std::vector<uint8_t> b(32);
    gauge->flash().read(subclass, 0, b.data(), 32);
    return b;
  }
  // A null argument leaves that half of the calibration out. Both check boxes are set either way,
  // so a choice made by an earlier call does not linger.
  void voltTemp(const char* volts, const char* temp) {
    c<ui::CheckBox>("chkVoltageCal").setValue(volts ? 1 : 0);
    c<ui::CheckBox>("chkTemp", 0).setValue(temp ? 1 : 0);
    if (volts) c<ui::TextBox>("txtVoltage", 0).userType(volts);
    if (temp) c<ui::TextBox>("txtActualTemp", 0).userType(temp);
    c<ui::CommandButton>("btnCalibrate").userClick();
  }
  void offsets() {
    c<ui::CommandButton>("btnCalCCCounter").userClick();
    c<ui::CommandButton>("btnBoardOffset").userClick();
  }
  // After every step, failed or not.
  void expectScreenBack() {
    EXPECT_TRUE(c<ui::CommandButton>("btnCalibrate").enabled());
    EXPECT_TRUE(c<ui::CheckBox>("chkVoltageCal").enabled());
    EXPECT_TRUE(control->tmrScan().enabled());
    // A step that enters calibration mode has to take the gauge out of it again, even when the
    // step itself fails.
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  }

  sim::SimConfig simConfig;  // what make() starts the gauge with, but the style
  fs::TempDir dir;
  // Members are destroyed in reverse order, so the control goes before the module and gauge it
  // works with, and the bench that carries the clock and the wire goes after them.
  Bench bench;
  std::unique_ptr<sim::SimGauge> gauge;
  CalModule module;
  std::unique_ptr<CalControl> control;
};

// The gauge reads 1.6 degrees low, so the first run stores 16 tenths, 0x10. The second run claims
// 20 while the gauge now reports 25.0: the difference of -50 tenths is added to the stored 16 and
// gives -34, which is 0xDE as a signed byte. A new offset builds on the old one instead of
// replacing it.
TEST_F(Steps, VoltageAndTemperatureWorkedExamples) {
  gauge->setTruth({4000, 25.0, 0});
  gauge->setErrors({3990.0 / 4000, -1.6, 1, 0, 0});
  show();
  voltTemp("4000", "25");
  EXPECT_TRUE(messages().empty());
  auto r = row(104);
  EXPECT_EQ(r[14], 0x50);
  EXPECT_EQ(r[15], 0x16);
  EXPECT_EQ(r[12], 0x10);
  EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
  voltTemp(nullptr, "20");
  EXPECT_EQ(row(104)[12], 0xDE);
  expectScreenBack();
}

TEST_F(Steps, PackCurrentWorkedExamples) {
  const double gainError = 2000.0 / 3998.0 / 0.9612;  // 4000 counts at -2000 mA
  gauge->setErrors({1, 0, gainError, 2, 0});
  show();
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  // The offset is stored in sixteenths of a count: 16 x 2 = 32. The gain below depends on it,
  // since 4000 raw counts less 2 leave the 3998 of the worked example.
  ASSERT_EQ(row(104)[9], 32);
  gauge->setTruth({3800, 25, -2000});
  // Gives the scan time to put the new current into the measured box, which the step checks
  // against the entered current before it calibrates.
  bench.clock_.runFor(2500);
  // No current is typed here. The step uses the value the screen starts with, and the expected
  // gain of 2000 / 3998 fits only an entry of -2000.
  c<ui::CommandButton>("btnPackCurrent").userClick();
  EXPECT_TRUE(messages().empty());
  auto r = row(104);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 8),
            (std::vector<uint8_t>{0x80, 0x00, 0x10, 0x64, 0x94, 0x11, 0xB5, 0x57}));
  EXPECT_TRUE(c<ui::Image>("ImgPackCurrent").visible());

  // With the counter at -4000, taking off the offset of 2 gives -4002, so the size of the divisor
  // grows under charge where it shrank to 3998 under discharge.
  gauge->setTruth({3800, 25, 4002 * 2000.0 / 3998.0});  // raw counter -4000
  bench.clock_.runFor(2500);
  c<ui::TextBox>("txtActualCurrent").userType("2000");
  c<ui::CommandButton>("btnPackCurrent").userClick();
  r = row(104);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 4),
            (std::vector<uint8_t>{0x7F, 0x7F, 0xDF, 0x40}))
      << "under a charge the gain is positive too: 2000 / 4002";
  EXPECT_TRUE(c<ui::Image>("ImgPackCurrent").visible());
  expectScreenBack();
}

TEST_F(Steps, PackCurrentUnderAChargeKeepsTheSignOfEveryCurrent) {
  gauge->setErrors({1, 0, 1.045, 2, 0});
  show();
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  gauge->setTruth({3800, 25, 1500});
  bench.clock_.runFor(2500);
  c<ui::TextBox>("txtActualCurrent").userType("1500");
  c<ui::CommandButton>("btnPackCurrent").userClick();
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(c<ui::Image>("ImgPackCurrent").visible());
  // One current of each sign: a gain stored with the wrong sign after a charge would turn both
  // around. The tolerance is half a percent, so 4 mA at -800 and 3.25 mA at 650.
  for (double truth : {-800.0, 650.0}) {
    gauge->setTruth({3800, 25, truth});
    EXPECT_NEAR(gauge->reportedCurrent(), truth, std::fabs(truth) * 0.005) << truth;
  }
}

struct Loop {
  int style;
  const char* description;
  // False where the style has no voltage scale to calibrate; the test then leaves the voltage box
  // unticked and does not compare the voltage.
  bool voltage;
};

// SetUp has already built the default style 6 bench by the time the test body runs, so the body
// calls make() again with its own parameter.
class ClosingTheLoop : public Steps, public ::testing::WithParamInterface<Loop> {};

// The order matters. The offsets are taken first, with no current flowing, and the gain last,
// under load, because the gain is worked out from counts that have the offset removed. All five
// errors are non-zero, so a correction that is skipped or applied the wrong way round shows up in
// the result.
TEST_P(ClosingTheLoop, TheGaugeReportsTheTruthAfterTheStepsItOffers) {
  const Loop& l = GetParam();
  make(l.style, l.description);
  gauge->setErrors({1.009, 2.7, 1.045, -3.5, 1.25});
  gauge->setTruth({3700, 31.0, 0});
  show();
  offsets();
  bench.clock_.runFor(2500);
  voltTemp(l.voltage ? "3700" : nullptr, "31");
  gauge->setTruth({3700, 31.0, -2000});
  bench.clock_.runFor(2500);
  c<ui::TextBox>("txtActualCurrent").userType("-2000");
  c<ui::CommandButton>("btnPackCurrent").userClick();
  EXPECT_TRUE(messages().empty());
  expectScreenBack();

  // A different voltage, temperature and current from those calibrated at, so the corrections must
  // hold away from the calibration point and not just reproduce it.
  gauge->setTruth({3900, 18.5, -800});
  if (l.voltage) {
    EXPECT_NEAR(gauge->reportedVoltage(), 3900, 1);
  }
  // The gauge reports tenths of a kelvin: 18.5 °C is 185 + 2732 = 2917. The tolerance of 0.1 is
  // one such unit.
  EXPECT_NEAR((gauge->reportedTemperatureK10() - 2732) / 10.0, 18.5, 0.1);
  EXPECT_NEAR(gauge->reportedCurrent(), -800, 800 * 0.005);
}

INSTANTIATE_TEST_SUITE_P(Styles, ClosingTheLoop,
                         ::testing::Values(Loop{6, "kv550_1_10.encr", true},
                                           Loop{2, "kv551_2_01.encr", false}),
                         [](const auto& info) {
                           // Becomes part of the test name, so it has to be unique and made of
                           // letters, digits or underscores.
                           return "style" + std::to_string(info.param.style);
                         });

// One refused entry. Null volts or temp leaves that half unticked, while an empty string ticks it
// and leaves its box blank, which has a message of its own. A null measured value leaves the
// measured box alone.
struct Check {
  const char *volts, *measuredVolts, *temp, *measuredTemp;
  const char* message;
};

TEST_F(Steps, VoltageAndTemperatureChecksAndTheirMessages) {
  const Check cases[] = {
      {"", "3800", nullptr, nullptr,
       "Measured Battery voltage not entered.  Please enter measured voltage."},
      {"4000", "999", nullptr, nullptr,
       "Voltage Measured by device is low or no communications. Please check.  Calibration will be "
       "terminated."},
      {"2798", "3800", nullptr, nullptr,
       "Voltage entered for battery voltage appears low. Please check value entered.  Calibration "
       "will be terminated."},
      {"65001", "3800", nullptr, nullptr,
       "Voltage entered for battery voltage appears high. Please check value entered.  Calibration "
       "will be terminated."},
      {nullptr, nullptr, "", "25.0",
       "Measured Temperature value not entered.  Please enter actual temperature."},
      {nullptr, nullptr, "25", "Err_Rd",
       "Temperature measured is low or no communications. Please correct. Calibration will be "
       "terminated."},
      {nullptr, nullptr, "85.1", "25.0",
       "Temperature entered is high. Please correct. Calibration will be terminated."},
      {nullptr, nullptr, "-0.1", "25.0",
       "Temperature entered is low. Please correct. Calibration will be terminated."},
  };
  std::vector<Check> all(std::begin(cases), std::end(cases));
  // Text that is no finite number gets the "low" message. NaN compares false with any limit, so a
  // plain range check would let it through, and infinity counts as low here although it would pass
  // a lower limit.
  for (const char* notANumber : {"abc", "-", "nan", "inf"}) {
    all.push_back({notANumber, "3800", nullptr, nullptr,
                   "Voltage entered for battery voltage appears low. Please check value entered.  "
                   "Calibration will be terminated."});
    all.push_back({nullptr, nullptr, notANumber, "25.0",
                   "Temperature entered is low. Please correct. Calibration will be terminated."});
  }
  show();
  gauge->nackCommand(0x79);  // raw readings fail: the boxes keep what the test puts there
  for (const Check& k : all) {
    // Taken anew for each case, so a write shows up against the case that caused it.
    auto before = row(104);
    c<ui::CheckBox>("chkVoltageCal").setValue(k.volts ? 1 : 0);
    c<ui::CheckBox>("chkTemp", 0).setValue(k.temp ? 1 : 0);
    if (k.volts) c<ui::TextBox>("txtVoltage", 0).setText(k.volts);
    if (k.temp) c<ui::TextBox>("txtActualTemp", 0).setText(k.temp);
    // The set-up refreshes the measured boxes only through the scan; they hold the test's text.
    if (k.measuredVolts) c<ui::TextBox>("txtCalMeasVoltage", 0).setText(k.measuredVolts);
    if (k.measuredTemp) c<ui::TextBox>("txtMeasTemp", 0).setText(k.measuredTemp);
    c<ui::CommandButton>("btnCalibrate").userClick();
    auto shown = messages();
    ASSERT_FALSE(shown.empty()) << k.message;
    // Only the first dialog is compared; the step may follow it with others. The label is
    // whichever entry the case set.
    EXPECT_EQ(shown.front(), k.message) << (k.volts ? k.volts : k.temp);
    EXPECT_EQ(row(104), before) << "nothing is written";
    EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible());
  }
  // With both halves unticked the step has nothing to do, and here the whole list is compared:
  // exactly one message.
  c<ui::CheckBox>("chkVoltageCal").setValue(0);
  c<ui::CheckBox>("chkTemp", 0).setValue(0);
  c<ui::CommandButton>("btnCalibrate").userClick();
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Voltage and Temperature calibration selected but no "
                                     "check boxes checked. There is nothing to do."});
}

constexpr const char* kCurrentOutOfRange =
    "Actual current entered is out of range. Please check value entered.  Calibration will be "
    "terminated.";
constexpr const char* kSignsDiffer =
    "Actual current and measured current differ in sign. Discharge current is negative, charge "
    "current is positive. Please check value entered.  Calibration will be terminated.";

// Each case has to stop at the first check that fails. The 9.9 case also differs in sign from its
// entry of -2000, yet the message is about size, so the size check has to come before the sign
// check.
TEST_F(Steps, PackCurrentChecksAndTheirMessages) {
  struct {
    const char *actual, *measured, *message;
  } cases[] = {
      {"", "-2000",
       "Actual Current not entered for current calibration. Please enter actual current."},
      {"-2000", "Err_Rd",
       "Measured current reading not valid. Please check communication.  Calibration will be "
       "terminated."},
      {"-4001", "-2000",
       "Actual current entered is out of range. Please check value entered.  Calibration will be "
       "terminated."},
      {"0", "-2000",
       "Actual current entered is out of range. Please check value entered.  Calibration will be "
       "terminated."},
      {"-2000", "9.9",
       "Measured Current is too small. Please check Current.  Calibration will be terminated."},
      {"2000", "-1990", kSignsDiffer},
      {"-2000", "1990", kSignsDiffer},
      {"abc", "-2000", kCurrentOutOfRange},
      {"-", "-2000", kCurrentOutOfRange},
      {"nan", "-2000", kCurrentOutOfRange},
      {"inf", "-2000", kCurrentOutOfRange},
  };
  show();
  // Raw readings fail here too, so the scan does not overwrite the measured current each case
  // sets.
  gauge->nackCommand(0x79);
  for (auto& k : cases) {
    auto before = row(104);
    c<ui::TextBox>("txtActualCurrent").setText(k.actual);
    c<ui::TextBox>("txtMeasuredCurrent").setText(k.measured);
    c<ui::CommandButton>("btnPackCurrent").userClick();
    auto shown = messages();
    ASSERT_FALSE(shown.empty()) << k.message;
    EXPECT_EQ(shown.front(), k.message) << k.actual << " " << k.measured;
    EXPECT_EQ(row(104), before) << "nothing is written";
    EXPECT_FALSE(c<ui::Image>("ImgPackCurrent").visible());
  }
  expectScreenBack();
}

// The gauge is busy for 60 s and the timer presses Cancel after 3 s of simulated time. The click
// on the step's button returns only when the step has ended, so the press has to come from a timer
// that fires while the step waits.
TEST_F(Steps, ACancelledCcaWaitFailsTheOffsetStepWithOne) {
  show();
  gauge->startCca(60000);
  auto& cancel = control->frmCCA().get<ui::CommandButton>("CancelButton");
  ClockTimer press(bench.clock_, [&] { cancel.userClick(); });
  press.setInterval(3000);
  press.setEnabled(true);
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  // The timer repeats, so it is stopped before the clock can run on and press the button again.
  press.setEnabled(false);
  EXPECT_EQ(messages(), std::vector<std::string>{"CC Offset Calibration failed:  1"});
  EXPECT_FALSE(c<ui::Image>("ImageCCOffsetDone").visible());
  expectScreenBack();
}

constexpr const char* kNotConfirmed =
    "The gauge did not confirm that it stored the offset. Please check connection with gas gauge "
    "and calibrate again.";

// A restarted gauge is no longer calibrating, so the end of the calibration proves nothing by
// itself. The step must find out that no offset was stored and show two messages: that nothing was
// confirmed, then its own failure with a number.
TEST_F(Steps, APowerLossWhileTheGaugeCalibratesAnOffsetIsAFailure) {
  struct {
    const char *button, *tick;
    // Tied to the exact sequence of transfers a step makes. If a step gains or loses a transfer
    // before its start subcommand, this count has to change, or the power loss lands at another
    // point.
    int transfers;  // from the click until the start subcommand has gone out
    const char* failure;
  } cases[] = {
      {"btnCalCCCounter", "ImageCCOffsetDone", 4, "CC Offset Calibration failed:  5"},
      {"btnBoardOffset", "ImgBoardOffset", 7, "Board Offset Calibration failed:  6"},
  };
  // Set before make(), which copies simConfig into the new gauge.
  simConfig.offsetCalMs = 6000;  // the first poll comes while the gauge still calibrates
  for (auto& k : cases) {
    make(6, "kv550_1_10.encr");
    // Non-zero offsets, so that a stored result would change the row and the comparison below
    // means something.
    gauge->setErrors({1, 0, 1, -3.5, 1.25});
    show();
    const auto before = row(104);
    gauge->armAfter(k.transfers, [](sim::SimGauge& g) { g.powerCycle(); });
    c<ui::CommandButton>(k.button).userClick();
    EXPECT_EQ(messages(), (std::vector<std::string>{kNotConfirmed, k.failure}));
    EXPECT_FALSE(c<ui::Image>(k.tick).visible()) << k.button;
    EXPECT_EQ(row(104), before) << "the gauge holds no new offset";
    expectScreenBack();
  }
}

// Whatever transfer a power loss comes before, a done mark means the gauge holds what a run
// without the loss stores.
TEST_F(Steps, ADoneMarkAfterAPowerLossIsStillTrue) {
  struct {
    const char* tick;
    std::function<void()> step;
  } steps[] = {
      {"imgCalDoneBox", [&] { voltTemp("4000", "25"); }},
      {"ImgPackCurrent", [&] { c<ui::CommandButton>("btnPackCurrent").userClick(); }},
  };
  for (auto& k : steps) {
    // Rebuilds everything before each run, so that all runs make the same transfers up to the loss
    // and the index means the same place in each.
    auto start = [&] {
      make(6, "kv550_1_10.encr");
      gauge->setErrors({3990.0 / 4000, -1.6, 1.045, 0, 0});
      gauge->setTruth({4000, 25, -2000});
      show();
    };
    start();
    // Read after show(), so the transfers of opening the screen are left out of the count.
    const int64_t t0 = gauge->transferCount();
    k.step();
    ASSERT_TRUE(c<ui::Image>(k.tick).visible()) << k.tick;
    const auto intended = row(104);
    const int64_t transfers = gauge->transferCount() - t0;
    int shown = 0;
    for (int64_t at = 0; at < transfers; ++at) {
      start();
      gauge->armAfter(static_cast<int>(at), [](sim::SimGauge& g) { g.powerCycle(); });
      k.step();
      messages();
      if (!c<ui::Image>(k.tick).visible()) continue;
      ++shown;
      EXPECT_EQ(row(104), intended) << k.tick << ", power lost before transfer " << at;
      EXPECT_EQ(gauge->mode(), sim::Mode::Normal) << k.tick << " " << at;
    }
    // Without this the loop would also pass if no run ever reached a done mark.
    EXPECT_GT(shown, 0) << "a loss before the write is survived";
  }
}

TEST_F(Steps, AnOffsetStepShowsWhatTheGaugeStored) {
  make(6, "kv550_1_10.encr", 1);
  gauge->setErrors({1, 0, 1, -3.5, 1.25});
  show();
  auto& df = c<ui::FlexGrid>("DFGrid");
  // Checks the row's label first, so the value compared below cannot come from a neighbouring row.
  ASSERT_EQ(df.textMatrix(2 + 8, 0), "Coulomb Cnt Offset");
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(c<ui::Image>("ImageCCOffsetDone").visible());
  EXPECT_EQ(df.textMatrix(2 + 8, 1), "-56") << "16 x -3.5, read back from the gauge";
}

// A step that is refused must leave no trace: no transfer, no disabled button, and the done mark
// of the earlier step still there. That is why a temperature calibration is run first, to have a
// mark that could be lost.
TEST_F(Steps, WhileAnotherOperationOwnsTheBusNoStepAndNoScanTouchesTheGauge) {
  gauge->setTruth({4000, 25, -2000});
  show();
  voltTemp(nullptr, "26");
  ASSERT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
  // Its address stands for the other owner; the same address is used to claim the bus and to
  // release it.
  const int other = 0;
  ASSERT_TRUE(bench.wire.tryClaimBus(&other));
  // Empties the log, so that anything found later was sent while the bus was claimed.
  gauge->takeLog();
  bench.clock_.runFor(6000);
  EXPECT_TRUE(gauge->takeLog().empty()) << "the scan waits";
  for (const char* button :
       {"btnCalCCCounter", "btnCalibrate", "btnBoardOffset", "btnPackCurrent"}) {
    c<ui::CommandButton>(button).userClick();
    EXPECT_EQ(messages(), std::vector<std::string>{"Another operation is using the gauge. Please "
                                                   "calibrate again when it has ended."})
        << button;
    EXPECT_TRUE(gauge->takeLog().empty()) << button;
    EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible()) << "nothing changes: " << button;
    EXPECT_TRUE(c<ui::CommandButton>(button).enabled());
  }
  bench.wire.releaseBus(&other);
  bench.clock_.runFor(2500);
  EXPECT_FALSE(gauge->takeLog().empty()) << "the scan runs again";
}

TEST_F(Steps, AStepOwnsTheBusForItsWholeDuration) {
  show();
  gauge->startCca(3000);
  const int other = 0;
  int refused = 0, asked = 0;
  // Tries for the bus every 500 ms of simulated time, in the middle of the step's waits. If it
  // ever succeeds it gives the claim straight back, so the step can finish and the count shows the
  // gap.
  ClockTimer claim(bench.clock_, [&] {
    ++asked;
    if (bench.wire.tryClaimBus(&other))
      bench.wire.releaseBus(&other);
    else
      ++refused;
  });
  claim.setInterval(500);
  claim.setEnabled(true);
  c<ui::CommandButton>("btnCalCCCounter").userClick();  // the CCA wait and the offset's own
  claim.setEnabled(false);
  // Makes sure the probe really ran. The 3000 ms CCA wait alone leaves room for about six tries,
  // and with none the next comparison would hold trivially.
  ASSERT_GT(asked, 4);
  EXPECT_EQ(refused, asked) << "no other claim while the step runs";
  EXPECT_TRUE(bench.wire.tryClaimBus(&other)) << "released at the end";
}

// The number tells the failures of this step apart: 5 when the busy bits do not clear, 6 when the
// gauge did not confirm the stored offset.
TEST_F(Steps, BusyBitsThatNeverClearEndAfterThirtySeconds) {
  show();
  gauge->busyStuck(true);
  c<ui::CommandButton>("btnBoardOffset").userClick();
  EXPECT_EQ(messages(), std::vector<std::string>{"Board Offset Calibration failed:  5"});
  gauge->busyStuck(false);
  expectScreenBack();
}

TEST_F(Steps, ASealedGaugeKeepsItsGain) {
  gauge->setTruth({3800, 25, -2000});
  show();
  // Sealed only after the screen is up, so the step gets as far as writing the gain and fails
  // there, with number 3.
  gauge->setSealed(true);
  c<ui::CommandButton>("btnPackCurrent").userClick();
  EXPECT_EQ(
      messages(),
      (std::vector<std::string>{
          "Error writing Sense Resistor values to Dataflash. Please ensure part is not sealed.",
          "Current Calibration failed:  3"}));
  expectScreenBack();
}

// A dropped commit is acknowledged but not stored, so only reading back reveals it. One is made
// good by another attempt; after three the step reports failure. The stored 10 is +1.0 degree in
// tenths: 26 entered against 25 measured.
TEST_F(Steps, ADroppedCommitIsCommittedAgainAndThreeAreCaughtByTheVerify) {
  gauge->setTruth({4000, 25, 0});
  show();
  gauge->dropCommits(1);
  voltTemp(nullptr, "26");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(row(104)[12], 10);
  EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());

  gauge->dropCommits(3);
  // The value has to differ from the one already stored, otherwise the read-back would match in
  // spite of the dropped commits.
  voltTemp(nullptr, "27");  // a new offset that the gauge acknowledges but does not store
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "Error writing Votlage/Temp values to Dataflash. Please ensure part is not sealed.",
                "Voltage/Temperture Calibration Failed! "}));
  EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible());
  expectScreenBack();
}

// Messages come from the inside out: mode entry, the calibration, then the step with its number.
// The filter loses every 0x002D, so repeating the subcommand does not help.
TEST_F(Steps, AFailureToEnterCalibrationModeShowsItsThreeMessages) {
  gauge->setTruth({3800, 25, -2000});
  show();
  bench.wire.loseSubcommand(0x002D);
  c<ui::CommandButton>("btnPackCurrent").userClick();
  EXPECT_EQ(
      messages(),
      (std::vector<std::string>{
          "Not able to send part to calibration mode.  Please check communications.",
          "Coulomb Counter Calibration not completed. Please check connection with gas gauge.",
          "Current Calibration failed:  1"}));
}

TEST_F(Steps, OneTransferLostWhileLeavingCalibrationModeIsTriedAgain) {
  gauge->setTruth({4000, 25, 0});
  show();
  bool entered = false, lost = false;
  // 0x002D is needed both to enter calibration mode and to leave it. The filter waits for 0x0081,
  // which goes out once the gauge is in that mode, and loses just the first 0x002D after it, so
  // entering is untouched.
  bench.wire.losesWrite = [&](uint8_t c, std::span<const uint8_t> b) {
    entered = entered || Wire::isSubcommand(c, b, 0x0081);
    const bool lose = entered && !lost && Wire::isSubcommand(c, b, 0x002D);
    lost = lost || lose;
    return lose;
  };
  voltTemp(nullptr, "26");
  // Proves that the loss took place; without it the test would pass even if the filter never
  // matched.
  ASSERT_TRUE(lost);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
  EXPECT_FALSE(c<ui::Label>("lblGaugeState").visible());
  expectScreenBack();
}

TEST_F(Steps, AnExitThatFailsFailsTheStepAndTheScreenSaysSoUntilTheGaugeLeaves) {
  gauge->setTruth({4000, 25, 0});
  show();
  bool entered = false;
  // As above, but every 0x002D after 0x0081 is lost, so no repeat gets the gauge out of
  // calibration mode.
  bench.wire.losesWrite = [&](uint8_t c, std::span<const uint8_t> b) {
    entered = entered || Wire::isSubcommand(c, b, 0x0081);
    return entered && Wire::isSubcommand(c, b, 0x002D);
  };
  voltTemp(nullptr, "26");
  EXPECT_EQ(messages(), std::vector<std::string>{"Not able to exit calibration mode. Please "
                                                 "check connection with gas gauge."});
  EXPECT_EQ(row(104)[12], 10) << "the offset itself was written";
  EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible()) << "the step did not end well";
  ASSERT_EQ(gauge->mode(), sim::Mode::Calibration);
  auto& state = c<ui::Label>("lblGaugeState");
  EXPECT_TRUE(state.visible());
  EXPECT_NE(state.caption().find("calibration mode"), std::string::npos) << state.caption();
  bench.clock_.runFor(4000);
  EXPECT_TRUE(state.visible()) << "the scan keeps saying so";

  // The filter still loses 0x002D, so a restart is the way out that is left. The voltage then
  // changes from 4000 to 3911, so the box can only match if it was read afresh.
  gauge->powerCycle();  // out of calibration mode, as after any power-on
  gauge->setTruth({3911, 25, 0});
  bench.clock_.runFor(4000);
  EXPECT_FALSE(state.visible());
  EXPECT_EQ(c<ui::TextBox>("txtCalMeasVoltage", 0).text(), "3911") << "live values again";
}

TEST_F(Steps, StyleTwoRestoresTheOpconfigFlag) {
  make(2, "kv551_2_01.encr");
  gauge->setTruth({3800, 25, 0});
  show();
  // The flag has to be set beforehand, or finding it set at the end would say nothing about
  // restoring it.
  ASSERT_EQ(row(64)[0] & 0x01, 0x01);
  gauge->takeLog();
  voltTemp(nullptr, "26");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(row(64)[0] & 0x01, 0x01) << "put back after the temperature calibration";
  // The final flag alone cannot show that it was ever cleared, so the log is walked in order: a
  // write to 0x3E selects the subclass, and a write to 0x60 counts as a commit of the one selected
  // last. Starting at -1 keeps commits before the first selection out.
  int commits64 = 0, selected = -1;
  for (const auto& t : gauge->takeLog()) {
    if (t.write && t.command == 0x3E) selected = t.bytes[0];
    if (t.write && t.command == 0x60 && selected == 64) ++commits64;
  }
  EXPECT_EQ(commits64, 2) << "cleared, then restored";
  // This style keeps the temperature offset in byte 11 of the row, where style 6 has it in byte
  // 12.
  EXPECT_EQ(row(104)[11], 10) << "+1.0 °C";
}

TEST_F(Steps, VoltageCalibrationIsRefusedWhereTheStyleHasNoScale) {
  make(2, "kv551_2_01.encr");
  show();
  auto before = row(104);
  voltTemp("4000", nullptr);
  auto shown = messages();
  // Stops the test here if nothing was shown, since the next line reads the first message.
  ASSERT_GE(shown.size(), 1u);
  EXPECT_NE(shown[0].find("no voltage scale"), std::string::npos);
  EXPECT_EQ(row(104), before);
}

}  // namespace
}  // namespace kv::cal
