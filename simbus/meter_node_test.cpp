// kvsimd's bench meter read by a client we did not write: sigrok-cli, through libsigrok's
// scpi-dmm driver, over TCP, in processes of their own.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

// Only a guard against a daemon that never says where its meter is; a real process takes real
// time to start.
constexpr int kStartGuardMs = 20000;
constexpr const char* kMeterLine = "kvsimd: meter at 127.0.0.1:";

struct Result {
  int status = -1;
  std::string out;  // standard output and error, in the order written
};

pid_t spawn(const std::vector<std::string>& argv, int outFd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror(args[0]);
    ::_exit(127);
  }
  return pid;
}

Result run(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = spawn(argv, out[1]);
  ::close(out[1]);
  Result r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// sigrok-cli as Debian installs it, which the test fails without.
std::string sigrokCli() {
  const std::string path = KV_SIGROK_CLI;
  if (path.find("NOTFOUND") != std::string::npos || ::access(path.c_str(), X_OK) != 0)
    ADD_FAILURE() << "sigrok-cli cannot be run (" << path
                  << "): install Debian's sigrok-cli (./kv installs it)";
  return path;
}

// kvsimd with its meter on a free loopback port, read from the line it starts with.
class MeterDaemon {
 public:
  explicit MeterDaemon(const std::string& socket, std::vector<std::string> more = {})
      : socket_(socket) {
    std::vector<std::string> args{KV_SIMD,         "--socket",   socket,    "--quiet",
                                  "--host-folder", KV_STAGE_DIR, "--meter", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    int err[2];
    if (::pipe(err) != 0) return;
    pid_ = spawn(args, err[1]);
    ::close(err[1]);
    port_ = readPort(err[0]);
    ::close(err[0]);
    EXPECT_NE(port_, 0) << "kvsimd did not say where its meter is: " << said_;
  }
  ~MeterDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  std::string meterText() const {
    return "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(port_);
  }
  void ask(const std::string& line) {
    Result r = run({KV_SIMD, "--socket", socket_, "--ask", line});
    EXPECT_EQ(r.status, 0) << line << ": " << r.out;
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

  std::string socket_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string said_;
};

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
  MeterDaemon daemon(socket);
  ASSERT_NE(daemon.port(), 0);
  daemon.ask("sim truth voltage=16234 current=-1200 temp=31.5");
  Result r = run({cli, "--driver", daemon.meterText(), "--samples", "1"});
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
  MeterDaemon daemon(socket);
  ASSERT_NE(daemon.port(), 0);
  daemon.ask("sim truth voltage=16234 current=-1200 temp=31.5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.ask("sim meter gain=1 offset=0 " + std::string(c.meterWords));
    Result r = run({cli, "--driver", daemon.meterText(), "--config",
                    std::string("measured_quantity=") + c.quantity, "--samples", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    const Shown shown = shownBy(r.out);
    EXPECT_NEAR(shown.value, c.value, 1e-4) << r.out;
    EXPECT_EQ(shown.unit, c.unit) << r.out;
  }
}

TEST_F(MeterNode, APortInUseIsAStartErrorThatNamesIt) {
  MeterDaemon first(socket);
  ASSERT_NE(first.port(), 0);
  const std::string port = std::to_string(first.port());
  Result second = run({KV_SIMD, "--socket", dir.file("other.sock"), "--quiet", "--host-folder",
                       KV_STAGE_DIR, "--meter", port});
  EXPECT_EQ(second.status, 2) << second.out;
  EXPECT_NE(second.out.find("kvsimd: the meter cannot listen at 127.0.0.1:" + port +
                            ": Address already in use"),
            std::string::npos)
      << second.out;
}

}  // namespace
}  // namespace kv::app
