// Test helpers for the tests that start a program of ours or of the system's (kvsimd, kvvalmo,
// i2c-tools, sigrok-cli) and judge what it says: start it with the descriptors and environment
// a test gives, or run it to its end and collect its status and output.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kv::testing {

// Variables added to this process's environment for the program, replacing any of the same name.
using Env = std::map<std::string, std::string>;

// The caller's descriptors that become the program's standard input, output and error.
struct Fds {
  int in = 0;
  int out = 1;
  int err = 2;
};

// Starts `argv` (argv[0] is the program's path) and returns at once: its pid, or -1 when it
// cannot be forked. A program that cannot be run says why on its standard error and ends with
// 127. It is killed when the thread that started it ends, so a test cut short leaves none.
pid_t spawn(const std::vector<std::string>& argv, const Env& env = {}, Fds fds = {});

// What `fd` gives until its end; the descriptor is closed.
std::string drain(int fd);

// Waits for `pid`: its exit status, 128 + N when signal N ended it.
int waitStatus(pid_t pid);

struct Result {
  int status = -1;  // as waitStatus gives it; -1 when it could not be started
  std::string out;
  std::string err;  // empty with Output::Together
};

enum class Output {
  Apart,     // standard output in Result::out, standard error in Result::err
  Together,  // both in Result::out, in the order written
};

// Runs `argv` to its end with `input` as its standard input (empty: an input at its end).
Result run(const std::vector<std::string>& argv, const Env& env = {}, Output output = Output::Apart,
           const std::string& input = "");

// `path` when it can be run; else a test failure naming the Debian package that installs it.
std::string requiredProgram(const std::string& name, const std::string& path,
                            const std::string& package);

}  // namespace kv::testing
