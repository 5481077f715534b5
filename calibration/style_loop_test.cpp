// Every calibration style of the table, closing the loop: a simulated chip of that style with
// front-end errors, the steps its style offers clicked as a user clicks them, and the gauge
// reports the pack's truth afterwards. The simulator lays the constants out by its own table,
// so a place the plug-in's table has wrong shows here as a reading that stays off.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "calibration/cal_control.h"
#include "gauge/cal_style.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "sim/sim_gauge.h"
#include "sim/sim_styles.h"
#include "xcfg/model.h"

namespace kv::cal {
namespace {

const std::string kSample = KV_SAMPLE_SOURCE;
constexpr const char* kDefaultDescription = "kv550_1_10.encr";
constexpr size_t kNameBuffer = 256;
constexpr int64_t kScanMs = 4000;  // long enough for the screen's scan to read everything again

xcfg::Model load(const std::string& name) {
  auto r = xcfg::loadFile(kSample + "/" + name);
  EXPECT_TRUE(r.ok) << r.error;
  return r.model;
}

// The description of the sample device whose target settings name this style, if any.
std::string sampleDescription(int style) {
  const std::string host = kSample + "/kvValmo.ini";
  for (const std::string& key : ini::readKeys("Targets", host)) {
    const std::string target =
        kSample + "/" + ini::readString("Targets", key, "", host, kNameBuffer);
    if (ini::readInt("SoftwareCalibration", "CalStyle", -1, target) == style)
      return ini::readString("DataFlash", "Defaults", "", target, kNameBuffer);
  }
  return {};
}

// Puts an item at that place of a subclass, in place of the items it overlaps.
void put(xcfg::Model& m, int subclass, int offset, const char* name, const char* type,
         const char* value) {
  if (offset < 0) return;
  const int end = offset + xcfg::typeSize(type);
  for (auto& c : m.classes)
    for (auto& s : c.subclasses) {
      if (s.id != subclass) continue;
      std::erase_if(s.items, [&](const xcfg::Item& i) {
        return i.offset < end && offset < i.offset + xcfg::typeSize(i.type);
      });
      s.items.push_back({name, offset, type, value, value});
      return;
    }
  ADD_FAILURE() << "the description has no subclass " << subclass;
}

// A fresh chip of a style no sample device has: the default device with its calibration
// constants where the simulator's table puts them for that style.
xcfg::Model freshChip(const sim::SimStyle& s) {
  xcfg::Model m = load(kDefaultDescription);
  put(m, s.ccGainRow, s.ccGain, "CC Gain", "F4", "0.9487");
  put(m, sim::kCalRow1, s.ccOffset, "CC Offset", "I2", "0");
  put(m, sim::kCalRow1, s.boardOffset, "Board Offset", "U1", "0");
  put(m, sim::kCalRow1, s.tempOffset, "Ext Temp Offset", "I1", "0");
  put(m, sim::kCalRow1, s.voltScale, "Voltage Scale", "U2", "20451");
  return m;
}

class Bench : public host::Container {
 public:
  host::HostDevice* Parent() override { return gauge; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return 0; }
  VirtualClock clock_{9 * 3600};
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  host::HostDevice* gauge = nullptr;
};

class ClosingTheLoop : public ::testing::TestWithParam<gauge::CalStyle> {
 protected:
  void make(int style) {
    const std::string sample = sampleDescription(style);
    const xcfg::Model description = sample.empty() ? freshChip(sim::simStyle(style)) : load(sample);
    sim::SimConfig config;
    config.style = style;
    std::string error;
    gauge = sim::SimGauge::create(bench.clock_, description, config, &error);
    ASSERT_TRUE(gauge) << error;
    bench.gauge = gauge.get();
    const std::string ini = dir.file("t.ini");
    ASSERT_FALSE(fs::writeFileAtomic(
        ini, "[SoftwareCalibration]\nCalStyle=" + std::to_string(style) + "\nCalDebug=0\n"));
    control = std::make_unique<CalControl>(bench, module);
    control->setProperty("TargetIniFile", host::Value(ini));
  }
  void TearDown() override { control.reset(); }

  template <class T>
  T& c(const char* name, int index = -1) {
    return control->surface().get<T>(name, index);
  }
  void click(const char* button) { c<ui::CommandButton>(button).userClick(); }
  std::vector<std::string> messages() {
    std::vector<std::string> t;
    for (auto& s : bench.dialogs_.takeShown()) t.push_back(s.text);
    return t;
  }

  fs::TempDir dir;
  Bench bench;
  std::unique_ptr<sim::SimGauge> gauge;
  CalModule module;
  std::unique_ptr<CalControl> control;
};

TEST_P(ClosingTheLoop, TheGaugeReportsTheTruthAfterTheStepsItOffers) {
  const gauge::CalStyle& style = GetParam();
  ASSERT_EQ(sim::simStyle(style.code).code, style.code)
      << "the simulator's table has no row for style " << style.code;
  make(style.code);
  const bool voltage = style.voltScalePos >= 0;
  gauge->setErrors({1.009, 2.7, 1.045, -3.5, 1.25});
  gauge->setTruth({3700, 31.0, 0});
  control->show();
  bench.dialogs_.takeShown();

  if (style.hasCurrentSteps) {
    click("btnCalCCCounter");
    click("btnBoardOffset");
    bench.clock_.runFor(2500);
  }
  c<ui::CheckBox>("chkVoltageCal").setValue(voltage ? 1 : 0);
  c<ui::CheckBox>("chkTemp", 0).setValue(1);
  if (voltage) c<ui::TextBox>("txtVoltage", 0).userType("3700");
  c<ui::TextBox>("txtActualTemp", 0).userType("31");
  click("btnCalibrate");
  if (style.hasCurrentSteps) {
    gauge->setTruth({3700, 31.0, -2000});
    bench.clock_.runFor(2500);
    c<ui::TextBox>("txtActualCurrent").userType("-2000");
    click("btnPackCurrent");
  }
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(c<ui::Image>("imgCalDoneBox").visible());
  for (const char* tick : {"ImageCCOffsetDone", "ImgBoardOffset", "ImgPackCurrent"})
    EXPECT_EQ(c<ui::Image>(tick).visible(), style.hasCurrentSteps) << tick;
  EXPECT_TRUE(c<ui::CommandButton>("btnCalibrate").enabled());
  EXPECT_TRUE(c<ui::CheckBox>("chkVoltageCal").enabled());
  EXPECT_TRUE(control->tmrScan().enabled());
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);

  gauge->setTruth({3900, 18.5, -800});
  if (voltage) {
    EXPECT_NEAR(gauge->reportedVoltage(), 3900, 1);
  }
  EXPECT_NEAR((gauge->reportedTemperatureK10() - 2732) / 10.0, 18.5, 0.1);
  if (style.hasCurrentSteps) {
    EXPECT_NEAR(gauge->reportedCurrent(), -800, 800 * 0.005);
  }
  // The screen reads them through the style's own commands.
  bench.clock_.runFor(kScanMs);
  EXPECT_EQ(c<ui::TextBox>("txtCalMeasVoltage", 0).text(),
            std::to_string(gauge->reportedVoltage()));
  EXPECT_EQ(c<ui::TextBox>("txtMeasTemp", 0).text(), "18.5");
  if (style.hasCurrentSteps) {
    EXPECT_EQ(c<ui::TextBox>("txtMeasuredCurrent").text(),
              std::to_string(gauge->reportedCurrent()));
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, ClosingTheLoop,
                         ::testing::ValuesIn(gauge::calStyles().begin(), gauge::calStyles().end()),
                         [](const auto& info) {
                           return "style" + std::to_string(info.param.code);
                         });

}  // namespace
}  // namespace kv::cal
