// What a reading is called in messages, and which readings a quantity takes, in which unit.
#include "meter/meter_modes.h"

#include <libsigrok/libsigrok.h>

#include <gtest/gtest.h>

#include <optional>

namespace kv::meter {
namespace {

using host::Quantity;

// An empty `hostValue` means the sample must be refused, and only then is `reports` compared; the
// "" of the accepted rows is a filler.
struct ModeCase {
  Quantity quantity;
  Sample sample;
  std::optional<double> hostValue;
  const char* reports;  // when refused
};

// The accepted rows pin the conversions: 3.8 V * 1000 = 3800 mV, 298.15 K - 273.15 = 25 degC and
// 77 degF * 5/9 - 32 * 5/9 = 25 degC. A voltage without the DC flag is taken too, because only the
// flags of another mode rule a reading out. The diode sample also carries DC, so its name depends
// on the diode row standing before the plain voltage row in the mode table.
TEST(MeterModes, AQuantityTakesItsModeInItsUnitsAndRefusesTheRestByName) {
  const ModeCase cases[] = {
      {Quantity::Voltage, {3.8, SR_MQ_VOLTAGE, SR_MQFLAG_DC, SR_UNIT_VOLT}, 3800, ""},
      {Quantity::Voltage, {3.8, SR_MQ_VOLTAGE, 0, SR_UNIT_VOLT}, 3800, ""},
      {Quantity::Voltage,
       {3.8, SR_MQ_VOLTAGE, SR_MQFLAG_AC | SR_MQFLAG_RMS, SR_UNIT_VOLT},
       std::nullopt,
       "AC voltage"},
      {Quantity::Voltage,
       {0.6, SR_MQ_VOLTAGE, SR_MQFLAG_DIODE | SR_MQFLAG_DC, SR_UNIT_VOLT},
       std::nullopt,
       "diode test"},
      {Quantity::Voltage, {1e37, SR_MQ_RESISTANCE, 0, SR_UNIT_OHM}, std::nullopt, "resistance"},
      {Quantity::Voltage,
       {-1.5, SR_MQ_CURRENT, SR_MQFLAG_DC, SR_UNIT_AMPERE},
       std::nullopt,
       "DC current"},
      {Quantity::Voltage,
       {2, SR_MQ_VOLTAGE, SR_MQFLAG_DC, SR_UNIT_DECIBEL_VOLT},
       std::nullopt,
       "DC voltage in dBV"},
      {Quantity::Current, {-1.5, SR_MQ_CURRENT, SR_MQFLAG_DC, SR_UNIT_AMPERE}, -1500, ""},
      {Quantity::Current,
       {0.1, SR_MQ_CURRENT, SR_MQFLAG_AC, SR_UNIT_AMPERE},
       std::nullopt,
       "AC current"},
      {Quantity::Current,
       {3.8, SR_MQ_VOLTAGE, SR_MQFLAG_DC, SR_UNIT_VOLT},
       std::nullopt,
       "DC voltage"},
      {Quantity::Temperature, {25, SR_MQ_TEMPERATURE, 0, SR_UNIT_CELSIUS}, 25, ""},
      {Quantity::Temperature, {298.15, SR_MQ_TEMPERATURE, 0, SR_UNIT_KELVIN}, 25, ""},
      {Quantity::Temperature, {77, SR_MQ_TEMPERATURE, 0, SR_UNIT_FAHRENHEIT}, 25, ""},
      {Quantity::Temperature,
       {1e-9, SR_MQ_CAPACITANCE, 0, SR_UNIT_FARAD},
       std::nullopt,
       "capacitance"},
      {Quantity::Temperature, {50, SR_MQ_FREQUENCY, 0, SR_UNIT_HERTZ}, std::nullopt, "frequency"},
      {Quantity::Temperature, {0, SR_MQ_CONTINUITY, 0, SR_UNIT_OHM}, std::nullopt, "continuity"},
  };
  for (const auto& c : cases) {
    std::string reports;
    const auto v = inHostUnit(c.quantity, c.sample, reports);
    const auto label = std::string(host::quantityInfo(c.quantity).name) + " from " +
                       modeName(c.sample) + " " + std::to_string(c.sample.value);
    // Both sides must agree on whether there is a value before either is dereferenced below, hence
    // ASSERT; a mismatch ends the test and leaves the later rows unrun.
    ASSERT_EQ(v.has_value(), c.hostValue.has_value()) << label;
    // Scales such as 5/9 are not exact in binary, so values are compared within 1e-9.
    if (v)
      EXPECT_NEAR(*v, *c.hostValue, 1e-9) << label;
    else
      EXPECT_EQ(reports, c.reports) << label;
  }
}

// The flags asked for must not be among those the same quantity refuses, or a meter that obeys
// would have its readings turned down.
TEST(MeterModes, AQuantityAsksForTheModeItTakes) {
  EXPECT_EQ(modeRequest(Quantity::Voltage).mq, SR_MQ_VOLTAGE);
  EXPECT_EQ(modeRequest(Quantity::Voltage).mqflags, SR_MQFLAG_DC);
  EXPECT_EQ(modeRequest(Quantity::Current).mqflags, SR_MQFLAG_DC);
  EXPECT_EQ(modeRequest(Quantity::Temperature).mq, SR_MQ_TEMPERATURE);
  EXPECT_STREQ(wantedMode(Quantity::Current), "DC current");
}

}  // namespace
}  // namespace kv::meter
