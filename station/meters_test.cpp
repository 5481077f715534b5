// The station's meters as kvValmo.ini names them: read from the simulated bench meter, refused
// with the line that does not read, and nothing written by a read.
#include "station/meters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/meter_server.h"
#include "sim/sim_meter.h"

namespace kv::app {
namespace {

using host::Quantity;

// Serves a simulated meter on a local port and gives each test its own folder for kvValmo.ini. The
// server refers to the meter, so the meter is declared first and destroyed last.
class StationMetersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.setTruth({.voltageMv = 12600, .temperatureC = 24.5, .currentMa = 2000});
    std::string error;
    // Port 0 lets the system choose a free port. The number is known once the server has started,
    // which is why meterText() is built on demand.
    ASSERT_TRUE(server_.start("127.0.0.1", 0, error)) << error;
  }
  std::string meterText() const {
    return "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(server_.port());
  }
  void settings(const std::string& section) {
    // Replaces the whole file, with the given lines under [Instruments]. The call returns an
    // error, so false means it was written.
    ASSERT_FALSE(fs::writeFileAtomic(dir_.file("kvValmo.ini"),
                                     "[Records]\nStation=S1\n[Instruments]\n" + section));
  }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> folder() const {
    // Compared before and after a read, this map shows a changed, added or removed file alike.
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      all[e.path().string()] = fs::readFile(e.path().string()).value_or("");
    return all;
  }

  fs::TempDir dir_;
  sim::SimMeter sim_;
  sim::MeterServer server_{sim_};
};

TEST_F(StationMetersTest, AQuantityTheSettingsNameIsReadWithItsTimeAndKeptAsTheLast) {
  settings("Voltage=" + meterText() + "\nVoltageSpread=1\n");
  StationMeters meters(dir_.path());
  EXPECT_TRUE(meters.hasMeter(Quantity::Voltage));
  EXPECT_FALSE(meters.hasMeter(Quantity::Current));
  EXPECT_EQ(meters.last(Quantity::Voltage), nullptr);
  // Taken after the settings were written, so that any difference later comes from the read.
  const auto before = folder();
  const auto r = meters.read(Quantity::Voltage);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NEAR(r.reading.value, 12600, 1e-3);
  EXPECT_EQ(r.reading.instrument.device, meterText());
  // The time itself varies, so its form is checked: the 24 characters of the sample and the
  // closing Z.
  EXPECT_EQ(r.reading.readAt.size(), std::string("2027-01-01T00:00:00.000Z").size());
  EXPECT_EQ(r.reading.readAt.back(), 'Z');
  ASSERT_NE(meters.last(Quantity::Voltage), nullptr);
  EXPECT_EQ(meters.last(Quantity::Voltage)->reading.value, r.reading.value);
  EXPECT_EQ(folder(), before);
}

TEST_F(StationMetersTest, EveryFailureIsOneLineAndWritesNothing) {
  struct Case {
    std::string section;
    Quantity quantity;
    std::string error;
  };
  // The first row names no meter at all, the others have a setting that does not read. In the
  // third the meter's own line is good, and an unknown key beside it is enough to fail the read.
  const Case cases[] = {
      {"", Quantity::Current, "no meter is set for current ([Instruments] Current in kvValmo.ini)"},
      {"Current=scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(server_.port()) +
           "\nCurrentSpread=lots\n",
       Quantity::Current,
       "the current meter cannot be read: kvValmo.ini, [Instruments] CurrentSpread: \"lots\" is "
       "no spread in mA (a number, 0 or more)"},
      {"Temperature=" + meterText() + "\nTimeoutSecs=3\n", Quantity::Temperature,
       "the temperature meter cannot be read: kvValmo.ini, [Instruments] TimeoutSecs: no such "
       "setting"},
      {"Voltage=" + meterText() + ":baud=9600\n", Quantity::Voltage,
       "the voltage meter cannot be read: kvValmo.ini, [Instruments] Voltage: \"" + meterText() +
           ":baud=9600\": libsigrok takes no option \"baud\" to find a meter (conn, serialcomm)"},
  };
  for (const auto& c : cases) {
    settings(c.section);
    StationMeters meters(dir_.path());
    const auto before = folder();
    const auto r = meters.read(c.quantity);
    EXPECT_FALSE(r.ok) << c.section;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
    // Checked with ASSERT because the next line follows the pointer; a failed read must be kept as
    // the last result as well.
    ASSERT_NE(meters.last(c.quantity), nullptr);
    EXPECT_EQ(meters.last(c.quantity)->error, c.error);
    EXPECT_EQ(folder(), before) << c.section;
  }
}

// Were this false, a mistyped meter would be reported as no meter at all, and the line at fault
// would not be named.
TEST_F(StationMetersTest, AMeterNamedBadlyIsStillOneTheSettingsName) {
  settings("Voltage=Not A Meter\n");
  EXPECT_TRUE(StationMeters(dir_.path()).hasMeter(Quantity::Voltage));
}

TEST_F(StationMetersTest, ASilentMeterIsBoundedByTheSettingsTimeout) {
  // One second keeps the test short, and the limit comes back in the expected message.
  settings("Voltage=" + meterText() + "\nTimeoutSeconds=1\n");
  sim_.setSettings({.silent = true});
  StationMeters meters(dir_.path());
  const auto before = folder();
  EXPECT_EQ(meters.read(Quantity::Voltage).error,
            "the voltage meter " + meterText() + " did not answer within 1 s");
  EXPECT_EQ(folder(), before);
}

}  // namespace
}  // namespace kv::app
