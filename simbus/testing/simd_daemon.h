// Test helpers for the tests that run kvsimd in a process of its own: the daemon behind a
// socket, optionally with its bench meter on a free loopback port, and the environment that
// puts it behind /dev/i2c-N for any program through the preloaded shim.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"

namespace kv::app::testing {

// The kvsimd this build made.
std::string simdProgram();

struct SimdSettings {
  std::string socket;
  std::string hostFolder{};         // empty: kvsimd's own default
  bool meter = false;               // its bench meter on a free port of 127.0.0.1
  std::vector<std::string> args{};  // more of its command line
};

// Started by the constructor, which returns once kvsimd said it serves (a test failure, with
// what it said, when it does not); killed with the object.
class SimdDaemon {
 public:
  explicit SimdDaemon(SimdSettings settings);
  ~SimdDaemon();
  SimdDaemon(const SimdDaemon&) = delete;
  SimdDaemon& operator=(const SimdDaemon&) = delete;

  bool started() const { return started_; }
  void stop();
  // The meter's port, read from the line kvsimd starts with; 0 without a meter.
  int port() const { return port_; }
  // The meter as libsigrok's scpi-dmm driver is told where it is.
  std::string meterText() const;
  // All kvsimd wrote so far, standard output and error together.
  std::string said() const;
  // A script's sim command on the daemon; its output, a test failure when it fails.
  std::string ask(const std::string& line) const;

 private:
  void listen(int fd);
  bool startLinesIn(const std::string& text) const;

  SimdSettings settings_;
  pid_t pid_ = -1;
  bool started_ = false;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable heard_;
  std::string said_;
  bool ended_ = false;  // kvsimd closed its output
  std::thread listener_;
};

// The environment for a program that finds the daemon at `socket` behind /dev/i2c-`bus`.
kv::testing::Env shimEnv(const std::string& bus, const std::string& socket);

// A program of Debian's i2c-tools (i2cset, i2cdetect, ...), which the test fails without.
std::string i2cTool(const std::string& name);

}  // namespace kv::app::testing
