/*
 * Starts a program with fork and execve, its input and output tied to files, and sees to its end.
 * start prepares arguments and environment before the fork and learns through a pipe whether the
 * exec worked. After that, reap is the one place that collects the exit status; it stores it in
 * status_, which running, waitExit, signal, stop and the destructor consult before they touch the
 * process again.
 */
#include "dashboard/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kv::browser {
namespace {

// In the child between fork and exec: only async-signal-safe calls.
void redirect(const std::string& path, int fd, int flags) {
  // The mode counts only when the open creates the file, which is then for its owner alone.
  const int opened = ::open(path.empty() ? "/dev/null" : path.c_str(), flags, 0600);
  if (opened < 0) return;
  ::dup2(opened, fd);
  ::close(opened);
}

[[noreturn]] void execChild(const ChildOptions& o, std::vector<char*>& argv,
                            std::vector<char*>& envp, int report) {
  // A test killed outright (a timeout) takes its programs with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Makes the child's pid the id of its group, which the destructor relies on when it signals
  // -pid_.
  if (o.ownGroup) ::setpgid(0, 0);
  redirect(o.stdinFile, 0, O_RDONLY);
  redirect(o.stdoutFile, 1, O_WRONLY | O_CREAT | O_APPEND);
  // One file for both streams: sharing the descriptor keeps their output in the order it was
  // written.
  if (!o.stderrFile.empty() && o.stderrFile == o.stdoutFile)
    ::dup2(1, 2);
  else
    redirect(o.stderrFile, 2, O_WRONLY | O_CREAT | O_APPEND);
  ::execve(argv[0], argv.data(), envp.data());
  // Saved first, since the write below may change errno.
  const int why = errno;
  ssize_t ignored = ::write(report, &why, sizeof why);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildOptions& options, std::string& error) {
  if (options.argv.empty()) {
    error = "no program to run";
    return nullptr;
  }
  // execve wants writable strings, so the arguments are copied. The pointers lead into the copy,
  // which must stay as it is from here on.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is made before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> env;
  auto replaced = [&](const std::string& entry) {
    // The name is compared with its '=', so replacing HOME= leaves HOME_DIR= alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const auto& e : options.env)
      if (e.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.push_back(*e);
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child reports a failed exec through a pipe that a successful exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return nullptr;
  }
  if (pid == 0) execChild(options, argv, envp, report[1]);
  ::close(report[1]);
  int why = 0;
  // Blocks until the exec has succeeded, which closes the pipe and reads as 0 bytes, or failed,
  // which delivers an errno. The parent's own write end has to be closed before this, or the end
  // of the pipe would not be seen.
  const ssize_t n = ::read(report[0], &why, sizeof why);
  ::close(report[0]);
  // Owned from here on, so the failure path below reaps the child as well.
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, options.ownGroup));
  if (n == sizeof why) {
    child->waitExit(std::chrono::milliseconds(1000));
    error = "cannot run " + options.argv[0] + ": " + std::strerror(why);
    return nullptr;
  }
  return child;
}

ChildProcess::~ChildProcess() {
  // Done even when the program itself has ended, because what it started may live on in the group.
  if (ownGroup_) ::kill(-pid_, SIGKILL);
  if (!status_) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
}

bool ChildProcess::reap(int options) {
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, options);
  // With WNOHANG a child that still runs gives 0, and status_ stays empty.
  if (r != pid_) return false;
  // SIGKILL is signal 9 and so becomes 137, as in a shell.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// A stored status ends the matter: waitpid would fail on a child already collected.
bool ChildProcess::running() { return !status_ && !reap(WNOHANG); }

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds bound) {
  // A real process takes real time: poll it against a real deadline.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return status_;
}

void ChildProcess::signal(int sig) {
  // Until it is reaped, an ended child keeps its pid, so the signal cannot reach another process.
  if (!status_) ::kill(pid_, sig);
}

int ChildProcess::stop(std::chrono::milliseconds bound) {
  signal(SIGTERM);
  if (auto status = waitExit(bound)) return *status;
  signal(SIGKILL);
  // Waits without a bound, since SIGKILL can be neither caught nor ignored.
  reap(0);
  return *status_;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kv::browser
