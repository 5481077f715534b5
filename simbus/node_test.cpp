// kvsimd behind /dev/i2c-N through the preloaded shim, driven by programs we did not write
// (Debian's i2c-tools) and by the host's own i2c-dev back-end, in processes of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/fs/temp_dir.h"
#include "platform/ui/dialogs.h"
#include "simbus/testing/simd_daemon.h"
#include "station/host_session.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;
constexpr const char* kBus = "7";
constexpr const char* kNode = "/dev/i2c-7";

using kv::testing::Output;
using kv::testing::Result;
using kv::testing::run;
using testing::i2cTool;
using testing::SimdDaemon;

// A copy of the staged host folder, so that the settings a script writes stay its own.
std::string copyHostFolder(const fs::TempDir& dir, const std::string& name) {
  const std::string to = dir.file(name);
  std::error_code ec;
  stdfs::copy(KV_STAGE_DIR, to, stdfs::copy_options::recursive, ec);
  EXPECT_FALSE(ec) << ec.message();
  return to;
}

class NodeTest : public ::testing::Test {
 protected:
  kv::testing::Env shimEnv() const { return testing::shimEnv(kBus, socket); }
  Result i2c(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), i2cTool(name));
    return run(args, shimEnv(), Output::Together);
  }
  // The bytes of a line of hexadecimal bytes ("0x80 0x76" or "80 76").
  static std::vector<int> bytesOf(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(std::stoi(w, nullptr, 16));
    return out;
  }
  // "DF 104: 80 76 ..." as bytes.
  static std::vector<int> simDf(const std::string& line) {
    return bytesOf(line.substr(line.find(':') + 1));
  }

  fs::TempDir dir;
  std::string socket = dir.file("gauge.sock");
};

// The addresses i2cdetect shows as answering.
std::set<int> detected(const std::string& grid) {
  std::set<int> found;
  std::istringstream in(grid);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 4 || line[2] != ':') continue;
    const int row = std::stoi(line.substr(0, 2), nullptr, 16);
    for (int col = 0; col < 16; ++col) {
      const size_t at = 4 + 3 * static_cast<size_t>(col);
      if (at + 2 > line.size()) break;
      const std::string cell = line.substr(at, 2);
      if (std::isxdigit(static_cast<unsigned char>(cell[0]))) found.insert(row + col);
    }
  }
  return found;
}

TEST_F(NodeTest, I2cdetectFindsTheGaugeAtTheAddressOfItsMode) {
  SimdDaemon daemon({.socket = socket});
  Result normal = i2c("i2cdetect", {"-y", kBus});
  ASSERT_EQ(normal.status, 0) << normal.out;
  EXPECT_EQ(detected(normal.out), std::set<int>{0x55}) << normal.out;

  // Into ROM mode as a user would with i2cset: the full-access key, then 0x0F00.
  for (const char* word : {"0x0414", "0x3672", "0x0f00"})
    ASSERT_EQ(i2c("i2cset", {"-y", kBus, "0x55", "0x00", word, "w"}).status, 0) << word;
  EXPECT_EQ(daemon.ask("sim status"), "STATUS word=0000 mode=rom\n");
  Result rom = i2c("i2cdetect", {"-y", kBus});
  EXPECT_EQ(detected(rom.out), std::set<int>{0x0B}) << rom.out;
}

// An image write cut short leaves the gauge answering only at its ROM-mode address: the host
// names that instead of a missing gauge, and the chemistry plug-in takes it out on the user's word.
TEST_F(NodeTest, AGaugeLeftInRomModeIsNamedAndTakenOutOfIt) {
  const std::string folder = copyHostFolder(dir, "host");
  // Backups other runs left in the staged folder would be offered; this gauge has none.
  const stdfs::path projects = stdfs::path(folder) / "Plugins" / "Projects";
  stdfs::remove_all(projects);
  stdfs::create_directories(projects);
  SimdDaemon daemon({.socket = socket, .hostFolder = folder});
  for (const char* word : {"0x0414", "0x3672", "0x0f00"})
    ASSERT_EQ(i2c("i2cset", {"-y", kBus, "0x55", "0x00", word, "w"}).status, 0) << word;
  ASSERT_EQ(daemon.ask("sim status"), "STATUS word=0000 mode=rom\n");

  Result host = run({KV_HOST_BINARY, "--host-folder", folder, "--device",
                     std::string("i2c:") + kNode, "--headless", "--script", "-"},
                    shimEnv(), Output::Together, "answer yes\nplugin chem\nshow\nmessages\n");
  EXPECT_EQ(host.status, 0) << host.out;
  EXPECT_NE(host.out.find("NOTE the gauge is in ROM mode"), std::string::npos) << host.out;
  EXPECT_EQ(host.out.find("does not answer"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("text=\"The gauge is in ROM mode"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("No backup of this device"), std::string::npos) << host.out;
  EXPECT_EQ(daemon.ask("sim status"), "STATUS word=0000 mode=normal\n");
}

TEST_F(NodeTest, I2cgetReadsTheVoltageTheSimulatorReports) {
  SimdDaemon daemon({.socket = socket});
  daemon.ask("sim truth voltage=4012 temp=31 current=-250");
  // What the simulated chip reports for that pack, from the same installation in-process.
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  HostSession reference(KV_STAGE_DIR, clock, dialogs);
  std::string error;
  ASSERT_TRUE(reference.openDevice({}, &error)) << error;
  reference.simulator()->setTruth({4012, 31, -250});
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%04x\n", reference.simulator()->reportedVoltage());

  Result word = i2c("i2cget", {"-y", kBus, "0x55", "0x08", "w"});
  EXPECT_EQ(word.status, 0) << word.out;
  EXPECT_EQ(word.out, expected);
}

TEST_F(NodeTest, I2ctransferSelectsReadsAndWritesADataFlashBlockAsSimDfShowsIt) {
  SimdDaemon daemon({.socket = socket, .args = {"flash-ms=0"}});
  // Subclass 104, block 0, then the block read after a repeated start: one transfer.
  Result read =
      i2c("i2ctransfer", {"-y", kBus, "w3@0x55", "0x3e", "104", "0", "w1@0x55", "0x40", "r32"});
  ASSERT_EQ(read.status, 0) << read.out;
  const std::vector<int> before = simDf(daemon.ask("sim df 104"));
  EXPECT_EQ(bytesOf(read.out), before);

  // The block written back with its first byte changed, and committed with its checksum.
  std::vector<int> changed = before;
  changed[0] ^= 0x5A;
  int sum = 0;
  std::vector<std::string> write{"-y", kBus, "w33@0x55", "0x40"};
  for (int b : changed) {
    write.push_back(std::to_string(b));
    sum += b;
  }
  ASSERT_EQ(i2c("i2ctransfer", write).status, 0);
  ASSERT_EQ(i2c("i2cset", {"-y", kBus, "0x55", "0x60", std::to_string(255 - (sum & 0xFF))}).status,
            0);
  EXPECT_EQ(simDf(daemon.ask("sim df 104")), changed);
  Result again =
      i2c("i2ctransfer", {"-y", kBus, "w3@0x55", "0x3e", "104", "0", "w1@0x55", "0x40", "r32"});
  EXPECT_EQ(bytesOf(again.out), changed);
}

TEST_F(NodeTest, FailuresComeBackAsTheKernelsErrors) {
  const std::vector<std::string> voltage = {"-y", kBus, "w1@0x55", "0x08", "r2"};
  SimdDaemon daemon({.socket = socket});
  struct Case {
    const char* fault;  // after "sim fault"
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"clear", {"-y", kBus, "w1@0x50", "0x08", "r2"}, "No such device or address"},
      {"nack 08", voltage, "Remote I/O error"},
      {"nack all", voltage, "No such device or address"},
      {"host-error 8", voltage, "Input/output error"},
  };
  for (const auto& c : cases) {
    daemon.ask("sim fault clear");
    daemon.ask(std::string("sim fault ") + c.fault);
    Result r = i2c("i2ctransfer", c.args);
    EXPECT_NE(r.status, 0) << c.fault;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.fault << ": " << r.out;
  }
  daemon.stop();
  Result gone = i2c("i2ctransfer", voltage);
  EXPECT_NE(gone.status, 0);
  EXPECT_NE(gone.out.find("No such device"), std::string::npos) << gone.out;
}

// The host's own script lines: a chemistry update by block and a voltage and temperature
// calibration, the same on either device.
const char* kOperations =
    "ini write Plugins/kvCHEM.ini \"Misc Globals\" FastProgramming 1\n"
    "plugin chem\n"
    "show\n"
    "click cmdChemistry(1)\n"
    "gridclick grdChemistry 4 3\n"
    "click cmdChemistry(2)\n"
    "expect state lblChemistry(0) \"caption=Chemistry update is completed\"\n"
    "plugin cal\n"
    "show\n"
    "check chkVoltageCal 1\n"
    "check chkTemp(0) 1\n"
    "type txtVoltage(0) 4000\n"
    "type txtActualTemp(0) 25\n"
    "click btnCalibrate\n"
    "expect state imgCalDoneBox visible=1\n";
const char* kPack = "truth voltage=4000 temp=25 current=0";
const char* kChip = "error voltage_gain=0.9975 temp_offset=-1.6";

std::string imageRows(const std::string& out) {
  std::string rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ROW ", 0) == 0) rows += line + "\n";
  return rows;
}

TEST_F(NodeTest, TheHostsI2cBackEndLeavesTheFlashTheInProcessSimulatorDoes) {
  const std::string viaNode = copyHostFolder(dir, "node"), inProcess = copyHostFolder(dir, "sim");
  Result reference =
      run({KV_HOST_BINARY, "--host-folder", inProcess, "--headless", "--script", "-"}, {},
          Output::Together,
          std::string("device sim\nsim ") + kPack + "\nsim " + kChip + "\n" + kOperations +
              "sim image\n");
  ASSERT_EQ(reference.status, 0) << reference.out;
  const std::string expected = imageRows(reference.out);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 32) << reference.out;

  SimdDaemon daemon({.socket = socket, .hostFolder = viaNode});
  daemon.ask(std::string("sim ") + kPack);
  daemon.ask(std::string("sim ") + kChip);
  const std::string untouched = imageRows(daemon.ask("sim image"));
  ASSERT_NE(untouched, expected) << "the operations change the flash";
  Result host = run({KV_HOST_BINARY, "--host-folder", viaNode, "--device",
                     std::string("i2c:") + kNode, "--headless", "--script", "-"},
                    shimEnv(), Output::Together, kOperations);
  ASSERT_EQ(host.status, 0) << host.out;
  EXPECT_EQ(imageRows(daemon.ask("sim image")), expected);
}

}  // namespace
}  // namespace kv::app
