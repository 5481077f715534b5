/*
 * Runs kvsimd as a child process and follows its output through a pipe. The constructor spawns it,
 * starts a listener thread that gathers the output in said_, and waits until the start lines have
 * come, the output has ended or the guard time is over. The mutex covers said_ and ended_, which
 * the listener shares with the test's thread. ask() runs a second kvsimd as a client of the same
 * socket.
 */
#include "simbus/testing/simd_daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace kv::app::testing {
namespace {

using kv::testing::Output;

// Only a guard against a daemon that never says it serves; a real process takes real time to
// start.
constexpr std::chrono::seconds kStartGuard{20};
constexpr const char* kDeviceLine = "kvsimd: device ";
constexpr const char* kMeterLine = "kvsimd: meter at 127.0.0.1:";

// Where the whole line that starts with `head` begins in `text`; npos until its newline came.
size_t wholeLine(const std::string& text, const std::string& head) {
  // The newline is required because a read may end inside a line: a port 40123 cut after "401"
  // would otherwise be taken as 401.
  const size_t at = text.find(head);
  return at != std::string::npos && text.find('\n', at) != std::string::npos ? at
                                                                             : std::string::npos;
}

}  // namespace

std::string simdProgram() { return KV_SIMD_PROGRAM; }

SimdDaemon::SimdDaemon(SimdSettings settings) : settings_(std::move(settings)) {
  std::vector<std::string> argv{simdProgram(), "--socket", settings_.socket, "--quiet"};
  if (!settings_.hostFolder.empty())
    argv.insert(argv.end(), {"--host-folder", settings_.hostFolder});
  if (settings_.meter) argv.insert(argv.end(), {"--meter", "127.0.0.1:0"});
  argv.insert(argv.end(), settings_.args.begin(), settings_.args.end());
  int output[2];
  // Close-on-exec keeps other programs the test starts from holding the write end, which would put
  // off the end of output that the listener waits for.
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for kvsimd's output";
    return;
  }
  // Both streams share one pipe. The parent's write end is closed next, or the listener would not
  // see the output end when the daemon does.
  pid_ = kv::testing::spawn(argv, {}, {.out = output[1], .err = output[1]});
  ::close(output[1]);
  // Read for as long as it runs: a daemon whose output nobody reads would block on it.
  listener_ = std::thread(&SimdDaemon::listen, this, output[0]);
  std::unique_lock lock(mutex_);
  heard_.wait_for(lock, kStartGuard, [&] { return ended_ || startLinesIn(said_); });
  // Asked again because the wait also ends on the guard time or on a daemon that has quit.
  started_ = startLinesIn(said_);
  if (settings_.meter && started_)
    port_ = std::atoi(said_.c_str() + said_.find(kMeterLine) + std::string(kMeterLine).size());
  if (!started_) ADD_FAILURE() << "kvsimd did not start at " << settings_.socket << ": " << said_;
}

SimdDaemon::~SimdDaemon() {
  // The daemon must end first: that closes the pipe and lets the listener leave its loop, so the
  // join returns.
  stop();
  if (listener_.joinable()) listener_.join();
}

void SimdDaemon::stop() {
  // Makes a second call harmless, and keeps -1 from kill(), where it would mean every process that
  // may be signalled.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  kv::testing::waitStatus(pid_);
  pid_ = -1;
}

bool SimdDaemon::startLinesIn(const std::string& text) const {
  return wholeLine(text, kDeviceLine) != std::string::npos &&
         (!settings_.meter || wholeLine(text, kMeterLine) != std::string::npos);
}

void SimdDaemon::listen(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Locked after the read, so that a wait for output does not block said() or the constructor.
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      ended_ = true;
      heard_.notify_all();
      break;
    }
    said_.append(buf, size_t(n));
    heard_.notify_all();
  }
  ::close(fd);
}

std::string SimdDaemon::meterText() const {
  return "scpi-dmm:conn=tcp-raw/127.0.0.1/" + std::to_string(port_);
}

std::string SimdDaemon::said() const {
  std::lock_guard lock(mutex_);
  return said_;
}

std::string SimdDaemon::ask(const std::string& line) const {
  const auto r = kv::testing::run({simdProgram(), "--socket", settings_.socket, "--ask", line}, {},
                                  Output::Together);
  EXPECT_EQ(r.status, 0) << line << ": " << r.out;
  return r.out;
}

kv::testing::Env shimEnv(const std::string& bus, const std::string& socket) {
  // The host's sanitizer build carries its runtime; the shim, preloaded before it, does not.
  return {{"LD_PRELOAD", KV_SHIM_LIBRARY_PATH},
          {"KV_I2C_BUS", bus},
          {"KV_I2C_SOCKET", socket},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

std::string i2cTool(const std::string& name) {
  return kv::testing::requiredProgram(name, "/usr/sbin/" + name, "i2c-tools");
}

}  // namespace kv::app::testing
