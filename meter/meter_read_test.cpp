// Reads through libsigrok's scpi-dmm driver from the simulated bench meter on a TCP port, as a
// meter on the bench's LAN is read.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "meter/meter.h"
#include "sim/meter_server.h"
#include "sim/sim_meter.h"

namespace kv::meter {
namespace {

using host::Quantity;

// A port where nothing listens: taken from the system, then given back.
uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, which makes bind() pick a free one; getsockname()
  // then tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Goes through the real parser, so the name has the same form as one from the settings; port 0
// would parse as well, so the server must have started first.
MeterName meterAt(uint16_t port) {
  std::string error;
  auto m = parseMeterName("scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(port), error);
  EXPECT_TRUE(m) << error;
  return *m;
}

// The 3 and the 8 reappear in the text NoiseBeyondTheSpreadDoesNotSettle expects, so changing them
// here means changing it there. An empty channel takes the meter's first.
ReadSettings settings(double spread) {
  return {
      .channel = "", .settleReadings = 3, .spread = spread, .maxReadings = 8, .timeoutSeconds = 10};
}

// Each test gets its own simulated meter, server and reader. The order of the members matters: the
// server refers to the meter and is declared after it, and the reader comes last so that it goes
// first, joining reads still under way while the server is there to be read from.
class MeterReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The truth is in the host's units (mV, degC, mA), so the tests compare it with a reading
    // without converting.
    sim_.setTruth({.voltageMv = 16234.5, .temperatureC = 27.25, .currentMa = -1500});
    std::string error;
    // Port 0 leaves the choice to the system, and the tests ask the server for the port it got. If
    // the start fails, the ASSERT keeps the test body from running.
    ASSERT_TRUE(server_.start("127.0.0.1", 0, error)) << error;
  }
  void set(const sim::MeterSettings& s) { sim_.setSettings(s); }
  ReadOutcome read(Quantity q, const ReadSettings& s) {
    return reader_.read(q, meterAt(server_.port()), s);
  }
  std::string meterText() const {
    return "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(server_.port());
  }

  sim::SimMeter sim_;
  sim::MeterServer server_{sim_};
  MeterReader reader_;
};

// Without noise the first three readings already agree, so each read ends at 3 of the 8 allowed.
// The negative current checks that the sign survives.
TEST_F(MeterReadTest, EachQuantityReadsTheSimulatedTruthInTheHostsUnit) {
  struct Case {
    Quantity quantity;
    double truth, spread;
  };
  const Case cases[] = {{Quantity::Voltage, 16234.5, 2},
                        {Quantity::Current, -1500, 5},
                        {Quantity::Temperature, 27.25, 0.2}};
  for (const auto& c : cases) {
    const auto out = read(c.quantity, settings(c.spread));
    const auto* name = host::quantityInfo(c.quantity).name;
    ASSERT_TRUE(out.result.ok) << name << ": " << out.result.error;
    EXPECT_NEAR(out.result.reading.value, c.truth, 1e-3) << name;
    EXPECT_EQ(out.result.reading.quantity, c.quantity);
    EXPECT_EQ(out.result.reading.readings, 3) << name;
    EXPECT_GT(out.readAtMs, 0);
    const auto& who = out.result.reading.instrument;
    // The identity is one comma-separated string, so the four fields are joined again in its
    // order: vendor, model, serial, firmware.
    EXPECT_EQ(who.vendor + "," + who.model + "," + who.serial + "," + who.firmware,
              sim::kMeterIdentity);
    EXPECT_EQ(who.device, meterText());
  }
}

// The offset is in the meter's volts and the result in mV: 16234.5 * 1.01 + 0.002 * 1000 =
// 16398.845 mV. The reader must pass the error on, not hide it.
TEST_F(MeterReadTest, AGainErrorOfTheMeterShowsInTheReading) {
  set({.gain = 1.01, .offset = 0.002});
  const auto out = read(Quantity::Voltage, settings(2));
  ASSERT_TRUE(out.result.ok) << out.result.error;
  EXPECT_NEAR(out.result.reading.value, 16234.5 * 1.01 + 2, 1e-2);
}

TEST_F(MeterReadTest, AMeterLeftInAnotherModeIsRefusedNamingWhatItReports) {
  struct Case {
    const char* stuck;
    Quantity quantity;
    const char* reports;
  };
  const Case cases[] = {
      {"ac-volts", Quantity::Voltage, "reports AC voltage, not DC voltage"},
      {"ohms", Quantity::Voltage, "reports resistance, not DC voltage"},
      {"dc-volts", Quantity::Current, "reports DC voltage, not DC current"},
      {"dc-amps", Quantity::Temperature, "reports DC current, not temperature"},
  };
  for (const auto& c : cases) {
    set({.stuck = c.stuck});
    // The huge spread takes settling out of the question, which leaves the mode as the reason for
    // the refusal.
    const auto out = read(c.quantity, settings(1e6));
    EXPECT_FALSE(out.result.ok) << c.stuck;
    EXPECT_EQ(out.result.error, std::string("the ") + host::quantityInfo(c.quantity).name +
                                    " meter " + meterText() + " " + c.reports);
  }
}

// The message must count all 8 readings: with fewer, the reader would report that the meter
// stopped answering instead.
TEST_F(MeterReadTest, NoiseBeyondTheSpreadDoesNotSettle) {
  set({.noise = 0.01, .seed = 7});
  const auto out = read(Quantity::Voltage, settings(2));
  EXPECT_FALSE(out.result.ok);
  EXPECT_EQ(out.result.error, "the voltage meter " + meterText() +
                                  " did not settle (8 readings; none 3 in a row within 2 mV)");
}

// The same spread as above with a thousandth of the noise. The value may be off by up to 1 mV, as
// noise remains in the readings that settled.
TEST_F(MeterReadTest, NoiseWithinTheSpreadSettles) {
  set({.noise = 0.00001, .seed = 7});
  const auto out = read(Quantity::Voltage, settings(2));
  ASSERT_TRUE(out.result.ok) << out.result.error;
  EXPECT_NEAR(out.result.reading.value, 16234.5, 1);
}

TEST_F(MeterReadTest, ASilentMeterIsGivenUpAtTheBoundAndAnswersAgainLater) {
  set({.silent = true});
  auto s = settings(2);
  // Shorter than the usual 10 s to keep the test quick; the bound is printed with %g, hence "1 s"
  // in the message.
  s.timeoutSeconds = 1;
  const auto out = read(Quantity::Voltage, s);
  EXPECT_FALSE(out.result.ok);
  EXPECT_EQ(out.result.error, "the voltage meter " + meterText() + " did not answer within 1 s");
  // libsigrok is still waiting on it; the next read waits its turn and finds it answering.
  set({});
  // This goes back to the 10 s bound, which has to cover both the end of the abandoned read and
  // the new one.
  const auto again = read(Quantity::Voltage, settings(2));
  ASSERT_TRUE(again.result.ok) << again.result.error;
  EXPECT_NEAR(again.result.reading.value, 16234.5, 1e-3);
}

// P1 is read first to show that naming a channel works at all, so the later failure can only come
// from the name P7.
TEST_F(MeterReadTest, AChannelTheMeterDoesNotHaveIsNamedWithTheOnesItHas) {
  auto s = settings(2);
  s.channel = "P1";
  EXPECT_TRUE(read(Quantity::Voltage, s).result.ok);
  s.channel = "P7";
  EXPECT_EQ(read(Quantity::Voltage, s).result.error,
            "the voltage meter " + meterText() + " has no channel P7 (it has P1)");
}

// A refused connection must come back as "not found" and not as a meter that ran out of time.
TEST(MeterRead, NothingListeningIsNotFound) {
  MeterReader reader;
  const auto m = meterAt(closedPort());
  const auto out = reader.read(Quantity::Current, m, settings(5));
  EXPECT_FALSE(out.result.ok);
  EXPECT_EQ(out.result.error, "the current meter " + m.text +
                                  " was not found (nothing there answers as a meter of "
                                  "libsigrok's scpi-dmm driver)");
}

// A read that fails is used because that is when libsigrok has something to log, by default to
// stderr. The capture has to start before the read and ends when its text is fetched.
TEST(MeterRead, LibsigrokSaysNothingOnTheUsersTerminal) {
  MeterReader reader;
  ::testing::internal::CaptureStderr();
  const auto out = reader.read(Quantity::Voltage, meterAt(closedPort()), settings(2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(out.result.ok);
}

// The parser accepts this name, as it checks only how a driver is spelled; that the driver does
// not exist comes out in the read.
TEST(MeterRead, ADriverLibsigrokDoesNotHaveIsNamed) {
  MeterReader reader;
  std::string error;
  const auto m = parseMeterName("no-such-dmm:conn=/dev/null", error);
  ASSERT_TRUE(m);
  EXPECT_EQ(reader.read(Quantity::Voltage, *m, settings(2)).result.error,
            "the voltage meter no-such-dmm:conn=/dev/null cannot be read: libsigrok has no driver "
            "\"no-such-dmm\"");
}

// One text that answers, one with nothing behind it and one that does not parse: each keeps its
// place in the list, so a bad entry neither stops the scan nor shifts the others.
TEST_F(MeterReadTest, AProbeIdentifiesEachMeterTextOrSaysWhyNot) {
  std::string error;
  const auto found =
      scanMeters({meterText(), "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(closedPort()),
                  "scpi-dmm:port=1"},
                 error);
  ASSERT_EQ(error, "");
  // More than three is fine, since meters that drivers find on their own are added after the
  // texts.
  ASSERT_GE(found.size(), 3u);
  EXPECT_EQ(found[0].error, "");
  const auto& who = found[0].instrument;
  EXPECT_EQ(who.vendor + "," + who.model + "," + who.serial + "," + who.firmware,
            sim::kMeterIdentity);
  EXPECT_EQ(found[0].channels, std::vector<std::string>{"P1"});
  EXPECT_EQ(found[1].error, "nothing there answers as a meter of libsigrok's scpi-dmm driver");
  EXPECT_NE(found[2].error.find("libsigrok takes no option \"port\""), std::string::npos);
  // libsigrok's demo driver needs no connection and would otherwise turn up as a meter; rfind at
  // position 0 tests whether the text starts with "demo".
  for (const auto& f : found) EXPECT_EQ(f.text.rfind("demo", 0), std::string::npos) << f.text;
}

}  // namespace
}  // namespace kv::meter
