// The whole loop with a meter: the simulated pack's bench meter on a TCP port, read through
// libsigrok by the station's meters as kvValmo.ini [Instruments] names them, its readings the
// references of a product's procedure on the simulated gauge.
#include <gtest/gtest.h>

#include "platform/ini/profile.h"
#include "sim/meter_server.h"
#include "sim/sim_meter.h"
#include "station/procedure.h"
#include "station/testing/sample_bench.h"

namespace kv::app {
namespace {

constexpr const char* kMetered = R"([Product]
Name=PK-M
PartNumber=PN-M-01
Device=550_1_10
[Steps]
1=volt-temp
2=pack-current
[References]
Voltage=meter
Temperature=meter
Current=meter
[Limits]
VoltageReference=3 %
TemperatureReference=5 degC
CurrentReference=10 %
VoltageResidual=5 mV
TemperatureResidual=0.5 degC
CurrentResidual=10 mA
)";

constexpr sim::Truth kPack{.voltageMv = 15200, .temperatureC = 27.5, .currentMa = -1800};

// A station on the simulator whose three meters are the pack's bench meter.
struct MeteredBench : testing::SampleBench {
  MeteredBench() {
    server = std::make_unique<sim::MeterServer>(gauge().meter());
    std::string error;
    EXPECT_TRUE(server->start("127.0.0.1", 0, error)) << error;
    const std::string ini = folder + "/kvValmo.ini";
    const std::string meter = "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(server->port());
    for (const char* key : {"Voltage", "Temperature", "Current"})
      ini::writeString("Instruments", key, meter, ini);
    ini::writeString("Instruments", "TimeoutSeconds", "2", ini);
    gauge().setTruth(kPack);
    gauge().setErrors({.voltageGain = 1.01, .temperatureOffsetC = 1.5, .ccGain = 1.03});
    metered = product("PK-M", kMetered);
  }
  PackRunOutcome run() {
    ProcedureHost host;
    return runProcedure(*session, metered,
                        {.pack = "SN-M1", .operatorName = "op", .rework = {}, .references = {}},
                        host);
  }

  std::unique_ptr<sim::MeterServer> server;
  Product metered;
};

TEST(MeterLoop, ReferencesFromTheMeterCalibrateThePackToItsTruth) {
  MeteredBench bench;
  const PackRunOutcome out = bench.run();
  ASSERT_EQ(out.verdict, Verdict::Pass) << out.reason;

  ASSERT_EQ(out.run.references.size(), 3u);
  for (const records::Reference& r : out.run.references) {
    EXPECT_EQ(r.source, "meter") << r.quantity;
    EXPECT_EQ(r.model, "34405A") << r.quantity;
    EXPECT_FALSE(r.serial.empty()) << r.quantity;
    EXPECT_FALSE(r.readAt.empty()) << r.quantity;
  }
  const auto ref = [&](const std::string& q) {
    for (const auto& r : out.run.references)
      if (r.quantity == q) return r.value;
    return -1e9;
  };
  EXPECT_NEAR(ref("voltage"), kPack.voltageMv, 1);
  EXPECT_NEAR(ref("temperature"), kPack.temperatureC, 0.1);
  EXPECT_NEAR(ref("current"), kPack.currentMa, 1);

  // The step's own record says where its references came from.
  bool sawVoltTemp = false;
  for (const auto& m : bench.session->records().made()) {
    if (m.record.operation != "cal-volt-temp") continue;
    sawVoltTemp = true;
    std::map<std::string, std::string> in;
    for (const auto& i : m.record.inputs) in[i.name] = i.value;
    EXPECT_EQ(in["actual_voltage_mv_source"], "meter");
    EXPECT_NE(in["actual_voltage_mv_meter"].find("34405A"), std::string::npos);
  }
  EXPECT_TRUE(sawVoltTemp);
}

// Each way a meter can be wrong, and what the pack's verdict then says. A meter that gives no
// reading is the station's fault, found before the gauge is written.
TEST(MeterLoop, AMeterThatIsWrongDecidesTheVerdictWithItsReason) {
  struct Case {
    const char* name;
    sim::MeterSettings meter;
    Verdict verdict;
    const char* reason;  // a part of it
    bool gaugeUntouched;
  };
  const Case cases[] = {
      {"a gain error beyond the reference limit",
       {.gain = 1.05},
       Verdict::Fail,
       "voltage reference +3.96 % (reference 15960 mV, gauge 15352 mV)",
       true},
      {"a meter left in AC volts", {.stuck = "ac-volts"}, Verdict::TesterFault, "AC", true},
      {"a noisy meter", {.noise = 0.02}, Verdict::TesterFault, "settle", true},
      {"a meter that stops answering", {.silent = true}, Verdict::TesterFault, "answer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeteredBench bench;
    bench.gauge().meter().setSettings(c.meter);
    const auto before = bench.gauge().flash().image();
    const PackRunOutcome out = bench.run();
    EXPECT_EQ(out.verdict, c.verdict) << out.reason;
    EXPECT_NE(out.reason.find(c.reason), std::string::npos) << out.reason;
    if (c.gaugeUntouched) {
      EXPECT_TRUE(bench.gauge().flash().image() == before);
    }
  }
}

}  // namespace
}  // namespace kv::app
