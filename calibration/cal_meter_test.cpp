// "Read meter" on the calibration screen: a station instrument fills an Actual box, and the
// step's record says which references were read and which were typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/cal_control.h"
#include "host/meter_source.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::cal {
namespace {

using host::Quantity;

// Instruments that answer what the test sets, counting the reads.
class FakeMeters : public host::MeterSource {
 public:
  std::map<Quantity, host::MeterResult> results;  // a quantity here has a meter
  bool throws = false;
  int readCount = 0;

  // Sets a good reading with a fixed time and instrument, so the tests can compare the label and
  // the record with constant texts.
  void answers(Quantity q, double value) {
    results[q] = {.ok = true,
                  .reading = {.quantity = q,
                              .value = value,
                              .instrument = instrument,
                              .readAt = "2027-01-01T09:15:02.125Z",
                              .readings = 3},
                  .error = {}};
  }
  // The entry stays in results, so hasMeter still says yes: a failing meter keeps its button,
  // unlike a quantity that has no meter.
  void fails(Quantity q, const std::string& error) {
    results[q] = {.ok = false, .reading = {}, .error = error};
  }
  bool hasMeter(Quantity q) const override { return results.count(q) != 0; }
  // An exception comes before any set answer. A quantity without an entry answers through
  // NoMeters, just as ReadMeter does when the host offers no source.
  host::MeterResult read(Quantity q) override {
    ++readCount;
    if (throws) throw std::runtime_error("the meter's connection broke");
    auto it = results.find(q);
    if (it == results.end()) return host::NoMeters().read(q);
    last_[q] = it->second;
    return it->second;
  }
  const host::MeterResult* last(Quantity q) const override {
    auto it = last_.find(q);
    return it == last_.end() ? nullptr : &it->second;
  }

  // The tests expect vendor, model, serial and firmware in the label and the record; the device
  // string is not part of that text.
  host::Instrument instrument{.vendor = "Example Instruments",
                              .model = "DM-100",
                              .serial = "SIM0001",
                              .firmware = "1.0",
                              .device = "scpi-dmm:conn=tcp-raw/127.0.0.1/5025"};

 private:
  std::map<Quantity, host::MeterResult> last_;
};

// The inputs of the steps, by name; a name noted twice keeps its last value.
class Inputs : public host::OperationRecorder {
 public:
  std::map<std::string, std::string> inputs;
  // "(none)" tells an input that was never noted from one noted as empty, which is how the tests
  // see that a typed reference has no meter fields.
  std::string get(const std::string& name) const {
    auto it = inputs.find(name);
    return it == inputs.end() ? "(none)" : it->second;
  }
  // Each operation starts with an empty map, so a "_meter" noted by an earlier step cannot pass
  // for one of the current step.
  void begin(const std::string&) override { inputs.clear(); }
  void input(const std::string& name, const std::string& value) override { inputs[name] = value; }
  void value(const std::string&, const std::string&, const std::string&) override {}
  void verify(const std::string&, bool) override {}
  void end(bool, int32_t, const std::string&) override {}
};

// The container the control is built in. Parent gives the gauge that make put in device, null
// before that, and message boxes collect in the scripted dialogs until takeShown removes them.
class Bench : public host::Container {
 public:
  host::HostDevice* Parent() override { return device; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return 0; }
  VirtualClock clock_{9 * 3600};
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  host::HostDevice* device = nullptr;
};

// What the screen and the record should use for one quantity; an index of -1 means a box that is
// not part of an array.
struct Row {
  Quantity quantity;
  const char* button;
  const char* label;
  const char* box;
  int index;
  const char* input;
  const char* title;
};
// These names repeat those of cal_meter.cpp on purpose of comparison: a control, input or title
// renamed there has to be renamed here too, or the tests fail.
const Row kRows[] = {
    {Quantity::Voltage, "cmdMeterVoltage", "lblMeterVoltage", "txtVoltage", 0, "actual_voltage_mv",
     "Voltage meter"},
    {Quantity::Temperature, "cmdMeterTemp", "lblMeterTemp", "txtActualTemp", 0,
     "actual_temperature_c", "Temperature meter"},
    {Quantity::Current, "cmdMeterCurrent", "lblMeterCurrent", "txtActualCurrent", -1,
     "actual_current_ma", "Current meter"},
};
// Throws for a quantity without a row, where meterRow in the tested code falls back to its first
// row; a gap in the table thus fails the test at once.
const Row& rowOf(Quantity q) {
  for (const Row& r : kRows)
    if (r.quantity == q) return r;
  throw std::logic_error("no row");
}

// Holds one simulated gauge and one calibration control, both rebuilt by make. A test attaches
// meters to the gauge first and then calls show, because the buttons are decided there; after that
// it clicks, runs steps and looks at inputs.
class MeterButtons : public ::testing::Test {
 protected:
  // Builds a fresh gauge, module and control; tests also call it inside loops so that no case sees
  // the box texts or readings of the one before. A new gauge has to be given its meters again. A
  // failing ASSERT leaves only this function, not the calling test.
  void make(int style) {
    // The old control goes first, before the gauge and the module it was working with are replaced
    // beneath it.
    control.reset();
    auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/kv550_1_10.encr");
    ASSERT_TRUE(r.ok);
    sim::SimConfig config;
    config.style = style;
    gauge = sim::SimGauge::create(bench.clock_, r.model, config);
    gauge->setTruth({16000, 25.0, -2000});
    bench.device = gauge.get();
    const std::string ini = dir.file("t.ini");
    ASSERT_FALSE(fs::writeFileAtomic(
        ini, "[SoftwareCalibration]\nCalStyle=" + std::to_string(style) + "\nCalDebug=0\n"));
    module = CalModule{};
    control = std::make_unique<CalControl>(bench, module);
    control->setProperty("TargetIniFile", host::Value(ini));
  }
  void SetUp() override { make(6); }
  // The control is destroyed while its gauge still exists, and the gauge then lets go of inputs in
  // case a step ended before runStep detached it.
  void TearDown() override {
    control.reset();
    if (gauge) gauge->setRecorder(nullptr);
  }
  // Drops the boxes that showing may raise, so that a later takeShown holds only what the test
  // itself caused.
  void show() {
    control->show();
    bench.dialogs_.takeShown();
  }
  template <class T>
  T& c(const char* name, int index = -1) {
    return control->surface().get<T>(name, index);
  }
  ui::TextBox& box(Quantity q) { return c<ui::TextBox>(rowOf(q).box, rowOf(q).index); }
  ui::Label& label(Quantity q) { return c<ui::Label>(rowOf(q).label); }
  void click(Quantity q) { c<ui::CommandButton>(rowOf(q).button).userClick(); }
  // Runs the step that takes the quantity's box, recording its inputs.
  void runStep(Quantity q) {
    gauge->setRecorder(&inputs);
    // Current has a button of its own. Voltage and temperature share btnCalibrate, so one check
    // box is set and the other cleared to run just the wanted one.
    if (q == Quantity::Current) {
      c<ui::CommandButton>("btnPackCurrent").userClick();
    } else {
      c<ui::CheckBox>("chkVoltageCal").setValue(q == Quantity::Voltage ? 1 : 0);
      c<ui::CheckBox>("chkTemp", 0).setValue(q == Quantity::Temperature ? 1 : 0);
      c<ui::CommandButton>("btnCalibrate").userClick();
    }
    gauge->setRecorder(nullptr);
    // Messages from the step are discarded: the callers check what was recorded, not whether the
    // calibration succeeded.
    bench.dialogs_.takeShown();
  }
  // The suffix picks a companion input, such as "_source", giving "actual_voltage_mv_source";
  // without one it is the reference itself.
  std::string input(Quantity q, const std::string& suffix = "") {
    return inputs.get(rowOf(q).input + suffix);
  }

  // Members are destroyed in reverse order, so the control goes before the module and gauge, and
  // the gauge before the recorder, meters and clock it was given pointers or references to. Keep
  // that order when adding fields.
  fs::TempDir dir;
  Bench bench;
  FakeMeters meters;
  Inputs inputs;
  std::unique_ptr<sim::SimGauge> gauge;
  CalModule module;
  std::unique_ptr<CalControl> control;
};

TEST_F(MeterButtons, ShowOnlyBesideTheBoxesTheStationHasAMeterFor) {
  struct Case {
    const char* name;
    bool device;  // whether the host offers instruments at all
    std::vector<Quantity> metered;
  };
  const Case cases[] = {
      {"no instruments offered", false, {}},
      {"instruments, none set", true, {}},
      {"voltage only", true, {Quantity::Voltage}},
      {"temperature and current", true, {Quantity::Temperature, Quantity::Current}},
      {"all three", true, {Quantity::Voltage, Quantity::Temperature, Quantity::Current}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    make(6);
    meters.results.clear();
    // The value 1 does not matter here: having an entry is what makes hasMeter true.
    for (Quantity q : k.metered) meters.answers(q, 1);
    gauge->setMeters(k.device ? &meters : nullptr);
    show();
    for (const Row& r : kRows) {
      const bool metered =
          std::find(k.metered.begin(), k.metered.end(), r.quantity) != k.metered.end();
      EXPECT_EQ(c<ui::CommandButton>(r.button).visible(), metered) << r.button;
      EXPECT_EQ(c<ui::Label>(r.label).visible(), metered) << r.label;
      EXPECT_EQ(c<ui::CommandButton>(r.button).caption(), "Read meter");
    }
  }
}

// Attaching or removing a source changes nothing on a screen already shown; ShowMeterButtons asks
// again at the next show, in both directions.
TEST_F(MeterButtons, AMeterSetUpAfterAShowAppearsAtTheNextShow) {
  show();
  EXPECT_FALSE(c<ui::CommandButton>("cmdMeterVoltage").visible());
  meters.answers(Quantity::Voltage, 4000);
  gauge->setMeters(&meters);
  EXPECT_FALSE(c<ui::CommandButton>("cmdMeterVoltage").visible()) << "decided at a show";
  show();
  EXPECT_TRUE(c<ui::CommandButton>("cmdMeterVoltage").visible());
  gauge->setMeters(nullptr);
  show();
  EXPECT_FALSE(c<ui::CommandButton>("cmdMeterVoltage").visible());
}

TEST_F(MeterButtons, AReadingFillsTheBoxAtItsPrecisionAndTheRecordNamesTheMeter) {
  struct Case {
    Quantity quantity;
    double value;
    const char* text;
  };
  // Voltage and current round to whole units, temperature to tenths. 3999.5 rounds away from zero
  // to "4000"; 25.37 becomes 253.7, then 254, then "25.4"; -0.04 rounds to a negative zero, which
  // boxText turns into "0.0" without a sign.
  const Case cases[] = {
      {Quantity::Voltage, 16012.3, "16012"},  {Quantity::Voltage, 3999.5, "4000"},
      {Quantity::Temperature, 25.37, "25.4"}, {Quantity::Temperature, -0.04, "0.0"},
      {Quantity::Current, -1999.6, "-2000"},  {Quantity::Current, 1500.2, "1500"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(rowOf(k.quantity).input) + " " + k.text);
    make(6);
    gauge->setMeters(&meters);
    meters.answers(k.quantity, k.value);
    show();
    // Taken after show, which may talk to the gauge itself, so the comparison covers the click
    // alone.
    const int64_t transfers = gauge->transfers();
    click(k.quantity);
    EXPECT_EQ(gauge->transfers(), transfers) << "a meter's reading asks the gauge nothing";
    EXPECT_TRUE(bench.dialogs_.takeShown().empty());
    EXPECT_EQ(box(k.quantity).text(), k.text);
    const std::string shown = label(k.quantity).caption();
    EXPECT_NE(shown.find("Example Instruments DM-100, S/N SIM0001, firmware 1.0"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("09:15:02"), std::string::npos) << shown;

    runStep(k.quantity);
    EXPECT_EQ(input(k.quantity), k.text);
    EXPECT_EQ(input(k.quantity, "_source"), "meter");
    EXPECT_EQ(input(k.quantity, "_meter"), "Example Instruments DM-100, S/N SIM0001, firmware 1.0");
    EXPECT_EQ(input(k.quantity, "_read_at"), "2027-01-01T09:15:02.125Z");
  }
}

// A voltage meter is available but never clicked, so its mere presence must not mark the reference
// as read. The boxes keep their initial texts.
TEST_F(MeterButtons, ATypedReferenceIsRecordedAsTyped) {
  gauge->setMeters(&meters);
  meters.answers(Quantity::Voltage, 4000);
  show();
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.input);
    runStep(r.quantity);
    EXPECT_EQ(input(r.quantity, "_source"), "typed");
    EXPECT_EQ(input(r.quantity, "_meter"), "(none)");
    EXPECT_EQ(input(r.quantity, "_read_at"), "(none)");
  }
}

TEST_F(MeterButtons, AnEditAfterTheReadingMakesTheReferenceTypedAgain) {
  gauge->setMeters(&meters);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.input);
    // The current needs a value of its own, while 30 serves both other boxes, appearing as "30"
    // for voltage and "30.0" for temperature.
    meters.answers(r.quantity, r.quantity == Quantity::Current ? -2000 : 30);
    show();
    click(r.quantity);
    ASSERT_FALSE(label(r.quantity).caption().empty());
    const std::string read = box(r.quantity).text();
    // The text now differs from the one the meter filled in, so the Change handler drops the
    // reading and clears the label.
    box(r.quantity).userType("1");
    EXPECT_EQ(label(r.quantity).caption(), "") << "the label no longer speaks for the box";
    // Typing the same text back does not restore the reading: noteActual needs both a held reading
    // and a matching text, and the reading is gone.
    box(r.quantity).userType(read);
    runStep(r.quantity);
    EXPECT_EQ(input(r.quantity), read);
    EXPECT_EQ(input(r.quantity, "_source"), "typed")
        << "the user typed it, even if it reads as the meter did";
    EXPECT_EQ(input(r.quantity, "_meter"), "(none)");
  }
}

TEST_F(MeterButtons, AFailedReadingShowsItsErrorAndLeavesTheBoxAndTheGaugeAlone) {
  gauge->setMeters(&meters);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.input);
    meters.answers(r.quantity, 20);
    show();
    click(r.quantity);  // an earlier reading the failure must not take away
    const std::string before = box(r.quantity).text();
    const std::string shown = label(r.quantity).caption();
    // Replaces the good answer only in the fake; the control still holds the reading from the
    // first click.
    meters.fails(r.quantity, "the meter X did not answer within 10 s");
    const int64_t transfers = gauge->transfers();
    click(r.quantity);
    auto boxes = bench.dialogs_.takeShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, r.title);
    // The meter's line arrives without a capital or a full stop; sentence adds both before the
    // remark about the box is appended.
    EXPECT_EQ(boxes[0].text,
              "The meter X did not answer within 10 s. The Actual box is left as it was.");
    EXPECT_EQ(box(r.quantity).text(), before);
    EXPECT_EQ(label(r.quantity).caption(), shown);
    EXPECT_EQ(gauge->transfers(), transfers);
    runStep(r.quantity);
    EXPECT_EQ(input(r.quantity, "_source"), "meter") << "the earlier reading still stands";
  }
}

TEST_F(MeterButtons, AReadingTheBoxCannotHoldOrAnExceptionIsAMessageAndNothingWritten) {
  gauge->setMeters(&meters);
  // Six characters are more than the voltage box takes. ReadMeter checks the length before it
  // stores or shows anything, so the box keeps its initial "4000".
  meters.answers(Quantity::Voltage, 123456.0);
  show();
  click(Quantity::Voltage);
  auto boxes = bench.dialogs_.takeShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("123456 mV"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(box(Quantity::Voltage).text(), "4000");

  // The exception leaves read before a result exists; ReadMeter catches it and shows its text, so
  // it does not escape the click.
  meters.throws = true;
  click(Quantity::Voltage);
  boxes = bench.dialogs_.takeShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Voltage meter");
  EXPECT_NE(boxes[0].text.find("the meter's connection broke"), std::string::npos);
  EXPECT_EQ(box(Quantity::Voltage).text(), "4000");
  EXPECT_EQ(label(Quantity::Voltage).caption(), "");
}

TEST_F(MeterButtons, AReadingNeedsNoClaimOfTheGaugesBus) {
  gauge->setMeters(&meters);
  meters.answers(Quantity::Voltage, 3700);
  show();
  // The address of this variable stands for another user of the bus; its value is not used.
  const int other = 0;
  ASSERT_TRUE(gauge->tryClaimBus(&other));
  // The reading comes from the meter source, so the click works while the bus is held by someone
  // else.
  click(Quantity::Voltage);
  gauge->releaseBus(&other);
  EXPECT_TRUE(bench.dialogs_.takeShown().empty());
  EXPECT_EQ(box(Quantity::Voltage).text(), "3700");
}

// The references the meters give calibrate the gauge as typed ones do.
TEST_F(MeterButtons, ReadReferencesCalibrateVoltageAndTemperature) {
  gauge->setTruth({4000, 25.0, 0});
  gauge->setErrors({3990.0 / 4000, -1.6, 1, 0, 0});
  gauge->setMeters(&meters);
  // The readings are slightly off on purpose of rounding: 4000.2 enters the box as "4000" and
  // 25.02 as "25.0", the same references a user would type.
  meters.answers(Quantity::Voltage, 4000.2);
  meters.answers(Quantity::Temperature, 25.02);
  show();
  click(Quantity::Voltage);
  click(Quantity::Temperature);
  // The step is run here directly rather than through runStep, which selects one quantity at a
  // time and discards the messages checked below.
  gauge->setRecorder(&inputs);
  c<ui::CheckBox>("chkVoltageCal").setValue(1);
  c<ui::CheckBox>("chkTemp", 0).setValue(1);
  c<ui::CommandButton>("btnCalibrate").userClick();
  gauge->setRecorder(nullptr);
  EXPECT_TRUE(bench.dialogs_.takeShown().empty());
  EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
  EXPECT_EQ(input(Quantity::Voltage, "_source"), "meter");
  EXPECT_EQ(input(Quantity::Temperature, "_source"), "meter");
  std::vector<uint8_t> row(32);
  // Read from the simulated gauge's flash, so the check covers what the step stored and not what
  // the screen shows.
  gauge->flash().read(104, 0, row.data(), 32);
  EXPECT_EQ(row[14], 0x50);  // the voltage scale and temperature offset of typed 4000 and 25
  EXPECT_EQ(row[15], 0x16);
  EXPECT_EQ(row[12], 0x10);
}

}  // namespace
}  // namespace kv::cal
