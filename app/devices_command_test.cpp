// kvvalmo devices in a process of its own, on a fake i2c-dev class: one adapter's node is the
// preloaded shim's, served by kvsimd (with its bench meter), the others cannot be opened.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/fs/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kBus = "9107";
// Bounds a start that never comes; a real process takes real time to start.
constexpr int kStartGuardMs = 20000;
constexpr const char* kMeterLine = "kvsimd: meter at 127.0.0.1:";

struct Result {
  int status = -1;
  std::string out, err;
};

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int outFd, int errFd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror(args[0]);
    ::_exit(127);
  }
  return pid;
}

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  ::close(fd);
  return s;
}

Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = spawn(argv, env, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  Result r;
  std::thread errors([&] { r.err = drain(err[0]); });
  r.out = drain(out[0]);
  errors.join();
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

// kvsimd behind the shim's node, with its meter on a free loopback port read from the line it
// starts with.
class Daemon {
 public:
  Daemon(const std::string& socket, const std::string& hostFolder, std::vector<std::string> more) {
    std::vector<std::string> args{KV_SIMD,         "--socket", socket,    "--quiet",
                                  "--host-folder", hostFolder, "--meter", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    int err[2];
    if (::pipe(err) != 0) return;
    pid_ = spawn(args, {}, 1, err[1]);
    ::close(err[1]);
    port_ = readPort(err[0]);
    ::close(err[0]);
    EXPECT_NE(port_, 0) << "kvsimd did not start: " << said_;
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string meterText() const {
    return "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(port_);
  }

 private:
  int readPort(int fd) {
    for (;;) {
      const size_t at = said_.find(kMeterLine);
      if (at != std::string::npos && said_.find('\n', at) != std::string::npos)
        return std::atoi(said_.c_str() + at + std::string(kMeterLine).size());
      pollfd p{fd, POLLIN, 0};
      char buf[512];
      if (::poll(&p, 1, kStartGuardMs) <= 0) return 0;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return 0;
      said_.append(buf, size_t(n));
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::string said_;
};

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
  std::map<std::string, std::string> shimEnv() const {
    // The host's sanitizer build carries its runtime; the shim, preloaded before it, does not.
    return {{"LD_PRELOAD", KV_SHIM_LIBRARY},
            {"KV_I2C_BUS", kBus},
            {"KV_I2C_SOCKET", socket},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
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
      ASSERT_EQ(run({tool("i2cset"), "-y", kBus, "0x55", "0x00", word, "w"}, shimEnv()).status, 0)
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
    Daemon daemon(socket, host, c.daemon);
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
  Daemon daemon(socket, host, {});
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
