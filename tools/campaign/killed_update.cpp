// A chemistry update by block on kvsimd whose host is killed with SIGKILL part way, then the
// chemistry read back by a host started afresh: real processes, as on a bench. The gauge's own
// verify on the flash as found (asked with i2c-tools, not by our host) is what the read-back
// must report, and the read-back must leave the flash as it found it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tools/campaign/campaign.h"

namespace kv::campaign {
namespace {

namespace stdfs = std::filesystem;
using Env = std::map<std::string, std::string>;

const char* const kBus = "7";
const char* const kSavedText = "The chemistry was read from the device into ";
constexpr auto kPoll = std::chrono::microseconds(200);
constexpr auto kProcessLimit = std::chrono::seconds(60);
constexpr uint16_t kVerifyFailed = 0x8000;

// A program started with its output in a file (or discarded) and `env` added.
pid_t start(const std::vector<std::string>& argv, const Env& env, const std::string& output) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out =
      ::open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = ::open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Its exit status, or 128 + the signal; -1 when it outlives the limit (it is killed).
int waitFor(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + kProcessLimit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text of a quoted field as the script's printer escapes it.
std::string unquoted(const std::string& line, size_t at) {
  std::string s;
  for (size_t i = at; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      s += line[i];
      continue;
    }
    const char c = line[++i];
    if (c == 'n')
      s += '\n';
    else if (c == 'r')
      s += '\r';
    else if (c == 't')
      s += '\t';
    else if (c == 'x' && i + 2 < line.size()) {
      s += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else
      s += c;
  }
  return s;
}

std::vector<std::string> messagesOf(const std::string& out) {
  std::vector<std::string> shown;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" text=\"");
    if (line.rfind("MSG ", 0) == 0 && at != std::string::npos)
      shown.push_back(unquoted(line, at + 7));
  }
  return shown;
}

bool flashOf(const std::string& out, FlashImage& flash) {
  std::istringstream in(out);
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    int row = -1;
    if (std::sscanf(line.c_str(), "ROW %d:", &row) != 1 || row < 0 || row >= kFlashSize / 32)
      continue;
    std::istringstream bytes(line.substr(line.find(':') + 1));
    for (int i = 0; i < 32; ++i) {
      unsigned b = 0;
      if (!(bytes >> std::hex >> b)) return false;
      flash[static_cast<size_t>(row * 32 + i)] = static_cast<uint8_t>(b);
    }
    ++rows;
  }
  return rows == kFlashSize / 32;
}

class Bench {
 public:
  Bench(const Programs& p, std::string folder)
      : p_(p),
        folder_(std::move(folder)),
        socket_(folder_ + "/gauge.sock"),
        log_(folder_ + "/kvsimd.log") {}
  ~Bench() {
    if (simd_ > 0) {
      ::kill(simd_, SIGTERM);
      waitFor(simd_);
    }
  }

  bool startGauge(std::string& why) {
    simd_ =
        start({p_.simd, "--socket", socket_, "--host-folder", folder_, "devtype=0550", "fw=0110"},
              {}, log_);
    for (int i = 0; i < 1000; ++i) {
      struct stat st {};
      if (::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ask("sim status", why))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = "kvsimd did not start at " + socket_ + ": " + readAll(log_);
    return false;
  }

  // A script's sim command on the daemon; its output, or nothing with the reason.
  bool ask(const std::string& line, std::string& out) {
    const std::string file = folder_ + "/ask.out";
    const int status = waitFor(start({p_.simd, "--socket", socket_, "--ask", line}, {}, file));
    out = readAll(file);
    return status == 0;
  }

  // The host on the gauge through the shim, with a script; its pid.
  pid_t host(const std::vector<std::string>& lines, const std::string& name) {
    std::ofstream(folder_ + "/" + name + ".kvs") << join(lines);
    return start(
        {p_.host, "--host-folder", folder_, "--device", std::string("i2c:/dev/i2c-") + kBus,
         "--headless", "--script", folder_ + "/" + name + ".kvs"},
        shimEnv(), folder_ + "/" + name + ".out");
  }
  std::string output(const std::string& name) { return readAll(folder_ + "/" + name + ".out"); }

  // The transfers the gauge has logged so far.
  int64_t transfers() {
    std::ifstream in(log_, std::ios::binary);
    in.seekg(logRead_);
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      logRead_ += in.gcount();
      for (std::streamsize i = 0; i < in.gcount(); ++i) logLines_ += buf[i] == '\n';
    }
    return logLines_;
  }

  // The gauge's own chemistry verify, asked over the bus by a tool we did not write.
  bool verifies(bool& whole, std::string& why) {
    const int status =
        waitFor(start({p_.i2ctransfer, "-y", kBus, "w3@0x55", "0x00", "0x1b", "0x00"}, shimEnv(),
                      folder_ + "/verify.out"));
    std::string out;
    if (status != 0) {
      why = p_.i2ctransfer + " could not ask the verify: " + readAll(folder_ + "/verify.out");
      return false;
    }
    unsigned word = 0;
    if (!ask("sim status", out) || std::sscanf(out.c_str(), "STATUS word=%x", &word) != 1) {
      why = "no status after the verify: " + out;
      return false;
    }
    whole = (word & kVerifyFailed) == 0;
    return true;
  }

  bool image(FlashImage& flash, std::string& why) {
    std::string out;
    if (ask("sim image", out) && flashOf(out, flash)) return true;
    why = "no image from kvsimd: " + out;
    return false;
  }

 private:
  static std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
  Env shimEnv() const {
    // A sanitizer build's host carries its runtime; the shim, preloaded before it, does not.
    return {{"LD_PRELOAD", p_.shim},
            {"KV_I2C_BUS", kBus},
            {"KV_I2C_SOCKET", socket_},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }

  const Programs& p_;
  std::string folder_, socket_, log_;
  pid_t simd_ = -1;
  std::streamoff logRead_ = 0;
  int64_t logLines_ = 0;
};

// The update, killed once the gauge has seen more than `after` of its transfers.
bool runUpdate(Bench& bench, const Workflow& w, const std::optional<Fault>& fault, int64_t after,
               Observation& o) {
  const int64_t start = bench.transfers();
  const pid_t host = bench.host(w.setup, "update");
  const auto until = std::chrono::steady_clock::now() + kProcessLimit;
  int status = 0;
  while (::waitpid(host, &status, WNOHANG) == 0) {
    if ((fault && bench.transfers() - start > after) || std::chrono::steady_clock::now() > until) {
      ::kill(host, SIGKILL);
      ::waitpid(host, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  o.transfers = bench.transfers() - start;
  if (!fault && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    o.harnessFailed = true;
    o.harnessReason = "the update did not finish: " + bench.output("update");
    return false;
  }
  // A block the gauge was programming when the host died is finished, as a chip finishes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

void readBack(Bench& bench, const Workflow& w, const std::string& file, Observation& o) {
  std::vector<std::string> lines;
  for (std::string line : w.action) {
    if (auto at = line.find("FILE"); at != std::string::npos) line.replace(at, 4, file);
    lines.push_back(line);
  }
  o.exitStatus = waitFor(bench.host(lines, "read-back"));
  o.messages = messagesOf(bench.output("read-back"));
  for (const auto& m : o.messages)
    (m.rfind(kSavedText, 0) == 0 ? o.claimedSuccess : o.shownFailure) = true;
}

}  // namespace

Observation runKilledUpdate(const Installation& from, const Programs& programs,
                            const std::optional<Fault>& fault, int64_t after) {
  Observation o;
  const Workflow* w = nullptr;
  for (const auto& each : workflows())
    if (each.evidence == Evidence::kReadBackAfterKill) w = &each;
  const std::string folder = copyInstallation(from);
  if (folder.empty() || !w) {
    o.harnessFailed = true;
    o.harnessReason = "cannot copy " + from.data + " with the libraries of " + from.libraries;
    return o;
  }
  {
    Bench bench(programs, folder);
    std::string why;
    bool ok = bench.startGauge(why) && runUpdate(bench, *w, fault, after, o) &&
              bench.image(o.before, why) && bench.verifies(o.wholeChemistry, why);
    if (ok) {
      readBack(bench, *w, folder + "/back" + w->outputSuffix, o);
      ok = bench.image(o.flash, why);
    }
    std::string status;
    if (ok && bench.ask("sim status", status))
      o.mode = status.find("mode=rom") != std::string::npos   ? "rom"
               : status.find("mode=cal") != std::string::npos ? "cal"
                                                              : "normal";
    if (!ok && !o.harnessFailed) {
      o.harnessFailed = true;
      o.harnessReason = why;
    }
  }
  std::error_code ec;
  stdfs::remove_all(folder, ec);
  return o;
}

}  // namespace kv::campaign
