#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kv::testing {
namespace {

// This process's environment with `env` put over it, made before the fork: the child may make
// only async-signal-safe calls.
std::vector<std::string> environmentWith(const Env& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void execChild(char* const* argv, char* const* envp, Fds fds, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::dup2(fds.in, 0);
  ::dup2(fds.out, 1);
  ::dup2(fds.err, 2);
  ::execve(argv[0], argv, envp);
  const char* why = std::strerror(errno);
  ssize_t ignored = ::write(2, argv[0], std::strlen(argv[0]));
  ignored = ::write(2, ": ", 2);
  ignored = ::write(2, why, std::strlen(why));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::_exit(127);
}

// Writes `input` and closes `fd`. A program that ends without reading all of it must not take
// this process with it: SIGPIPE is blocked in this thread only, and dies with it.
void feed(int fd, const std::string& input) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (size_t at = 0; at < input.size();) {
    const ssize_t n = ::write(fd, input.data() + at, input.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
  }
  ::close(fd);
}

struct Pipe {
  int read = -1, write = -1;
};

// Both ends close on exec: a program gets only the ends dup2 gives it.
bool openPipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p = {fds[0], fds[1]};
  return true;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const Env& env, Fds fds) {
  if (argv.empty()) return -1;
  std::vector<std::string> args = argv, entries = environmentWith(env);
  const std::vector<char*> argp = pointersTo(args), envp = pointersTo(entries);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) execChild(argp.data(), envp.data(), fds, parent);
  return pid;
}

std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  return text;
}

int waitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result run(const std::vector<std::string>& argv, const Env& env, Output output,
           const std::string& input) {
  Pipe in, out, err;
  if (!openPipe(in) || !openPipe(out) || (output == Output::Apart && !openPipe(err))) {
    for (int fd : {in.read, in.write, out.read, out.write, err.read, err.write})
      if (fd >= 0) ::close(fd);
    return {};
  }
  const bool apart = output == Output::Apart;
  const pid_t pid = spawn(argv, env, {in.read, out.write, apart ? err.write : out.write});
  for (int fd : {in.read, out.write, err.write})
    if (fd >= 0) ::close(fd);
  Result r;
  // Each stream on a thread of its own: a program blocked on one must not stall the others.
  std::thread feeder(feed, in.write, std::cref(input));
  std::thread errors([&] { r.err = apart ? drain(err.read) : ""; });
  r.out = drain(out.read);
  errors.join();
  feeder.join();
  if (pid > 0) r.status = waitStatus(pid);
  return r;
}

std::string requiredProgram(const std::string& name, const std::string& path,
                            const std::string& package) {
  if (::access(path.c_str(), X_OK) != 0)
    ADD_FAILURE() << name << " cannot be run (" << path << "): install Debian's " << package
                  << " (./kv installs it)";
  return path;
}

}  // namespace kv::testing
