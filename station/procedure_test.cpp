// A product's procedure run on the simulated gauge: each fault gives its verdict and reason,
// and a refusal before writing leaves the gauge as it was.
#include "station/procedure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "gauge/commands.h"
#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "platform/ui/dialogs.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// The sample installation with the built plug-ins, in a folder of the test's own: a run
// writes records and may change the chemistry plug-in's settings.
void copySampleHost(const std::string& to) {
  stdfs::copy(KV_SAMPLE_SOURCE, to, stdfs::copy_options::recursive);
  std::stringstream list(KV_PLUGIN_FILES);
  for (std::string file; std::getline(list, file, ':');)
    stdfs::copy_file(file, to + "/Plugins/" + stdfs::path(file).filename().string());
}

constexpr const char* kFullProduct = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
Chemistry=1210
[Steps]
1=chemistry
2=cc-offset
3=board-offset
4=volt-temp
5=pack-current
6=verify
[Limits]
VoltageReference=3 %
TemperatureReference=5 degC
CurrentReference=10 %
VoltageResidual=5 mV
TemperatureResidual=0.5 degC
CurrentResidual=10 mA
OffsetLoad=5 mA
CC Gain=0.8 .. 1.2
)";

// The offsets alone, the load switched by the operator.
constexpr const char* kOffsetsByHand = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=cc-offset
2=board-offset
[Fixture]
Load=ask
[Limits]
OffsetLoad=5 mA
)";

constexpr const char* kVoltTemp = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=volt-temp
[Limits]
VoltageResidual=5 mV
)";

class RecordingHost : public ProcedureHost {
 public:
  std::function<void(const StepProgress&)> onStep;
  std::function<bool(bool, double)> onLoad = [](bool, double) { return true; };
  std::vector<StepProgress> changes;
  std::vector<records::Measurement> measurements;
  void stepChanged(const StepProgress& p) override {
    changes.push_back(p);
    if (onStep) onStep(p);
  }
  void measured(const records::Measurement& m) override { measurements.push_back(m); }
  bool askLoad(bool on, double currentMa) override { return onLoad(on, currentMa); }
};

// What a run may have done to the gauge.
enum class Writes {
  Nothing,  // no operation ran and the flash is as it was
  Refused,  // an operation ran and refused to write: the flash is as it was
  Some,
};

struct Case {
  const char* name;
  const char* product;
  SimChoice sim;
  std::function<void(sim::SimGauge&)> setUp;
  References refs;
  std::function<void(sim::SimGauge&, RecordingHost&)> during;
  Verdict verdict;
  std::string reason;  // its beginning
  Writes writes;
};

References refs(double v, double t, std::optional<double> i = std::nullopt) {
  return {.voltageMv = v, .temperatureC = t, .currentMa = i};
}

SimChoice gauge(uint16_t type, uint16_t firmware) {
  SimChoice c;
  c.deviceType = type;
  c.firmware = firmware;
  return c;
}

SimChoice sealedGauge() {
  SimChoice c;
  c.sealed = true;
  return c;
}

// A pack at rest whose gauge errs as a real one does: every step has something to correct.
void goodPack(sim::SimGauge& g) {
  g.setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = 0});
  g.setErrors({.voltageGain = 0.9975,
               .temperatureOffsetC = -1.6,
               .ccGain = 1.045,
               .ccOffset = -3.5,
               .boardOffset = 1.25});
}

void loadLeftOn(sim::SimGauge& g) {
  g.setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = -300});
}

// A front end so noisy that no calibration holds from one reading to the next.
void noisyVoltage(sim::SimGauge& g) { g.setNoise(40, 0, 7); }

TEST(Procedure, EachFaultGivesItsVerdictAndReason) {
  const Case cases[] = {
      {"a good pack",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25, -2000),
       {},
       Verdict::Pass,
       "",
       Writes::Some},
      {"a reference far from the gauge's reading",
       kFullProduct,
       {},
       goodPack,
       refs(4200, 25, -2000),
       {},
       Verdict::Fail,
       "voltage reference +10.82 % (reference 4200 mV, gauge 3790 mV), beyond the limit of 3 %",
       Writes::Nothing},
      {"a gauge of another type",
       kFullProduct,
       gauge(0x0551, 0x0201),
       {},
       refs(3800, 25, -2000),
       {},
       Verdict::Fail,
       "the gauge is 551_2_01, the product PK-T expects 550_1_10",
       Writes::Nothing},
      {"no current reference",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25),
       {},
       Verdict::TesterFault,
       "no current reference was given (--reference current=mA)",
       Writes::Nothing},
      {"a sealed gauge",
       kFullProduct,
       sealedGauge(),
       goodPack,
       refs(3800, 25, -2000),
       {},
       Verdict::Fail,
       "Chemistry failed (status",
       Writes::Refused},
      {"a gauge cut off before the run",
       kFullProduct,
       {},
       [](sim::SimGauge& g) { g.nackAll(); },
       refs(3800, 25, -2000),
       {},
       Verdict::TesterFault,
       "the gauge does not answer",
       Writes::Nothing},
      {"a gauge cut off during the pack current step",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25, -2000),
       [](sim::SimGauge& g, RecordingHost& h) {
         h.onStep = [&g](const StepProgress& p) {
           if (p.kind == StepKind::PackCurrent && p.state == StepState::Running)
             g.armAfter(40, [](sim::SimGauge& s) { s.nackAll(); });
         };
       },
       Verdict::TesterFault,
       "the gauge stopped answering during the Pack current step",
       Writes::Some},
      {"a load left on during the offsets",
       kOffsetsByHand,
       {},
       loadLeftOn,
       {},
       {},
       Verdict::Fail,
       "offset load -300 mA during the CC offset step, beyond the limit of 5 mA",
       Writes::Nothing},
      {"a residual over its limit",
       kVoltTemp,
       {},
       noisyVoltage,
       refs(3800, 25),
       {},
       Verdict::Fail,
       "voltage residual",
       Writes::Some},
      {"a constant changed behind the run",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25, -2000),
       [](sim::SimGauge& g, RecordingHost& h) {
         h.onStep = [&g](const StepProgress& p) {
           if (p.kind == StepKind::Verify && p.state == StepState::Running)
             g.poke(kv::gauge::kCalRow1Subclass, 14, {0x50, 0x00});
         };
       },
       Verdict::Fail,
       "Verify: voltage scale reads back 20480, the run wrote",
       Writes::Some},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TempDir own;
    const std::string folder = own.file("host");
    copySampleHost(folder);
    const std::string path = folder + "/Products/PK-T.ini";
    ASSERT_FALSE(fs::writeFileAtomic(path, c.product));
    std::string error;
    auto product = readProduct(path, error);
    ASSERT_TRUE(product) << error;
    VirtualClock vclock;
    ui::ScriptedDialogs boxes;
    HostSession session(folder, vclock, boxes);
    DeviceChoice choice;
    choice.sim = c.sim;
    ASSERT_TRUE(session.openDevice(choice, &error)) << error;
    ASSERT_TRUE(session.identify(&error)) << error;
    sim::SimGauge& g = *session.simulator();
    if (c.setUp) c.setUp(g);
    RecordingHost procedureHost;
    if (c.during) c.during(g, procedureHost);
    const auto before = g.flash().image();
    const PackRunOutcome out = runProcedure(
        session, *product,
        {.pack = "SN-1", .operatorName = "op", .rework = {}, .references = c.refs}, procedureHost);
    EXPECT_EQ(out.verdict, c.verdict) << out.reason;
    EXPECT_EQ(out.reason.substr(0, c.reason.size()), c.reason) << out.reason;
    EXPECT_EQ(out.run.verdict, verdictName(c.verdict));
    EXPECT_EQ(out.run.reason, out.reason);
    EXPECT_EQ(out.run.pack, "SN-1");
    EXPECT_EQ(out.run.productSha256, product->sha256);
    if (c.writes != Writes::Some) {
      g.clearFaults();
      EXPECT_TRUE(g.flash().image() == before) << "the gauge was written";
      EXPECT_EQ(session.records().made().empty(), c.writes == Writes::Nothing);
    }
    EXPECT_EQ(out.run.operations.size(), session.records().made().size());
    for (const auto& s : out.steps) EXPECT_NE(s.state, StepState::Pending);
    if (c.verdict == Verdict::Pass) {
      for (const auto& s : out.steps) EXPECT_EQ(s.state, StepState::Passed) << stepInfo(s.kind).key;
      for (const auto& m : out.run.measurements) EXPECT_TRUE(m.passed) << m.name;
      EXPECT_EQ(procedureHost.measurements, out.run.measurements);
    }
  }
}

}  // namespace
}  // namespace kv::app
