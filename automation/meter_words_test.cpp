// "meter read": a reference from the station's instruments, printed for a script.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "automation/script_runner.h"
#include "host/meter_source.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "sim/meter_server.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;
using host::Quantity;

// Instruments answering what the test sets, keeping each answer as the last of its quantity.
class FakeMeters : public host::MeterSource {
 public:
  // Taken by value and moved in, so the caller's map is not touched and the same results can serve
  // another fake.
  explicit FakeMeters(std::map<Quantity, host::MeterResult> results)
      : results_(std::move(results)) {}
  bool hasMeter(Quantity q) const override { return results_.count(q) != 0; }
  // A quantity missing from the map is handed to host::NoMeters, so the error a test sees is the
  // host's own text and not one made up here. That path leaves last_ as it was.
  host::MeterResult read(Quantity q) override {
    auto it = results_.find(q);
    if (it == results_.end()) return host::NoMeters().read(q);
    // The assignment stores or replaces the entry and yields it for the return, so a failed result
    // is kept as the last one too.
    return last_[q] = it->second;
  }
  // The pointer goes into last_, whose map nodes do not move. It stays good for the life of the
  // fake, but the next read of the same quantity changes what it points to.
  const host::MeterResult* last(Quantity q) const override {
    auto it = last_.find(q);
    return it == last_.end() ? nullptr : &it->second;
  }

 private:
  std::map<Quantity, host::MeterResult> results_, last_;
};

host::MeterResult reading(Quantity q, double value, host::Instrument instrument) {
  return {.ok = true,
          .reading = {.quantity = q,
                      .value = value,
                      .instrument = std::move(instrument),
                      .readAt = "2027-01-01T09:15:02.125Z",
                      .readings = 3},
          .error = {}};
}

const host::Instrument kMeter{.vendor = "Example Instruments",
                              .model = "DM-100",
                              .serial = "SIM0001",
                              .firmware = "1.0",
                              .device = "scpi-dmm:conn=tcp-raw/127.0.0.1/5025"};

class MeterWords : public ::testing::Test {
 protected:
  // The sample folder is copied because tests write settings into it; the copy goes away with dir.
  MeterWords() { stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive); }
  // Runs the line on a session whose instruments answer `results` (none: the station's own).
  bool line(const std::string& text, std::map<Quantity, host::MeterResult>* results,
            std::string& failure) {
    // Emptied first, so that out holds the output of this one line.
    out.str("");
    // A new runner for each call means no session carries over from one line to the next. Only
    // out, which belongs to the fixture, outlives it for the checks.
    ScriptRunner runner(dir.path(), clock, out);
    // The hook has to be in place before runLine, since the session is opened while the line runs.
    // It keeps only the pointer, which is enough because the runner ends with this call.
    if (results)
      runner.setSessionOpened(
          [results](HostSession& s) { s.setMeters(std::make_unique<FakeMeters>(*results)); });
    return runner.runLine(text, failure);
  }

  fs::TempDir dir;
  VirtualClock clock;
  std::ostringstream out;
};

TEST_F(MeterWords, AReadingIsPrintedInTheHostsUnitWithTheInstrument) {
  struct Case {
    const char* line;
    host::MeterResult result;
    const char* printed;
  };
  // Empty model, serial and firmware drop out of the printed text together with their labels, and
  // the quotes in the vendor come out with backslashes.
  const host::Instrument quotes{
      .vendor = "Lab \"B\"", .model = "", .serial = "", .firmware = "", .device = "x"};
  // Values are printed to seven significant digits: -2000.123456 has four before the point, so
  // three remain after it, while 16012.3 gains no trailing zeros.
  const Case cases[] = {
      {"meter read voltage", reading(Quantity::Voltage, 16012.3, kMeter),
       "METER quantity=voltage value=16012.3 unit=mV instrument=\"Example Instruments DM-100, "
       "S/N SIM0001, firmware 1.0\"\n"},
      {"meter read current", reading(Quantity::Current, -2000.123456, kMeter),
       "METER quantity=current value=-2000.123 unit=mA instrument=\"Example Instruments DM-100, "
       "S/N SIM0001, firmware 1.0\"\n"},
      {"meter read temperature", reading(Quantity::Temperature, 25.05, quotes),
       "METER quantity=temperature value=25.05 unit=degC instrument=\"Lab \\\"B\\\"\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::map<Quantity, host::MeterResult> results{{c.result.reading.quantity, c.result}};
    std::string failure;
    ASSERT_TRUE(line(c.line, &results, failure)) << failure;
    EXPECT_EQ(out.str(), c.printed);
  }
}

TEST_F(MeterWords, AFailedReadingFailsTheLineWithTheMetersError) {
  std::map<Quantity, host::MeterResult> results{
      {Quantity::Voltage,
       {.ok = false,
        .reading = {},
        .error = "the voltage meter X reports AC voltage, not DC voltage"}}};
  std::string failure;
  EXPECT_FALSE(line("meter read voltage", &results, failure));
  EXPECT_EQ(failure, "the voltage meter X reports AC voltage, not DC voltage");
  EXPECT_EQ(out.str(), "");

  // The map has no entry for current, so the fake falls through to host::NoMeters. The same
  // failure string is passed again, so the next check also shows that the earlier error was
  // replaced.
  EXPECT_FALSE(line("meter read current", &results, failure)) << "no meter for current";
  EXPECT_EQ(failure, "no meter is set for current ([Instruments] Current in kvValmo.ini)");
  EXPECT_EQ(out.str(), "");
}

TEST_F(MeterWords, TheQuantityIsOneOfThree) {
  // No quantity, an unknown one and one too many. The check is static and needs no session, and
  // each refusal has to list the choices.
  for (const char* bad : {"meter read", "meter read ohms", "meter read voltage current"}) {
    std::string failure;
    EXPECT_FALSE(ScriptRunner::check(bad, failure)) << bad;
    EXPECT_NE(failure.find("voltage|current|temperature"), std::string::npos) << failure;
  }
}

// The word on the station's own meters: the simulated pack's bench meter on a TCP port, read
// through libsigrok as kvValmo.ini names it.
TEST_F(MeterWords, TheSimulatedPacksBenchMeterIsReadThroughTheStationsMeters) {
  // One runner for the whole test, unlike line(): the meter served below belongs to this session's
  // simulator, so the later lines must run on the same session.
  ScriptRunner runner(dir.path(), clock, out);
  std::string failure;
  ASSERT_TRUE(runner.runLine("sim truth voltage=15200 temp=27.5 current=-1800", failure))
      << failure;
  sim::MeterServer server(runner.session()->simulator()->meter());
  std::string error;
  // Port 0 lets the system pick a free port, which server.port() then gives for the connection
  // text.
  ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
  const std::string ini = dir.file("kvValmo.ini");
  const std::string meter = "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(server.port());
  for (const char* key : {"Voltage", "Current", "Temperature"})
    ASSERT_TRUE(ini::writeString("Instruments", key, meter, ini));
  ASSERT_TRUE(ini::writeString("Instruments", "TimeoutSeconds", "2", ini));

  struct Case {
    const char* line;
    const char* printed;  // the start of its line
  };
  const Case cases[] = {
      {"meter read voltage", "METER quantity=voltage value=15200 unit=mV instrument=\""},
      {"meter read current", "METER quantity=current value=-1800 unit=mA instrument=\""},
      {"meter read temperature", "METER quantity=temperature value=27.5 unit=degC instrument=\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    out.str("");
    ASSERT_TRUE(runner.runLine(c.line, failure)) << failure;
    // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
    // line depends on how the driver names the instrument.
    EXPECT_EQ(out.str().rfind(c.printed, 0), 0u) << out.str();
    EXPECT_NE(out.str().find(", S/N "), std::string::npos)
        << "the instrument as its driver names it";
  }

  ASSERT_TRUE(runner.runLine("sim meter mode=ac-volts", failure)) << failure;
  // Cleared after the sim line, so the empty output checked below is that of the failed read
  // alone.
  out.str("");
  EXPECT_FALSE(runner.runLine("meter read voltage", failure));
  EXPECT_NE(failure.find("AC"), std::string::npos) << failure;
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kv::app
