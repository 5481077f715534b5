// The four calibration steps driven from the screen against the simulated gauge: the worked
// examples byte for byte and every failure path (style_loop_test.cpp closes the loop).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "calibration/cal_control.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::cal {
namespace {

// Forwards to the gauge; loses the writes a test picks.
class Wire : public host::HostDevice {
 public:
  // Must be set before the first transfer, because each call is passed on through it without a
  // null test. make() points it at each new gauge.
  host::HostDevice* gauge = nullptr;
  // An empty function loses nothing. Tests also use it as a hook on each write and return false to
  // let the write through.
  std::function<bool(uint8_t command, std::span<const uint8_t> bytes)> losesWrite;
  void loseSubcommand(int word) {
    losesWrite = [word](uint8_t c, std::span<const uint8_t> b) { return isSubcommand(c, b, word); };
  }
  // A subcommand is a two-byte write to command 0 with the low byte first, so 0x002D goes out as
  // 2D 00. A write of another length or to another command does not match.
  static bool isSubcommand(uint8_t c, std::span<const uint8_t> b, int word) {
    return c == 0 && b.size() == 2 && (b[0] | b[1] << 8) == word;
  }
  int32_t CheckForError() override { return gauge->CheckForError(); }
  void Delay(int32_t ms) override { gauge->Delay(ms); }
  void I2CPower(int16_t v) override { gauge->I2CPower(v); }

 protected:
  // `count` goes in as the requested length and comes back as what the gauge delivered; it is
  // handed on together with the status, even an error. Reads are not lost here: a test that needs
  // a failing read tells the simulated gauge to refuse it.
  int32_t readBlock(uint8_t c, int n, uint8_t* b, int& delivered, uint8_t a) override {
    int16_t count = static_cast<int16_t>(n);
    int32_t st = gauge->I2CReadBlock_(c, host::byRef(count), std::span<uint8_t>(b, size_t(n)), a);
    delivered = count;
    return st;
  }
  int32_t writeBlock(uint8_t c, const uint8_t* d, int n, uint8_t a) override {
    // A lost write never reaches the gauge, and the caller sees the status of a missing
    // acknowledge. What the gauge itself counts and logs therefore does not include it.
    if (losesWrite && losesWrite(c, {d, size_t(n)})) return host::status::kNoAcknowledge;
    return gauge->I2CWriteBlock(c, static_cast<int16_t>(n), std::span<const uint8_t>(d, size_t(n)),
                                a);
  }
};

// What the station keeps of each step.
class Notes : public host::OperationRecorder {
 public:
  struct Op {
    std::string operation;
    std::vector<std::array<std::string, 3>> values;  // name, before, after
    bool success = false;
    int32_t status = 0;
    std::string message;
    // Looks a constant up by name and gives its recorded value after the step. "(none)" means that
    // the step did not list it, which is how a test sees that a constant stayed unchanged.
    std::string after(const std::string& name) const {
      for (const auto& v : values)
        if (v[0] == name) return v[2];
      return "(none)";
    }
  };
  // Opens a new entry. value and end write to the last entry, so they must follow a begin: on an
  // empty list `ops.back()` is undefined.
  void begin(const std::string& operation) override {
    ops.push_back({.operation = operation, .values = {}, .message = {}});
  }
  void input(const std::string&, const std::string&) override {}
  void value(const std::string& name, const std::string& before,
             const std::string& after) override {
    ops.back().values.push_back({name, before, after});
  }
  void verify(const std::string&, bool) override {}
  void end(bool success, int32_t status, const std::string& message) override {
    ops.back().success = success;
    ops.back().status = status;
    ops.back().message = message;
  }
  std::vector<Op> ops;
};

// Plays the host that the control is loaded into. Parent hands out the wire and not the gauge, so
// the transfers of the control pass the test's write filter. The clock is virtual, and tests move
// it on with runFor.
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

// Wires one control to one simulated gauge and offers the user's actions as short calls. The usual
// order is make, the gauge's truth and errors, record if wanted, show, then a click and messages.
// Its members are public because the functions in StepRun act on a Steps from outside a test body.
class Steps : public ::testing::Test {
 public:
  // Builds a fresh gauge and control of the given style, so a test can call it again inside a
  // loop. The old control goes first, since it was built on the module and ran on the gauge that
  // are replaced below. The write filter is cleared, the recorder is not. A failed ASSERT in here
  // ends only make, not the calling test.
  void make(int style, const char* description, int debug = 0) {
    control.reset();
    auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/" + description);
    ASSERT_TRUE(r.ok);
    // simConfig is copied and only the style is overwritten, so a test that changes simConfig must
    // call make again for the change to count.
    sim::SimConfig config = simConfig;
    config.style = style;
    gauge = sim::SimGauge::create(bench.clock_, r.model, config);
    bench.wire.gauge = gauge.get();
    bench.wire.losesWrite = nullptr;
    std::string ini = dir.file("t.ini");
    ASSERT_FALSE(
        fs::writeFileAtomic(ini, "[SoftwareCalibration]\nCalStyle=" + std::to_string(style) +
                                     "\nCalDebug=" + std::to_string(debug) + "\n"));
    module = CalModule{};
    control = std::make_unique<CalControl>(bench, module);
    control->setProperty("TargetIniFile", host::Value(ini));
  }
  void SetUp() override { make(6, "kv550_1_10.encr"); }
  void TearDown() override {
    control.reset();
    // `notes` is declared after `bench` and so destroyed before it; without this line the wire
    // would be left holding a pointer to a dead recorder.
    bench.wire.setRecorder(nullptr);
  }
  // The steps from now on are recorded in `notes`.
  void record() {
    notes.ops.clear();
    bench.wire.setRecorder(&notes);
  }
  // The target settings file the host names: this text, or none at all.
  std::string settings(const char* content) {
    const std::string ini = dir.file(content ? "settings.ini" : "missing.ini");
    if (content) {
      EXPECT_FALSE(fs::writeFileAtomic(ini, content));
    }
    control->setProperty("TargetIniFile", host::Value(ini));
    return ini;
  }

  template <class T>
  T& c(const char* name, int index = -1) {
    return control->surface().get<T>(name, index);
  }
  // Drops what was shown while the screen came up, so that messages() later returns only what the
  // test itself caused.
  void show() {
    control->show();
    bench.dialogs_.takeShown();
  }
  std::vector<std::string> messages() {
    std::vector<std::string> t;
    for (auto& s : bench.dialogs_.takeShown()) t.push_back(s.text);
    return t;
  }
  // Read straight from the gauge's flash and not over the wire, so it also works on a gauge that
  // has stopped answering.
  std::vector<uint8_t> row(int subclass) {
    std::vector<uint8_t> b(32);
    gauge->flash().read(subclass, 0, b.data(), 32);
    return b;
  }
  // Null means that the quantity is not calibrated: its box is unchecked and its text left alone.
  void voltTemp(const char* volts, const char* temp) {
    c<ui::CheckBox>("chkVoltageCal").setValue(volts ? 1 : 0);
    c<ui::CheckBox>("chkTemp", 0).setValue(temp ? 1 : 0);
    if (volts) c<ui::TextBox>("txtVoltage", 0).userType(volts);
    if (temp) c<ui::TextBox>("txtActualTemp", 0).userType(temp);
    c<ui::CommandButton>("btnCalibrate").userClick();
  }
  void clickButton(const char* name) { c<ui::CommandButton>(name).userClick(); }
  // As voltTemp, with the entries typed again whatever they hold.
  void voltTempAgain(const char* volts, const char* temp) {
    c<ui::TextBox>("txtVoltage", 0).setText("");
    c<ui::TextBox>("txtActualTemp", 0).setText("");
    voltTemp(volts, temp);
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
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  }

  sim::SimConfig simConfig;  // what make() starts the gauge with, but the style
  fs::TempDir dir;
  Bench bench;
  Notes notes;
  // Declared after `bench`, whose clock it runs on, so it is destroyed while that clock still
  // exists.
  std::unique_ptr<sim::SimGauge> gauge;
  CalModule module;
  std::unique_ptr<CalControl> control;
};

// The gauge reads 3990 mV for 4000, so the scale goes from 20451 to 20451 x 4000 / 3990 = 20502,
// stored high byte first as 0x50 0x16. It reads 23.4 °C for 25, so the offset is 16 tenths, 0x10.
// With 20 entered the offset becomes -3.4 °C, or -34, which a signed byte holds as 0xDE.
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

// The offset error of 2 counts is stored times 16, hence 32. It is taken off the raw counter, so
// the divisor is 4000 - 2 = 3998 under the discharge, while -4000 - 2 gives 4002 under the charge.
// The two gains therefore lie just above and just below one half.
TEST_F(Steps, PackCurrentWorkedExamples) {
  const double gainError = 2000.0 / 3998.0 / 0.9612;  // 4000 counts at -2000 mA
  gauge->setErrors({1, 0, gainError, 2, 0});
  show();
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  ASSERT_EQ(row(104)[9], 32);
  gauge->setTruth({3800, 25, -2000});
  // Lets the scan refresh the measured current before the click: the step reads that box and would
  // refuse a value that still shows no load.
  bench.clock_.runFor(2500);
  // Nothing is typed here, so the entry the screen starts with is used; the expected gain holds
  // only while that entry is -2000.
  c<ui::CommandButton>("btnPackCurrent").userClick();
  EXPECT_TRUE(messages().empty());
  auto r = row(104);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 8),
            (std::vector<uint8_t>{0x80, 0x00, 0x10, 0x64, 0x94, 0x11, 0xB5, 0x57}));
  EXPECT_TRUE(c<ui::Image>("ImgPackCurrent").visible());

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
  // One calibration at 1500 mA must hold for other currents and for both directions. The tolerance
  // is 0.5 %, so 4 mA at -800 and 3.25 mA at 650; a gain of the wrong sign would miss by twice the
  // current.
  for (double truth : {-800.0, 650.0}) {
    gauge->setTruth({3800, 25, truth});
    EXPECT_NEAR(gauge->reportedCurrent(), truth, std::fabs(truth) * 0.005) << truth;
  }
}

// A null field is a quantity not used in that case: its check box is cleared and its texts stay as
// they are.
struct Check {
  const char *volts, *measuredVolts, *temp, *measuredTemp;
  std::string message;
};

// The limits are tried from just outside: a reading of 999 under 1000 mV, entries of 2798 under
// 2799 and 65001 over 65000, and temperatures of 85.1 over 85 and -0.1 under 0.
TEST_F(Steps, VoltageAndTemperatureChecksAndTheirMessages) {
  const Check cases[] = {
      {"", "3800", nullptr, nullptr,
       "Actual Battery voltage not entered.  Please enter the voltage you measured in the Actual "
       "column."},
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
       "Actual Temperature value not entered.  Please enter the temperature you measured in the "
       "Actual column."},
      {nullptr, nullptr, "25", "Err_Rd",
       "Temperature measured is low or no communications. Please correct. Calibration will be "
       "terminated."},
      {nullptr, nullptr, "85.1", "25.0",
       "Temperature entered is high. Please correct. Calibration will be terminated."},
      {nullptr, nullptr, "-0.1", "25.0",
       "Temperature entered is low. Please correct. Calibration will be terminated."},
  };
  std::vector<Check> all(std::begin(cases), std::end(cases));
  // The whole entry is the number, or it is refused with an example and the range.
  const std::string volts[] = {"abc", "-", "nan", "inf", "3810abc", "abcd", "38 10", "4e3"};
  // `entry` refers to the array's own string, so the c_str() kept in `all` stays valid; a copy
  // made in the loop would leave it dangling.
  for (const std::string& entry : volts)
    all.push_back({entry.c_str(), "3800", nullptr, nullptr,
                   "The actual battery voltage \"" + entry +
                       "\" is not a number. Please enter it in mV, for example 3810 (2799 to "
                       "65000 mV).  Calibration will be terminated."});
  const std::string temps[] = {"abc", "-", "nan", "inf", "25,5", "abcd", "25.5.1"};
  for (const std::string& entry : temps)
    all.push_back({nullptr, nullptr, entry.c_str(), "25.0",
                   "The actual temperature \"" + entry +
                       "\" is not a number. Please enter it in \u00b0C with a point before the "
                       "decimals, for example 25.5 (0 to 85 \u00b0C).  Calibration will be "
                       "terminated."});
  show();
  gauge->nackCommand(0x79);  // raw readings fail: the boxes keep what the test puts there
  for (const Check& k : all) {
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
    // Only the first box is compared: the refused entry must speak before anything the rest of the
    // step may show.
    EXPECT_EQ(shown.front(), k.message) << (k.volts ? k.volts : k.temp);
    EXPECT_EQ(row(104), before) << "nothing is written";
    EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible());
  }
  c<ui::CheckBox>("chkVoltageCal").setValue(0);
  c<ui::CheckBox>("chkTemp", 0).setValue(0);
  c<ui::CommandButton>("btnCalibrate").userClick();
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Voltage and Temperature calibration selected but no "
                                     "check boxes checked. There is nothing to do."});
}

constexpr const char* kSignsDiffer =
    "Actual current and measured current differ in sign. Discharge current is negative, charge "
    "current is positive. Please check value entered.  Calibration will be terminated.";

constexpr const char* kTooSmallForAGain =
    "Actual current entered is too small to calibrate the gain: at least 500 mA must flow, charge "
    "or discharge. Please apply a larger current.  Calibration will be terminated.";

TEST_F(Steps, PackCurrentChecksAndTheirMessages) {
  struct Case {
    const char* actual;
    const char* measured;
    std::string message;
  };
  const Case cases[] = {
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
      {"-10.6", "-10.6", kTooSmallForAGain},
      {"499", "499", kTooSmallForAGain},
      {"-499.9", "-2000", kTooSmallForAGain},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A parser that stops at the first bad character would read -2000mA as -2000 and -2,000 as -2,
  // so the whole text has to match.
  const std::string notNumbers[] = {"abc", "-", "nan", "inf", "abcd", "-2000mA", "-2,000", "2e3"};
  for (const std::string& entry : notNumbers)
    all.push_back({entry.c_str(), "-2000",
                   "The actual current \"" + entry +
                       "\" is not a number. Please enter it in mA, negative for a discharge, for "
                       "example -2000 (500 to 4000 mA, charge or discharge).  Calibration will be "
                       "terminated."});
  show();
  gauge->nackCommand(0x79);
  for (auto& k : all) {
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

// The CCA lasts 60 s, so the wait is still running when the timer presses Cancel after 3 s.
// WaitForCCABit then returns 1, and the offset routine is never started.
TEST_F(Steps, ACancelledCcaWaitFailsTheOffsetStepWithOne) {
  show();
  gauge->startCca(60000);
  auto& cancel = control->frmCCA().get<ui::CommandButton>("CancelButton");
  ClockTimer press(bench.clock_, [&] { cancel.userClick(); });
  press.setInterval(3000);
  press.setEnabled(true);
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  press.setEnabled(false);
  EXPECT_EQ(messages(), std::vector<std::string>{"CC Offset Calibration failed:  1"});
  EXPECT_FALSE(c<ui::Image>("ImageCCOffsetDone").visible());
  expectScreenBack();
}

constexpr const char* kNotConfirmed =
    "The gauge did not confirm that it stored the offset. Please check connection with gas gauge "
    "and calibrate again.";

// `transfers` places the power loss right after the start subcommand, so the counts depend on the
// exact sequence of transfers: one added or removed earlier in the step means new numbers here.
TEST_F(Steps, APowerLossWhileTheGaugeCalibratesAnOffsetIsAFailure) {
  struct {
    const char *button, *tick;
    int transfers;  // from the click until the start subcommand has gone out
    const char* failure;
  } cases[] = {
      {"btnCalCCCounter", "ImageCCOffsetDone", 8, "CC Offset Calibration failed:  5"},
      {"btnBoardOffset", "ImgBoardOffset", 11, "Board Offset Calibration failed:  6"},
  };
  simConfig.offsetCalMs = 6000;  // the first poll comes while the gauge still calibrates
  for (auto& k : cases) {
    make(6, "kv550_1_10.encr");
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
    auto start = [&] {
      make(6, "kv550_1_10.encr");
      gauge->setErrors({3990.0 / 4000, -1.6, 1.045, 0, 0});
      gauge->setTruth({4000, 25, -2000});
      show();
    };
    // A first run without a loss gives the row to expect and the number of transfers. The loop
    // then repeats the step from a fresh start, with the loss one transfer later each time.
    start();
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
    EXPECT_GT(shown, 0) << "a loss before the write is survived";
  }
}

TEST_F(Steps, AnOffsetStepShowsWhatTheGaugeStored) {
  make(6, "kv550_1_10.encr", 1);
  gauge->setErrors({1, 0, 1, -3.5, 1.25});
  show();
  auto& df = c<ui::FlexGrid>("DFGrid");
  // The label is asserted first, so that a changed grid layout fails here and not as a wrong
  // offset below.
  ASSERT_EQ(df.textMatrix(2 + 8, 0), "Coulomb Cnt Offset");
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(c<ui::Image>("ImageCCOffsetDone").visible());
  EXPECT_EQ(df.textMatrix(2 + 8, 1), "-56") << "16 x -3.5, read back from the gauge";
}

TEST_F(Steps, WhileAnotherOperationOwnsTheBusNoStepAndNoScanTouchesTheGauge) {
  gauge->setTruth({4000, 25, -2000});
  show();
  voltTemp(nullptr, "26");
  ASSERT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
  // Only its address matters: it names the owner of the bus, so the release must pass the same
  // one.
  const int other = 0;
  ASSERT_TRUE(bench.wire.tryClaimBus(&other));
  gauge->takeLog();
  bench.clock_.runFor(6000);
  EXPECT_TRUE(gauge->takeLog().empty()) << "the scan waits";
  // The lease is refused before the mark is hidden or a record opened, so the mark from the
  // calibration above stays. A refused style or entry would hide it.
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
  // The timer fires while the step waits, which is when another operation could get in. A claim
  // that succeeds is given back at once, so it is noticed without blocking the step.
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
  // The 3000 ms CCA leaves room for about six ticks of 500 ms. Without this check two equal counts
  // of zero would pass.
  ASSERT_GT(asked, 4);
  EXPECT_EQ(refused, asked) << "no other claim while the step runs";
  EXPECT_TRUE(bench.wire.tryClaimBus(&other)) << "released at the end";
}

// A subcommand the gauge did not take fails the step with that subcommand's number, in its
// message and its record; the step still sends what follows, so that the gauge ends the
// calibration it may have started.
TEST_F(Steps, ALostSubcommandFailsAnOffsetStepWithItsNumber) {
  const struct {
    const char *button, *tick;
    int lost;
    int32_t result;
    const char* failure;
  } cases[] = {
      {"btnCalCCCounter", "ImageCCOffsetDone", gauge::sub::kCCOffsetCalibration,
       resultOf(CcOffsetFailure::StartSubcommand), "CC Offset Calibration failed:  2"},
      {"btnCalCCCounter", "ImageCCOffsetDone", gauge::sub::kOffsetCalibrationEnd,
       resultOf(CcOffsetFailure::EndSubcommand), "CC Offset Calibration failed:  3"},
      {"btnBoardOffset", "ImgBoardOffset", gauge::sub::kBoardOffsetCalibration,
       resultOf(BoardOffsetFailure::StartSubcommand), "Board Offset Calibration failed:  3"},
      {"btnBoardOffset", "ImgBoardOffset", gauge::sub::kOffsetCalibrationEnd,
       resultOf(BoardOffsetFailure::EndSubcommand), "Board Offset Calibration failed:  4"},
  };
  for (const auto& k : cases) {
    make(6, "kv550_1_10.encr");
    record();
    show();
    // Drops what was recorded while the screen came up, so that the count of one below is the
    // click alone.
    notes.ops.clear();
    int ends = 0;
    // Counts the end subcommand whether or not it is the one lost, then loses just the picked one.
    bench.wire.losesWrite = [&](uint8_t c, std::span<const uint8_t> b) {
      ends += Wire::isSubcommand(c, b, gauge::sub::kOffsetCalibrationEnd);
      return Wire::isSubcommand(c, b, k.lost);
    };
    c<ui::CommandButton>(k.button).userClick();
    EXPECT_EQ(messages(), std::vector<std::string>{k.failure}) << k.failure;
    EXPECT_EQ(ends, 1) << k.failure;
    EXPECT_FALSE(c<ui::Image>(k.tick).visible()) << k.failure;
    ASSERT_EQ(notes.ops.size(), 1u) << k.failure;
    EXPECT_FALSE(notes.ops.back().success) << k.failure;
    // The gauge still answers the probes, so the routine's own code is kept and not replaced by
    // the one for a silent gauge. The same two losses are 2 and 3 for the CC offset but 3 and 4
    // for the board offset.
    EXPECT_EQ(notes.ops.back().status, k.result) << k.failure;
    expectScreenBack();
  }
}

// The step must give up on busy bits that stay set and report 5. A power loss during the same step
// gives 6, so the two causes can be told apart.
TEST_F(Steps, BusyBitsThatNeverClearEndAfterThirtySeconds) {
  show();
  gauge->busyStuck(true);
  c<ui::CommandButton>("btnBoardOffset").userClick();
  EXPECT_EQ(messages(), std::vector<std::string>{"Board Offset Calibration failed:  5"});
  gauge->busyStuck(false);
  expectScreenBack();
}

// The gauge is sealed only after show, so the screen comes up as usual. The first box names a
// sealed part as the thing to check, and the step adds its code 3.
TEST_F(Steps, ASealedGaugeKeepsItsGain) {
  gauge->setTruth({3800, 25, -2000});
  show();
  gauge->setSealed(true);
  c<ui::CommandButton>("btnPackCurrent").userClick();
  EXPECT_EQ(
      messages(),
      (std::vector<std::string>{
          "Error writing Sense Resistor values to Dataflash. Please ensure part is not sealed.",
          "Current Calibration failed:  3"}));
  expectScreenBack();
}

TEST_F(Steps, ADroppedCommitIsCommittedAgainAndThreeAreCaughtByTheVerify) {
  gauge->setTruth({4000, 25, 0});
  show();
  // One lost commit is made good by a repeat, so no message appears and the +1.0 °C is stored as
  // 10.
  gauge->dropCommits(1);
  voltTemp(nullptr, "26");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(row(104)[12], 10);
  EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());

  // 27 is entered because 26 would ask for the value already stored, and the verify could not tell
  // a lost commit from a kept one.
  gauge->dropCommits(3);
  voltTemp(nullptr, "27");  // a new offset that the gauge acknowledges but does not store
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "Error writing Votlage/Temp values to Dataflash. Please ensure part is not sealed.",
                "Voltage/Temperture Calibration Failed! "}));
  EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible());
  expectScreenBack();
}

TEST_F(Steps, AFailureToEnterCalibrationModeShowsItsThreeMessages) {
  gauge->setTruth({3800, 25, -2000});
  show();
  // This subcommand goes out both when the step enters and when it leaves calibration mode. Losing
  // all of them stops the step at the entry, and the last of the three boxes is the step's own,
  // with code 1.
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
  // 0x002D alone does not tell entry from exit. Once 0x0081 has been seen calibration has begun,
  // so the next 0x002D is the exit, and `lost` limits the loss to that one.
  bool entered = false, lost = false;
  bench.wire.losesWrite = [&](uint8_t c, std::span<const uint8_t> b) {
    entered = entered || Wire::isSubcommand(c, b, 0x0081);
    const bool lose = entered && !lost && Wire::isSubcommand(c, b, 0x002D);
    lost = lost || lose;
    return lose;
  };
  voltTemp(nullptr, "26");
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
  bench.wire.losesWrite = [&](uint8_t c, std::span<const uint8_t> b) {
    entered = entered || Wire::isSubcommand(c, b, 0x0081);
    // From the first 0x0081 on each 0x002D is lost, so repeats cannot help, unlike the single loss
    // in the test before.
    return entered && Wire::isSubcommand(c, b, 0x002D);
  };
  voltTemp(nullptr, "26");
  EXPECT_EQ(messages(), std::vector<std::string>{"Not able to exit calibration mode. Please "
                                                 "check connection with gas gauge."});
  EXPECT_EQ(row(104)[12], 10) << "the offset itself was written";
  // The calibration's result is 0, so no box speaks of a failed calibration, yet finishStep
  // withholds the mark because the exit failed.
  EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible()) << "the step did not end well";
  ASSERT_EQ(gauge->mode(), sim::Mode::Calibration);
  auto& state = c<ui::Label>("lblGaugeState");
  EXPECT_TRUE(state.visible());
  EXPECT_NE(state.caption().find("calibration mode"), std::string::npos) << state.caption();
  bench.clock_.runFor(4000);
  EXPECT_TRUE(state.visible()) << "the scan keeps saying so";

  gauge->powerCycle();  // out of calibration mode, as after any power-on
  // A new true voltage, so that 3911 in the box can only come from a fresh reading.
  gauge->setTruth({3911, 25, 0});
  bench.clock_.runFor(4000);
  EXPECT_FALSE(state.visible());
  EXPECT_EQ(c<ui::TextBox>("txtCalMeasVoltage", 0).text(), "3911") << "live values again";
}

TEST_F(Steps, StyleTwoRestoresTheOpconfigFlag) {
  make(2, "kv551_2_01.encr");
  gauge->setTruth({3800, 25, 0});
  show();
  ASSERT_EQ(row(64)[0] & 0x01, 0x01);
  gauge->takeLog();
  voltTemp(nullptr, "26");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(row(64)[0] & 0x01, 0x01) << "put back after the temperature calibration";
  // A write to 0x3E selects the subclass and one to 0x60 commits it, so a commit counts only while
  // 64 is the last one selected. Two commits show that the flag was really cleared in between,
  // which the final value alone would not.
  int commits64 = 0, selected = -1;
  for (const auto& t : gauge->takeLog()) {
    if (t.write && t.command == 0x3E) selected = t.bytes[0];
    if (t.write && t.command == 0x60 && selected == 64) ++commits64;
  }
  EXPECT_EQ(commits64, 2) << "cleared, then restored";
  // Style 2 keeps the temperature offset in byte 11, where style 6 has it in byte 12.
  EXPECT_EQ(row(104)[11], 10) << "+1.0 °C";
}

TEST_F(Steps, VoltageCalibrationIsRefusedWhereTheStyleHasNoScale) {
  make(2, "kv551_2_01.encr");
  show();
  auto before = row(104);
  // 4000 passes the checks on the entry; the refusal comes later, from the calibration routine.
  voltTemp("4000", nullptr);
  auto shown = messages();
  ASSERT_GE(shown.size(), 1u);
  EXPECT_NE(shown[0].find("no voltage scale"), std::string::npos);
  EXPECT_EQ(row(104), before);
}

// What a user does for each step, with what flows through the pack while it runs.
struct StepRun {
  // Repeats the title of the step's StepInfo, because a test below compares it with the message
  // for a silent gauge.
  const char* title;
  const char* tick;
  // The offset steps need 0, or checkNoLoad refuses them; the pack current step needs a flow, here
  // a discharge.
  double currentMa;
  std::function<void(Steps&)> click;
};

std::vector<StepRun> allSteps() {
  auto click = [](const char* button) { return [button](Steps& s) { s.clickButton(button); }; };
  return {
      {"Coulomb Counter Offset Calibration", "ImageCCOffsetDone", 0, click("btnCalCCCounter")},
      {"Voltage and Temperature Calibration", "imgCalDoneBox", 0,
       [](Steps& s) { s.voltTempAgain("4000", "25"); }},
      {"Board Offset Calibration", "ImgBoardOffset", 0, click("btnBoardOffset")},
      {"Pack Current Calibration", "ImgPackCurrent", -2000, click("btnPackCurrent")},
  };
}

TEST_F(Steps, WithoutAKnownCalibrationStyleNoStepTouchesTheGauge) {
  const struct {
    const char* content;  // null: the file the host names does not exist
    const char* why;
  } cases[] = {
      {"[SoftwareCalibration]\nCalDebug=0\n", "has no calibration style"},
      {"[SoftwareCalibration]\nCalStyle=9\n", "CalStyle=9) is not one"},
      {"[SoftwareCalibration]\nCalStyle=9\n", "[SoftwareCalibration] CalStyle=9"},
      {nullptr, "does not exist"},
  };
  for (const auto& k : cases) {
    make(6, "kv550_1_10.encr");
    gauge->setTruth({4000, 25, 0});
    // make() has already named a good file. This replaces it before show, so the control has no
    // style when the screen comes up.
    const std::string ini = settings(k.content);
    record();
    show();
    auto& state = c<ui::Label>("lblGaugeState");
    EXPECT_TRUE(state.visible()) << "the screen says why";
    EXPECT_NE(state.caption().find(k.why), std::string::npos) << state.caption();
    EXPECT_NE(state.caption().find(ini), std::string::npos) << state.caption();
    const auto flash = gauge->flash().image();
    for (const StepRun& step : allSteps()) {
      c<ui::Image>(step.tick).setVisible(true);  // a mark from before
      gauge->takeLog();
      step.click(*this);
      EXPECT_TRUE(gauge->takeLog().empty()) << step.title << ": no transfer";
      const auto shown = messages();
      ASSERT_EQ(shown.size(), 1u) << step.title;
      EXPECT_EQ(shown[0], state.caption().substr(0, shown[0].size()));
      EXPECT_NE(shown[0].find("[SoftwareCalibration] CalStyle"), std::string::npos) << shown[0];
      EXPECT_NE(shown[0].find("(" + gauge::calStyleRange() + ")"), std::string::npos) << shown[0];
      EXPECT_FALSE(c<ui::Image>(step.tick).visible()) << step.title;
      ASSERT_FALSE(notes.ops.empty());
      EXPECT_FALSE(notes.ops.back().success) << step.title;
      EXPECT_EQ(notes.ops.back().message, shown[0]);
    }
    EXPECT_EQ(gauge->flash().image(), flash) << "nothing written";
  }
}

// The gauge reads 25.5 - 1.6 = 23.9, so the offset is 16 tenths. An entry cut to 25 would give 11.
TEST_F(Steps, ADecimalTemperatureIsCalibratedAsTyped) {
  gauge->setTruth({4000, 25.5, 0});
  gauge->setErrors({1, -1.6, 1, 0, 0});
  show();
  voltTemp(nullptr, "25.5");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(row(104)[12], 16);
  EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
}

// Cut off before any transfer of a step, the gauge is the tester's fault: the step says so,
// its record has 772 (what the headless host exits 4 on), and no box blames a sealed part.
// A cut after the step proved its work leaves the step done.
TEST_F(Steps, AGaugeCutOffAtAnyTransferOfAStepIsAFaultOfTheTester) {
  for (const StepRun& step : allSteps()) {
    auto start = [&] {
      make(6, "kv550_1_10.encr");
      gauge->setErrors({3990.0 / 4000, -1.6, 1.045, -3.5, 1.25});
      gauge->setTruth({4000, 25, step.currentMa});
      record();
      show();
      notes.ops.clear();
    };
    // The uncut run must succeed, and its transfers set the range of the loop below.
    start();
    const int64_t t0 = gauge->transferCount();
    step.click(*this);
    ASSERT_TRUE(c<ui::Image>(step.tick).visible()) << step.title << ": " << messages().size();
    const int64_t transfers = gauge->transferCount() - t0;
    int cut = 0;
    for (int64_t at = 0; at < transfers; ++at) {
      start();
      // nackAll lasts, unlike one lost transfer: the probes in gaugeStoppedAnswering fail too,
      // which is what turns the step's own code into 772.
      gauge->armAfter(static_cast<int>(at), [](sim::SimGauge& g) { g.nackAll(); });
      step.click(*this);
      const auto shown = messages();
      ASSERT_EQ(notes.ops.size(), 1u) << step.title << " " << at;
      const Notes::Op& op = notes.ops.back();
      // Cut late enough, the step has already ended well; guardedStep then skips the probes and
      // the record says done.
      if (op.success) {
        EXPECT_TRUE(c<ui::Image>(step.tick).visible()) << step.title << " " << at;
        continue;
      }
      ++cut;
      EXPECT_EQ(op.status, 772) << step.title << ", cut off before transfer " << at;
      const std::string said = std::string("The gauge stopped answering during ") + step.title +
                               ". Please check the connection with the gas gauge, then "
                               "calibrate this step again.";
      EXPECT_EQ(op.message, said) << at;
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown.back(), said) << at;
      for (const std::string& box : shown)
        EXPECT_EQ(box.find("sealed"), std::string::npos) << at << ": " << box;
      EXPECT_FALSE(c<ui::Image>(step.tick).visible()) << at;
      EXPECT_TRUE(c<ui::Label>("lblGaugeState").visible()) << at;
    }
    EXPECT_GT(cut, 0) << step.title;
  }
}

TEST_F(Steps, OffsetsAreMeasuredWithNoLoad) {
  const struct {
    int style;
    const char* description;
    const char* button;
    const char* tick;
  } cases[] = {
      {6, "kv550_1_10.encr", "btnBoardOffset", "ImgBoardOffset"},
      {6, "kv550_1_10.encr", "btnCalCCCounter", "ImageCCOffsetDone"},
      {2, "kv551_2_01.encr", "btnBoardOffset", "ImgBoardOffset"},
      {2, "kv551_2_01.encr", "btnCalCCCounter", "ImageCCOffsetDone"},
  };
  for (const auto& k : cases) {
    make(k.style, k.description);
    gauge->setTruth({3800, 25, -2000});
    record();
    show();
    const auto before = row(104);
    c<ui::CommandButton>(k.button).userClick();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 1u) << k.button;
    EXPECT_NE(shown[0].find("The gauge measures a current of -"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("please remove the load (at most 5 mA may flow)"), std::string::npos)
        << shown[0];
    EXPECT_FALSE(c<ui::Image>(k.tick).visible()) << k.button;
    EXPECT_EQ(row(104), before) << k.button << ": no offset stored";
    EXPECT_FALSE(notes.ops.back().success);
    // offsetStep adds no second box for kLoadFlows, so the last text shown, and with it the
    // record's message, is the one about the load.
    EXPECT_EQ(notes.ops.back().message, shown[0]);
    expectScreenBack();

    gauge->setTruth({3800, 25, 4});  // a few mA of leakage is no load
    c<ui::CommandButton>(k.button).userClick();
    EXPECT_TRUE(messages().empty()) << k.button;
    EXPECT_TRUE(c<ui::Image>(k.tick).visible()) << k.button;
  }
}

// A gauge that restarts between the current's question and its answer answers 0 mA: that one
// reading must not pass a loaded pack for an unloaded one.
TEST_F(Steps, ALoadIsSeenThroughARestartOfTheGauge) {
  for (const char* button : {"btnBoardOffset", "btnCalCCCounter"}) {
    make(6, "kv550_1_10.encr");
    gauge->setTruth({3800, 25, -2000});
    show();
    const auto before = row(104);
    // The restart makes the first reading 0 mA, which is within the limit, so checkNoLoad asks
    // again and meets the load.
    gauge->armAfter(1, [](sim::SimGauge& g) { g.powerCycle(); });  // after the question
    c<ui::CommandButton>(button).userClick();
    const auto shown = messages();
    ASSERT_FALSE(shown.empty()) << button;
    EXPECT_NE(shown.back().find("please remove the load"), std::string::npos) << shown.back();
    EXPECT_EQ(row(104), before) << button << ": no offset stored";
  }
}

TEST_F(Steps, AVoltageCorrectionNoDividerNeedsIsRefused) {
  // A gain of 1/3 reads 1333 mV and asks for x3.001. A gain of 1.3 reads 5200 mV and asks for 4000
  // / 5200 = 0.769, below 1 / 1.25 = 0.8. At 0.9 the reading is 3600 mV, and x1.111 is accepted.
  const struct {
    double gain;
    const char* entered;
    const char* message;  // null: calibrated
  } cases[] = {
      {1.0 / 3, "4000",
       "The gauge measures 1333 mV where 4000 mV was entered: a correction of x3.001, more than a "
       "voltage divider can need (less than x1.25 either way). Please check the voltage entered "
       "and the number of series cells, voltage divider and VOLSEL bit in Pack Configuration. No "
       "calibration data written."},
      {1.3, "4000",
       "The gauge measures 5200 mV where 4000 mV was entered: a correction of x0.769, more than a "
       "voltage divider can need (less than x1.25 either way). Please check the voltage entered "
       "and the number of series cells, voltage divider and VOLSEL bit in Pack Configuration. No "
       "calibration data written."},
      {0.9, "4000", nullptr},
  };
  for (const auto& k : cases) {
    make(6, "kv550_1_10.encr");
    gauge->setTruth({4000, 25, 0});
    gauge->setErrors({k.gain, 0, 1, 0, 0});
    show();
    const auto before = row(104);
    voltTemp(k.entered, nullptr);
    const auto shown = messages();
    if (!k.message) {
      EXPECT_TRUE(shown.empty()) << k.gain;
      EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
      continue;
    }
    ASSERT_EQ(shown.size(), 2u) << k.gain;
    EXPECT_EQ(shown[0], k.message);
    EXPECT_EQ(shown[1], "Voltage/Temperture Calibration Failed! ");
    EXPECT_EQ(row(104), before);
  }
}

TEST_F(Steps, AVoltageScaleTheGaugeCannotHoldSaysSo) {
  gauge->setTruth({4000, 25, 0});
  gauge->poke(104, 14, {0xF0, 0x00});  // 61440: 1.1 times that does not fit in 16 bits
  // The factor 20451 / 61440 cancels the poked scale, which leaves the gauge reading 4000 / 1.1,
  // about 3636 mV. The correction of 1.1 passes the divider check, but 61440 x 1.1 = 67584 exceeds
  // 65535.
  gauge->setErrors({1 / 1.1 * 20451 / 61440.0, 0, 1, 0, 0});
  show();
  const auto before = row(104);
  voltTemp("4000", nullptr);
  const auto shown = messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("The new voltage scale 6"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("is outside what the gauge can store (0 to 65535). No calibration "
                          "data written."),
            std::string::npos)
      << shown[0];
  EXPECT_EQ(row(104), before);
}

// The record of a voltage and temperature step the plug-in refused keeps the reason's number:
// the line reads it, so the number stays whatever the name.
TEST_F(Steps, ARefusedVoltageOrTemperatureStepKeepsItsReasonInItsRecord) {
  const struct {
    const char* name;
    int style;
    const char* description;
    double gain;
    int scale;  // the voltage scale the gauge holds; 0: the sample's
    const char *volts, *temp;
    VoltTempFailure failure;
    // A literal beside the enum value, so that renumbering the enum fails here and does not
    // silently change the record.
    int32_t number;
  } cases[] = {
      {"no voltage scale", 2, "kv551_2_01.encr", 1, 0, "4000", nullptr,
       VoltTempFailure::NoVoltageScale, 3},
      {"correction beyond a divider", 6, "kv550_1_10.encr", 1.0 / 3, 0, "4000", nullptr,
       VoltTempFailure::CorrectionTooLarge, 5},
      {"scale out of range", 6, "kv550_1_10.encr", 1 / 1.1 * 20451 / 61440.0, 61440, "4000",
       nullptr, VoltTempFailure::ScaleOutOfRange, 4},
      {"temperature correction out of range", 6, "kv550_1_10.encr", 1, 0, nullptr, "85",
       VoltTempFailure::TemperatureOutOfRange, 1},
  };
  // In the last case 85 is the highest entry allowed and passes validation, but at a true 25 it
  // asks for +60.0 °C, 600 tenths, more than a signed byte holds.
  for (const auto& k : cases) {
    make(k.style, k.description);
    gauge->setTruth({4000, 25, 0});
    if (k.scale) gauge->poke(104, 14, {uint8_t(k.scale >> 8), uint8_t(k.scale & 0xFF)});
    gauge->setErrors({k.gain, 0, 1, 0, 0});
    record();
    show();
    notes.ops.clear();
    voltTemp(k.volts, k.temp);
    messages();
    ASSERT_EQ(notes.ops.size(), 1u) << k.name;
    EXPECT_FALSE(notes.ops.back().success) << k.name;
    EXPECT_EQ(notes.ops.back().status, k.number) << k.name;
    EXPECT_EQ(resultOf(k.failure), k.number) << k.name;
    EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible()) << k.name;
  }
}

TEST_F(Steps, ARefusedAttemptHidesTheStepsEarlierMark) {
  gauge->setTruth({4000, 25, 0});
  record();
  show();
  voltTemp(nullptr, "26");
  ASSERT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
  voltTemp(nullptr, nullptr);  // nothing checked: nothing to do
  messages();
  // guardedStep hides the mark before it runs the step, so even a step that returns at once leaves
  // none from the earlier success.
  EXPECT_FALSE(c<ui::Image>("imgCalDoneBox").visible());
  EXPECT_FALSE(notes.ops.back().success) << "no record of a step done";
}

// The gauge takes the new rows and then stops answering: the record names what it was asked
// to hold, since nobody could read it back.
TEST_F(Steps, AStepCutOffAfterItsWriteRecordsTheValuesNotReadBack) {
  gauge->setTruth({4000, 25, 0});
  gauge->setErrors({3990.0 / 4000, -1.6, 1, 0, 0});
  record();
  show();
  bool committed = false;
  // Used as a hook only: it returns false, so no write is lost. At the first commit it arms the
  // silence for one transfer later, which lets the commit through; `committed` keeps later commits
  // from arming it again.
  bench.wire.losesWrite = [&](uint8_t c, std::span<const uint8_t>) {
    if (c == 0x60 && !committed) gauge->armAfter(1, [](sim::SimGauge& g) { g.nackAll(); });
    committed = committed || c == 0x60;
    return false;
  };
  voltTemp("4000", "25");
  messages();
  EXPECT_EQ(row(104)[12], 0x10) << "the gauge took the offset";
  ASSERT_EQ(notes.ops.size(), 1u);
  const Notes::Op& op = notes.ops.back();
  EXPECT_EQ(op.status, 772);
  EXPECT_EQ(op.after("voltage scale"), "20502 (not read back)");
  EXPECT_EQ(op.after("temperature offset"), "16 (not read back)");
  EXPECT_EQ(op.after("CC offset"), "(none)") << "unchanged, so not listed";

  // A new start for the second case. make also drops the hook above, which refers to `committed`.
  make(6, "kv550_1_10.encr");
  gauge->setErrors({1, 0, 1, -3.5, 1.25});
  record();
  show();
  bench.wire.losesWrite = [&](uint8_t c, std::span<const uint8_t> b) {
    if (Wire::isSubcommand(c, b, 0x000A)) gauge->armAfter(1, [](sim::SimGauge& g) { g.nackAll(); });
    return false;
  };
  c<ui::CommandButton>("btnCalCCCounter").userClick();
  messages();
  EXPECT_EQ(notes.ops.back().status, 772);
  // The gauge works out the CC offset itself, so unlike the scale above there is no value sent
  // that the record could name.
  EXPECT_EQ(notes.ops.back().after("CC offset"), "not read back");
}

}  // namespace
}  // namespace kv::cal
