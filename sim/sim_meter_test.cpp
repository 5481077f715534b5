// The bench meter: what it answers the lines libsigrok's scpi-dmm driver sends, and how its
// settings make it err.
#include "sim/sim_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/sim_test_support.h"

namespace kv::sim {
namespace {

constexpr Truth kPack{.voltageMv = 16234.5, .temperatureC = 27.25, .currentMa = -1500};

double number(const std::optional<std::string>& reply) {
  EXPECT_TRUE(reply);
  return reply ? std::stod(*reply) : NAN;
}

struct Exchange {
  const char* name;
  std::vector<std::string> lines;  // sent first, each answered with nothing
  std::string query;
  std::string reply;  // "" : none
};

class MeterLines : public ::testing::TestWithParam<Exchange> {};

TEST_P(MeterLines, Answer) {
  SimMeter meter;
  meter.setTruth(kPack);
  for (const std::string& l : GetParam().lines) EXPECT_FALSE(meter.answer(l)) << l;
  auto reply = meter.answer(GetParam().query);
  EXPECT_EQ(reply.value_or(""), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Meter, MeterLines,
    ::testing::Values(
        Exchange{"Identity", {}, "*IDN?", kMeterIdentity},
        Exchange{"OperationComplete", {}, "*OPC?", "1"},
        Exchange{"StartsInDcVolts", {}, "CONF?", "\"VOLT +1.000000E+02,+1.000000E-06\""},
        Exchange{"DcVoltsInVolts", {"CONF:VOLT:DC"}, "READ?", "+1.62345000E+01"},
        Exchange{"DcAmpsNegativeWhileDischarging", {"CONF:CURR:DC"}, "READ?", "-1.50000000E+00"},
        Exchange{"DcAmpsConfiguration",
                 {"CONF:CURR:DC"},
                 "CONF?",
                 "\"CURR +1.000000E+01,+1.000000E-06\""},
        Exchange{"TemperatureInDegrees", {"CONF:TEMP"}, "READ?", "+2.72500000E+01"},
        Exchange{
            "TemperatureConfiguration", {"CONF:TEMP"}, "CONF?", "\"TEMP FRTD,85,+1.000000E-03\""},
        Exchange{"AcVoltsSeeNothingOnADcPack", {"CONF:VOLT:AC"}, "READ?", "+0.00000000E+00"},
        Exchange{"AcVoltsConfiguration",
                 {"CONF:VOLT:AC"},
                 "CONF?",
                 "\"VOLT:AC +1.000000E+02,+1.000000E-06\""},
        Exchange{"OhmsOverload", {"CONF:RES"}, "READ?", "+9.90000000E+37"},
        Exchange{"OhmsConfiguration", {"CONF:RES"}, "CONF?", "\"RES +1.000000E+06,+1.000000E-03\""},
        Exchange{"LongFormsAnyCase",
                 {"configure:current:dc"},
                 "CONF?",
                 "\"CURR +1.000000E+01,+1.000000E-06\""},
        Exchange{"VoltAloneIsDc",
                 {"CONF:CURR:DC", "CONF:VOLT"},
                 "CONF?",
                 "\"VOLT +1.000000E+02,+1.000000E-06\""},
        Exchange{"MeasureQuerySetsAndReads", {}, "MEAS:CURR:DC?", "-1.50000000E+00"},
        Exchange{
            "AcquisitionCommandsAnswerNothing", {"MEAS", "ABORT", "INIT", "*CLS"}, "*OPC?", "1"},
        Exchange{"SeveralOnALine", {}, "CONF:TEMP;*OPC?;READ?", "1;+2.72500000E+01"},
        Exchange{"UnknownLineAnswersNothing", {}, "SOUR:VOLT 5", ""},
        Exchange{
            "NoHeaderAnswersNothing", {":", "?", ";;"}, "SYST:ERR?", "-113,\"Undefined header\""},
        Exchange{"UnknownLeavesAnError", {"SOUR:VOLT 5"}, "SYST:ERR?", "-113,\"Undefined header\""},
        Exchange{"UnknownFunctionLeavesTheMode",
                 {"CONF:PRES"},
                 "CONF?",
                 "\"VOLT +1.000000E+02,+1.000000E-06\""},
        Exchange{"NoErrorLeft", {}, "SYST:ERR?", "+0,\"No error\""},
        Exchange{"ResetGoesBackToDcVolts",
                 {"CONF:TEMP", "*RST"},
                 "CONF?",
                 "\"VOLT +1.000000E+02,+1.000000E-06\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimMeter, EveryModeHasAConfigurationAndAReading) {
  for (const MeterMode& m : meterModes()) {
    SimMeter meter;
    meter.answer(std::string("CONF:") + m.function);
    EXPECT_EQ(meter.mode(), m.name);
    EXPECT_TRUE(meter.answer("CONF?").value_or("").starts_with("\"")) << m.name;
    EXPECT_TRUE(std::isfinite(number(meter.answer("READ?")))) << m.name;
  }
}

TEST(SimMeter, GainAndOffsetInTheReadingsUnit) {
  struct Case {
    const char* function;
    double gain, offset, expected;
  } cases[] = {
      {"VOLT:DC", 1.001, 0, 16.2507345},
      {"VOLT:DC", 1, -0.005, 16.2295},
      {"CURR:DC", 0.99, 0.002, -1.483},
      {"TEMP", 1, 0.5, 27.75},
  };
  for (const Case& c : cases) {
    SimMeter meter;
    meter.setTruth(kPack);
    meter.setSettings({.gain = c.gain, .offset = c.offset});
    meter.answer(std::string("CONF:") + c.function);
    EXPECT_NEAR(number(meter.answer("READ?")), c.expected, 1e-7) << c.function;
  }
}

using OnTheGauge = testing::Bench;

TEST_F(OnTheGauge, TheMeterReadsThePacksTruth) {
  gauge->setTruth(kPack);
  SimMeter& meter = gauge->meter();
  EXPECT_NEAR(number(meter.answer("READ?")), 16.2345, 1e-9);
  gauge->setTruth({.voltageMv = 15000, .temperatureC = 30, .currentMa = 400});
  EXPECT_NEAR(number(meter.answer("READ?")), 15.0, 1e-9);
  EXPECT_NEAR(number(meter.answer("MEAS:CURR:DC?")), 0.4, 1e-9);
}

std::vector<double> readings(SimMeter& meter, int n) {
  std::vector<double> r;
  for (int i = 0; i < n; ++i) r.push_back(number(meter.answer("READ?")));
  return r;
}

TEST(SimMeter, NoiseIsAFractionOfTheReadingAndFollowsItsSeed) {
  const MeterSettings noisy{.noise = 0.01, .seed = 7};
  SimMeter a, b, c;
  for (SimMeter* m : {&a, &b, &c}) m->setTruth(kPack);
  a.setSettings(noisy);
  b.setSettings(noisy);
  c.setSettings({.noise = 0.01, .seed = 8});
  const auto first = readings(a, 50);
  EXPECT_EQ(first, readings(b, 50)) << "one seed, one sequence";
  EXPECT_NE(first, readings(c, 50));
  double low = first[0], high = first[0];
  for (double v : first) {
    EXPECT_LE(std::abs(v - 16.2345), 16.2345 * 0.01 + 1e-9);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_GT(high - low, 16.2345 * 0.01) << "spread over the band, not a fixed error";
  a.setSettings(noisy);
  EXPECT_EQ(readings(a, 50), first) << "settings again start the seed again";
}

TEST(SimMeter, StuckIgnoresTheHostsModeChanges) {
  SimMeter meter;
  meter.setTruth(kPack);
  meter.setSettings({.stuck = "ac-volts"});
  EXPECT_EQ(meter.mode(), "ac-volts");
  for (const char* line : {"CONF:VOLT:DC", "CONF:CURR:DC", "*RST"}) {
    EXPECT_FALSE(meter.answer(line));
    EXPECT_EQ(meter.answer("CONF?").value_or(""), "\"VOLT:AC +1.000000E+02,+1.000000E-06\"")
        << line;
  }
  EXPECT_EQ(meter.answer("MEAS:VOLT:DC?").value_or(""), "+0.00000000E+00");
  meter.setSettings({});
  meter.answer("CONF:VOLT:DC");
  EXPECT_EQ(meter.mode(), "dc-volts") << "it follows again once freed";
}

TEST(SimMeter, SilentAnswersNothingAndTakesNothing) {
  SimMeter meter;
  meter.setSettings({.silent = true});
  for (const char* line : {"*IDN?", "*OPC?", "CONF?", "READ?", "CONF:TEMP"})
    EXPECT_FALSE(meter.answer(line)) << line;
  meter.setSettings({});
  EXPECT_EQ(meter.mode(), "dc-volts");
  EXPECT_EQ(meter.answer("*OPC?").value_or(""), "1");
}

TEST(SimMeter, ModesByName) {
  ASSERT_NE(meterModeNamed("dc-amps"), nullptr);
  EXPECT_STREQ(meterModeNamed("dc-amps")->function, "CURR:DC");
  EXPECT_EQ(meterModeNamed("follow"), nullptr);
  EXPECT_EQ(meterModeNamed(""), nullptr);
}

}  // namespace
}  // namespace kv::sim
