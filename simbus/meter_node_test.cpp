// kvsimd's bench meter read by a client we did not write: sigrok-cli, through libsigrok's
// scpi-dmm driver, over TCP, in processes of their own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/fs/temp_dir.h"
#include "simbus/testing/simd_daemon.h"

namespace kv::app {
namespace {

using kv::testing::Output;
using kv::testing::Result;
using kv::testing::run;
using testing::SimdDaemon;

// sigrok-cli as Debian installs it, which the test fails without.
std::string sigrokCli() {
  return kv::testing::requiredProgram("sigrok-cli", KV_SIGROK_CLI, "sigrok-cli");
}

// kvsimd with its meter on a free loopback port.
SimdDaemon meterDaemon(const std::string& socket) {
  return SimdDaemon({.socket = socket, .hostFolder = KV_STAGE_DIR, .meter = true});
}

// "P1: 16.234000 V DC" -> 16.234 and "V DC".
struct Shown {
  double value = 0;
  std::string unit;
};
Shown shownBy(const std::string& out) {
  Shown s;
  const size_t at = out.find("P1: ");
  if (at == std::string::npos) return s;
  std::istringstream line(out.substr(at + 4, out.find('\n', at) - at - 4));
  line >> s.value;
  std::getline(line >> std::ws, s.unit);
  return s;
}

class MeterNode : public ::testing::Test {
 protected:
  fs::TempDir dir;
  std::string socket = dir.file("gauge.sock");
};

TEST_F(MeterNode, SigrokCliReadsTheSimulatedPackVoltage) {
  const std::string cli = sigrokCli();
  SimdDaemon daemon = meterDaemon(socket);
  ASSERT_NE(daemon.port(), 0);
  daemon.ask("sim truth voltage=16234 current=-1200 temp=31.5");
  Result r = run({cli, "--driver", daemon.meterText(), "--samples", "1"}, {}, Output::Together);
  ASSERT_EQ(r.status, 0) << r.out;
  const Shown shown = shownBy(r.out);
  EXPECT_NEAR(shown.value, 16.234, 1e-4) << r.out;
  EXPECT_EQ(shown.unit, "V DC") << r.out;
}

TEST_F(MeterNode, EachQuantityAndTheMetersErrorsAsSigrokCliSeesThem) {
  const std::string cli = sigrokCli();
  struct Case {
    const char* name;
    const char* meterWords;  // after "sim meter"
    const char* quantity;    // sigrok-cli's measured_quantity
    double value;
    const char* unit;
  } cases[] = {
      {"volts", "mode=follow", "voltage/dc", 16.234, "V DC"},
      {"amps, negative while discharging", "mode=follow", "current/dc", -1.2, "A DC"},
      {"degrees", "mode=follow", "temperature", 31.5, "°C"},
      {"gain and offset", "gain=1.001 offset=-0.01", "voltage/dc", 16.240234, "V DC"},
      {"a knob left on AC", "mode=ac-volts", "voltage/dc", 0, "µV AC"},
  };
  SimdDaemon daemon = meterDaemon(socket);
  ASSERT_NE(daemon.port(), 0);
  daemon.ask("sim truth voltage=16234 current=-1200 temp=31.5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.ask("sim meter gain=1 offset=0 " + std::string(c.meterWords));
    Result r = run({cli, "--driver", daemon.meterText(), "--config",
                    std::string("measured_quantity=") + c.quantity, "--samples", "1"},
                   {}, Output::Together);
    ASSERT_EQ(r.status, 0) << r.out;
    const Shown shown = shownBy(r.out);
    EXPECT_NEAR(shown.value, c.value, 1e-4) << r.out;
    EXPECT_EQ(shown.unit, c.unit) << r.out;
  }
}

TEST_F(MeterNode, APortInUseIsAStartErrorThatNamesIt) {
  SimdDaemon first = meterDaemon(socket);
  ASSERT_NE(first.port(), 0);
  const std::string port = std::to_string(first.port());
  Result second = run({testing::simdProgram(), "--socket", dir.file("other.sock"), "--quiet",
                       "--host-folder", KV_STAGE_DIR, "--meter", port},
                      {}, Output::Together);
  EXPECT_EQ(second.status, 2) << second.out;
  EXPECT_NE(second.out.find("kvsimd: the meter cannot listen at 127.0.0.1:" + port +
                            ": Address already in use"),
            std::string::npos)
      << second.out;
}

}  // namespace
}  // namespace kv::app
