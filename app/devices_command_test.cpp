// kvvalmo devices in a process of its own, on a fake i2c-dev class: one adapter's node is the
// preloaded shim's, served by kvsimd (with its bench meter), the others cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fs/temp_dir.h"
#include "simbus/testing/simd_daemon.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kBus = "9107";

using kv::app::testing::i2cTool;
using kv::app::testing::SimdDaemon;
using kv::testing::Result;
using kv::testing::run;

class DevicesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::copy(KV_STAGE_DIR, host, stdfs::copy_options::recursive);
    adapter("i2c-9110", "nothing behind it");
    adapter("i2c-9107", "kvsim adapter");
  }
  void adapter(const std::string& folder, const std::string& name) {
    stdfs::create_directories(sysfs + "/" + folder);
    std::ofstream(sysfs + "/" + folder + "/name") << name << "\n";
  }
  void instruments(const std::string& lines) {
    std::ofstream(host + "/kvValmo.ini", std::ios::app) << "\n[Instruments]\n" << lines;
  }
  kv::testing::Env shimEnv() const { return kv::app::testing::shimEnv(kBus, socket); }
  // kvsimd behind the shim's node, with its bench meter.
  SimdDaemon startDaemon(std::vector<std::string> args) const {
    return SimdDaemon(
        {.socket = socket, .hostFolder = host, .meter = true, .args = std::move(args)});
  }
  Result devices(std::vector<std::string> more = {}) {
    std::vector<std::string> args{KV_HOST_BINARY, "devices", "--host-folder",
                                  host,           "--sysfs", sysfs};
    args.insert(args.end(), more.begin(), more.end());
    return run(args, shimEnv());
  }
  // Into ROM mode as a user would with i2cset: the full-access key, then 0x0F00.
  void intoRomMode() {
    for (const char* word : {"0x0414", "0x3672", "0x0f00"})
      ASSERT_EQ(run({i2cTool("i2cset"), "-y", kBus, "0x55", "0x00", word, "w"}, shimEnv()).status,
                0)
          << word;
  }

  kv::fs::TempDir dir;
  std::string host = dir.file("host"), sysfs = dir.file("sys"), socket = dir.file("gauge.sock");
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char* const kNoNode =
    "ADAPTER /dev/i2c-9110 name=\"nothing behind it\" error=\"/dev/i2c-9110: No such file or "
    "directory. Load the i2c-dev module (sudo modprobe i2c-dev); ls /sys/class/i2c-dev/ lists "
    "the adapters and their numbers.\"";

// The shim's adapter in each state of its gauge, listed before the one that cannot be opened.
TEST_F(DevicesCommand, SaysWhatAnswersOnEachAdapter) {
  struct Case {
    const char* name;
    std::vector<std::string> daemon;
    bool romMode;
    std::string line;
  };
  const std::string head = "ADAPTER /dev/i2c-9107 name=\"kvsim adapter\" ";
  const std::vector<Case> cases = {
      {"a gauge", {}, false, head + "0xAA=gauge device=550.1.10 0x16=silent"},
      {"the second target's gauge",
       {"devtype=0551", "fw=0201"},
       false,
       head + "0xAA=gauge device=551.2.01 0x16=silent"},
      {"in ROM mode", {}, true, head + "0xAA=silent 0x16=gauge"},
      {"no gauge", {"--fault", "nack all"}, false, head + "0xAA=silent 0x16=silent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimdDaemon daemon = startDaemon(c.daemon);
    if (c.romMode) intoRomMode();
    const Result r = devices();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out << r.err;
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(lines[1], kNoNode);
  }
}

// The meters the settings name are probed and named with what they say they are, one line each;
// a meter that does not answer is listed with the reason, and the listing still succeeds.
TEST_F(DevicesCommand, ListsTheMetersTheSettingsName) {
  SimdDaemon daemon = startDaemon({});
  const std::string silentMeter = "scpi-dmm:conn=tcp-raw/127.0.0.1/1";
  instruments("Voltage=" + daemon.meterText() + "\nTemperature=" + daemon.meterText() +
              "\nCurrent=" + silentMeter + "\n");
  const Result r = devices();
  EXPECT_EQ(r.status, 0) << r.err;
  // The instrument as it names itself, with the simulated meter's serial among its parts.
  const std::string head = "METER " + daemon.meterText() + " for=voltage,temperature instrument=\"";
  const auto lines = linesOf(r.out);
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  ASSERT_NE(line, lines.end()) << r.out;
  EXPECT_NE(line->find("KVSIM0001"), std::string::npos) << *line;
  EXPECT_NE(r.out.find("METER " + silentMeter + " for=current error=\""), std::string::npos)
      << r.out;
}

TEST_F(DevicesCommand, AClassWithoutAdaptersIsAListingToo) {
  const Result r =
      run({KV_HOST_BINARY, "devices", "--host-folder", host, "--sysfs", dir.file("empty")}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linesOf(r.out).at(0),
            "NOTE no i2c-dev adapter under " + dir.file("empty") +
                ": load the i2c-dev module (sudo modprobe i2c-dev) and plug the adapter in");
}

}  // namespace
