// A program the tests run beside themselves (chromedriver, kvvalmo): started with its output in
// files, waited for within a bound, and never left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::browser {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string stdinFile;          // empty: /dev/null
  std::string stdoutFile;         // empty: /dev/null
  std::string stderrFile;         // empty: /dev/null; may be stdoutFile
  // A process group of its own, so that what the program starts (a browser) goes with it.
  bool ownGroup = false;
  // NAME=VALUE entries that replace or add to this process's environment for the program.
  std::vector<std::string> env{};
};

class ChildProcess {
 public:
  // Nothing, with `error` set, when the program cannot be run.
  static std::unique_ptr<ChildProcess> start(const ChildOptions& options, std::string& error);
  // Kills what still runs (the whole group when it has its own) and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (128 + N for signal N) once it ended within `bound`; nothing while it runs.
  std::optional<int> waitExit(std::chrono::milliseconds bound);
  void signal(int sig);
  // SIGTERM, then SIGKILL when it has not ended within `bound`; the exit status.
  int stop(std::chrono::milliseconds bound);

 private:
  ChildProcess(pid_t pid, bool ownGroup) : pid_(pid), ownGroup_(ownGroup) {}
  bool reap(int options);

  pid_t pid_;
  bool ownGroup_;
  std::optional<int> status_;
};

// The whole of a text file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace kv::browser
