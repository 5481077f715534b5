// Meter texts and the [Instruments] settings: what reads, and the line that names what does not.
#include <gtest/gtest.h>

#include "meter/instrument_settings.h"
#include "meter/meter.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::meter {
namespace {

using host::Quantity;
using Options = std::vector<std::pair<std::string, std::string>>;

// The driver's name ends at the first colon, and each later colon starts another key=value option.
// The options compare as a vector, so they must come back in the order written:
// "fluke-dmm:conn=/dev/ttyUSB0:serialcomm=9600/8n1" gives conn, then serialcomm. Blanks around the
// text are dropped, and a bare driver name is a whole text with no options.
TEST(MeterText, TakesTheFormSigrokCliTakes) {
  struct Case {
    const char* text;
    const char* driver;
    Options options;
  };
  const Case cases[] = {
      {"scpi-dmm:conn=tcp-raw/127.0.0.1/5025", "scpi-dmm", {{"conn", "tcp-raw/127.0.0.1/5025"}}},
      {"  uni-t-ut61e:conn=1a86.e008 ", "uni-t-ut61e", {{"conn", "1a86.e008"}}},
      {"fluke-dmm:conn=/dev/ttyUSB0:serialcomm=9600/8n1",
       "fluke-dmm",
       {{"conn", "/dev/ttyUSB0"}, {"serialcomm", "9600/8n1"}}},
      {"scpi-dmm", "scpi-dmm", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto m = parseMeterName(c.text, error);
    // An ASSERT leaves the whole test, because the next lines dereference m; an EXPECT would carry
    // on into an empty result.
    ASSERT_TRUE(m) << c.text << ": " << error;
    EXPECT_EQ(m->driver, c.driver);
    EXPECT_EQ(m->options, c.options) << c.text;
  }
}

// A text is refused for its form as well as for its options: capitals in the driver's name, an
// empty value and a key given twice each fail.
TEST(MeterText, RefusesWhatNamesNoMeterWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "no meter is named"},
      {"Scpi-DMM:conn=x", "does not start with a driver's name"},
      {":conn=tcp-raw/h/1", "does not start with a driver's name"},
      {"scpi-dmm:conn", "option \"conn\" has no value"},
      {"scpi-dmm:conn=", "option \"conn\" has no value"},
      {"scpi-dmm:conn=a:conn=b", "option \"conn\" is given twice"},
      {"scpi-dmm:port=5025", "libsigrok takes no option \"port\""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseMeterName(c.text, error)) << c.text;
    // The reason has to occur somewhere in the message, so the message may say more around it.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
  }
}

class InstrumentSettingsTest : public ::testing::Test {
 protected:
  // Each call writes the whole file anew, so one case's lines don't reach the next. The [Records]
  // section ahead of [Instruments] makes the reader pick out its own section.
  InstrumentSettings read(const std::string& section) {
    EXPECT_FALSE(fs::writeFileAtomic(ini(), "[Records]\nStation=S1\n[Instruments]\n" + section));
    return readInstrumentSettings(ini());
  }
  std::string ini() const { return dir_.file("kvValmo.ini"); }
  fs::TempDir dir_;
};

TEST_F(InstrumentSettingsTest, WithoutTheSectionNoMeterIsSetAndTheDefaultsHold) {
  const auto s = readInstrumentSettings(dir_.file("missing.ini"));
  // In the order of host::quantities(), since the loop pairs the two by index; a reordered table
  // there would break this test.
  const double spreads[] = {2, 5, 0.2};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& q = s.of(host::quantities()[i].quantity);
    EXPECT_FALSE(q.meter);
    EXPECT_EQ(q.error, "");
    EXPECT_EQ(q.read.settleReadings, 3);
    EXPECT_EQ(q.read.maxReadings, 20);
    EXPECT_EQ(q.read.timeoutSeconds, 10);
    EXPECT_EQ(q.read.spread, spreads[i]);
    EXPECT_EQ(q.read.channel, "");
  }
}

TEST_F(InstrumentSettingsTest, EachQuantityHasItsMeterChannelAndSpreadAndSharesTheRest) {
  // The key "temperature" is in small letters with blanks around its equals sign, and still has to
  // set the Temperature meter.
  const auto s = read(
      "Voltage=scpi-dmm:conn=tcp-raw/127.0.0.1/5025\nVoltageChannel=P1\nVoltageSpread=0.5\n"
      "temperature = scpi-dmm:conn=tcp-raw/dmm-2/5025 \nSettleReadings=4\nMaxReadings=30\n"
      "TimeoutSeconds=2.5\n");
  const auto& v = s.of(Quantity::Voltage);
  ASSERT_TRUE(v.meter) << v.error;
  EXPECT_EQ(v.meter->text, "scpi-dmm:conn=tcp-raw/127.0.0.1/5025");
  EXPECT_EQ(v.read.channel, "P1");
  EXPECT_EQ(v.read.spread, 0.5);
  EXPECT_EQ(v.read.settleReadings, 4);
  EXPECT_EQ(v.read.maxReadings, 30);
  EXPECT_EQ(v.read.timeoutSeconds, 2.5);
  EXPECT_FALSE(s.of(Quantity::Current).meter);
  ASSERT_TRUE(s.of(Quantity::Temperature).meter);
  // VoltageSpread=0.5 rules voltage alone, so temperature keeps its default of 0.2.
  EXPECT_EQ(s.of(Quantity::Temperature).read.spread, 0.2);
  EXPECT_EQ(s.of(Quantity::Temperature).read.channel, "");
}

TEST_F(InstrumentSettingsTest, ALineThatDoesNotReadFailsTheQuantitiesItRulesNamingIt) {
  struct Case {
    const char* section;
    const char* voltageError;  // "" when voltage still reads
    const char* currentError;
  };
  // A bad line for one quantity leaves the other readable, while a bad shared line or an unknown
  // key fails both. SettleReadings=5 and MaxReadings=4 are each a valid count, but five readings
  // in a row can't come out of four, so the pair fails under MaxReadings.
  const Case cases[] = {
      {"Voltage=scpi-dmm:port=1\nCurrent=scpi-dmm:conn=a\n",
       "kvValmo.ini, [Instruments] Voltage: \"scpi-dmm:port=1\": libsigrok takes no option", ""},
      {"VoltageSpread=two\n",
       "kvValmo.ini, [Instruments] VoltageSpread: \"two\" is no spread in mV", ""},
      {"CurrentSpread=-1\n", "", "kvValmo.ini, [Instruments] CurrentSpread: \"-1\" is no spread"},
      {"SettleReadings=2.5\n", "kvValmo.ini, [Instruments] SettleReadings: \"2.5\" is no count",
       "kvValmo.ini, [Instruments] SettleReadings: \"2.5\" is no count"},
      {"MaxReadings=0\n", "kvValmo.ini, [Instruments] MaxReadings: \"0\" is no count",
       "kvValmo.ini, [Instruments] MaxReadings: \"0\" is no count"},
      {"SettleReadings=5\nMaxReadings=4\n",
       "kvValmo.ini, [Instruments] MaxReadings: fewer readings (4) than SettleReadings (5)",
       "kvValmo.ini, [Instruments] MaxReadings: fewer readings"},
      {"TimeoutSeconds=0\n", "kvValmo.ini, [Instruments] TimeoutSeconds: \"0\" is no time",
       "kvValmo.ini, [Instruments] TimeoutSeconds: \"0\" is no time"},
      {"TimeoutSeconds=10s\n", "kvValmo.ini, [Instruments] TimeoutSeconds: \"10s\" is no time",
       "kvValmo.ini, [Instruments] TimeoutSeconds"},
      {"VoltageSpred=1\n", "kvValmo.ini, [Instruments] VoltageSpred: no such setting",
       "kvValmo.ini, [Instruments] VoltageSpred: no such setting"},
  };
  for (const auto& c : cases) {
    const auto s = read(c.section);
    const auto check = [&](Quantity q, const char* expected) {
      const auto& error = s.of(q).error;
      // Every string starts with "", so the empty case needs its own exact comparison; otherwise
      // an unexpected error would pass. rfind from position 0 can match only at the start, which
      // makes it a prefix test.
      if (*expected)
        EXPECT_EQ(error.rfind(expected, 0), 0u) << c.section << " gave: " << error;
      else
        EXPECT_EQ(error, "") << c.section;
    };
    check(Quantity::Voltage, c.voltageError);
    check(Quantity::Current, c.currentError);
  }
}

}  // namespace
}  // namespace kv::meter
