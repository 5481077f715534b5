// kvsimd behind /dev/i2c-N through the preloaded shim, driven by programs we did not write
// (Debian's i2c-tools) and by the host's own i2c-dev back-end, in processes of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fs/temp_dir.h"
#include "platform/ui/dialogs.h"
#include "simbus/sim_server.h"
#include "station/host_session.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;
constexpr const char* kBus = "7";
constexpr const char* kNode = "/dev/i2c-7";

struct Result {
  int status = -1;
  std::string out;  // standard output and error, in the order written
};

// Runs `argv` with `env` added to this process's environment and waits for it.
Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& input = "") {
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(in[1]);
    ::close(out[0]);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror(args[0]);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) std::perror("write");
  ::close(in[1]);
  Result r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A tool of Debian's i2c-tools, which the test fails without.
std::string tool(const std::string& name) {
  const std::string path = "/usr/sbin/" + name;
  if (::access(path.c_str(), X_OK) != 0)
    ADD_FAILURE() << path << " cannot be run: install Debian's i2c-tools (./kv installs it)";
  return path;
}

// A copy of the staged host folder, so that the settings a script writes stay its own.
std::string copyHostFolder(const fs::TempDir& dir, const std::string& name) {
  const std::string to = dir.file(name);
  std::error_code ec;
  stdfs::copy(KV_STAGE_DIR, to, stdfs::copy_options::recursive, ec);
  EXPECT_FALSE(ec) << ec.message();
  return to;
}

class Daemon {
 public:
  Daemon(const std::string& socket, std::vector<std::string> args) : socket_(socket) {
    args.insert(args.begin(), {KV_SIMD, "--socket", socket, "--quiet"});
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // The daemon is ready once it answers on its socket; a real process takes real time.
    for (int i = 0; i < 1000 && !socketAnswers(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(socketAnswers(socket)) << "kvsimd did not start at " << socket;
  }
  ~Daemon() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // A script's sim command on the daemon; its output.
  std::string ask(const std::string& line) {
    Result r = run({KV_SIMD, "--socket", socket_, "--ask", line}, {});
    EXPECT_EQ(r.status, 0) << line << ": " << r.out;
    return r.out;
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

class NodeTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> shimEnv() const {
    // The host's sanitizer build carries its runtime; the shim, preloaded before it, does not.
    return {{"LD_PRELOAD", KV_SHIM_LIBRARY},
            {"KV_I2C_BUS", kBus},
            {"KV_I2C_SOCKET", socket},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }
  Result i2c(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), tool(name));
    return run(args, shimEnv());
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
  Daemon daemon(socket, {});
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
  Daemon daemon(socket, {"--host-folder", folder});
  for (const char* word : {"0x0414", "0x3672", "0x0f00"})
    ASSERT_EQ(i2c("i2cset", {"-y", kBus, "0x55", "0x00", word, "w"}).status, 0) << word;
  ASSERT_EQ(daemon.ask("sim status"), "STATUS word=0000 mode=rom\n");

  Result host = run({KV_HOST_BINARY, "--host-folder", folder, "--device",
                     std::string("i2c:") + kNode, "--headless", "--script", "-"},
                    shimEnv(), "answer yes\nplugin chem\nshow\nmessages\n");
  EXPECT_EQ(host.status, 0) << host.out;
  EXPECT_NE(host.out.find("NOTE the gauge is in ROM mode"), std::string::npos) << host.out;
  EXPECT_EQ(host.out.find("does not answer"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("text=\"The gauge is in ROM mode"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("No backup of this device"), std::string::npos) << host.out;
  EXPECT_EQ(daemon.ask("sim status"), "STATUS word=0000 mode=normal\n");
}

TEST_F(NodeTest, I2cgetReadsTheVoltageTheSimulatorReports) {
  Daemon daemon(socket, {});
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
  Daemon daemon(socket, {"flash-ms=0"});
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
  Daemon daemon(socket, {});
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
          std::string("device sim\nsim ") + kPack + "\nsim " + kChip + "\n" + kOperations +
              "sim image\n");
  ASSERT_EQ(reference.status, 0) << reference.out;
  const std::string expected = imageRows(reference.out);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 32) << reference.out;

  Daemon daemon(socket, {"--host-folder", viaNode});
  daemon.ask(std::string("sim ") + kPack);
  daemon.ask(std::string("sim ") + kChip);
  const std::string untouched = imageRows(daemon.ask("sim image"));
  ASSERT_NE(untouched, expected) << "the operations change the flash";
  Result host = run({KV_HOST_BINARY, "--host-folder", viaNode, "--device",
                     std::string("i2c:") + kNode, "--headless", "--script", "-"},
                    shimEnv(), kOperations);
  ASSERT_EQ(host.status, 0) << host.out;
  EXPECT_EQ(imageRows(daemon.ask("sim image")), expected);
}

}  // namespace
}  // namespace kv::app
