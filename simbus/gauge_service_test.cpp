#include "simbus/gauge_service.h"

#include <gtest/gtest.h>

#include <sstream>

#include "simbus/simd_options.h"

namespace kv::app {
namespace {

class GaugeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(session.openDevice({}, &error)) << error;
    service.emplace(session, &log);
  }
  std::string control(const std::string& line, wire::Outcome expected = wire::Outcome::Ok) {
    auto reply = service->control(line);
    EXPECT_EQ(reply.outcome, expected) << line;
    return std::string(reply.bytes.begin(), reply.bytes.end());
  }

  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  HostSession session{KV_STAGE_DIR, clock, dialogs};
  std::ostringstream log;
  std::optional<GaugeService> service;
};

TEST_F(GaugeServiceTest, ControlLinesAreTheScriptsSimCommands) {
  EXPECT_EQ(control("sim status"), "STATUS word=0000 mode=normal\n");
  std::vector<uint8_t> row(32);
  session.simulator()->flash().read(104, 0, row.data(), 32);
  std::string expected = "DF 104:";
  for (uint8_t b : row) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    expected += hex;
  }
  EXPECT_EQ(control("sim df 104"), expected + "\n");
  control("sim fault nack all");
  EXPECT_EQ(service->transfer({{0x55, false, 0, {}}}).outcome, wire::Outcome::AddressNack);
}

TEST_F(GaugeServiceTest, AnythingButASimCommandIsRefusedWithTheReason) {
  for (const char* line : {"plugin cal", "ini write kvValmo.ini a b c", "", "sim \"open"})
    EXPECT_EQ(control(line, wire::Outcome::Refused),
              "only the script's sim commands are taken (sim df 104, sim image, ...)");
  EXPECT_EQ(control("sim df 300", wire::Outcome::Refused),
            "usage: sim df SUBCLASS (0 to 255) (\"300\" does not fit)");
}

TEST_F(GaugeServiceTest, EachServedRequestLogsItsTransfersLikeSimLog) {
  service->transfer({{0x55, false, 1, {0x08}}, {0x55, true, 2, {}}});
  service->served();
  EXPECT_NE(log.str().find("addr=AA cmd=08 read status=0 data="), std::string::npos) << log.str();
}

// A program on /dev/i2c-N sends the sample key 0414 3672 as two control words.
TEST_F(GaugeServiceTest, TheTransferLogMasksTheFullAccessKey) {
  for (uint8_t low : {0x14, 0x72}) {
    const uint8_t high = low == 0x14 ? 0x04 : 0x36;
    service->transfer({{0x55, false, 3, {0x00, low, high}}});
    service->served();
  }
  EXPECT_NE(log.str().find("cmd=00 write status=0 data=** **\n"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("14 04"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("72 36"), std::string::npos) << log.str();
}

TEST(SimdOptions, DeviceWordsAreTheScriptsAndTheRestIsChecked) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"--socket", "/tmp/s", "style=6", "devtype=0551", "fw=0110", "flash-ms=0"}, ""},
      {{"--socket", "/tmp/s", "--fault", "nack all 3", "--quiet"}, ""},
      {{"--socket", "/tmp/s", "--ask", "sim df 104"}, ""},
      {{"--socket=/tmp/s", "--fault=nack all 3", "style=6"}, ""},
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{"-V"}, ""},
      {{"--socket", "/tmp/s", "--", "style=6"}, ""},
      {{"--socket", "/tmp/s", "--", "--quiet"}, "unknown option --quiet"},
      {{"--socket", "/tmp/s", "--quiet=1"}, "--quiet takes no value"},
      {{"--socket", "/tmp/s", "-platform"}, "unknown option -platform"},
      {{"style=6"}, "--socket PATH is needed"},
      {{"--socket"}, "--socket needs a value"},
      {{"--socket", "/tmp/s", "style=9"}, "usage: device sim [style="},
      {{"--socket", "/tmp/s", "colour=red"}, "usage: device sim"},
      {{"--socket", "/tmp/s", "--verbose"}, "unknown option --verbose"},
      {{"--socket", "/tmp/s", "--ask", "sim df 104", "style=6"},
       "--ask asks a running daemon: it takes no device options"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto o = parseSimdOptions(c.args, error);
    if (c.error.empty()) {
      EXPECT_TRUE(o) << c.args[0] << ": " << error;
    } else {
      EXPECT_FALSE(o);
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
  }
  std::string error;
  auto o = parseSimdOptions({"--socket", "s", "devtype=0551", "description=x.encr"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->sim.deviceType, 0x0551);
  EXPECT_EQ(o->sim.description.front(), '/') << "made absolute";
}

}  // namespace
}  // namespace kv::app
