#include "dashboard/serve_command.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>

#include "dashboard/access.h"
#include "dashboard/http_server.h"
#include "dashboard/router.h"
#include "platform/cli/command_line.h"
#include "platform/fs/files.h"
#include "platform/ini/profile.h"
#include "station/station_records.h"

namespace kv::dashboard {
namespace {

const char kUsage[] =
    "usage: kvvalmo serve [--listen ADDR:PORT] [--host-folder DIR]\n"
    "       kvvalmo serve --help | -h\n"
    "  ADDR:PORT: default 127.0.0.1:8470; [::1]:8470 for IPv6; port 0 picks a free one.\n"
    "  Beyond loopback, kvValmo.ini [Dashboard] AccessTokenSha256 must be set;\n"
    "  [Dashboard] ServerNames names the server beyond its address, LoginAttemptsPerMinute\n"
    "  (default 10) limits each client's sign-in attempts.\n";

bool setListen(ServeOptions& o, const std::string& v, std::string& error) {
  const size_t colon = v.rfind(':');
  std::string address = colon == std::string::npos ? "" : v.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : v.substr(colon + 1);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (address == "localhost") address = "127.0.0.1";
  int p = 0;
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) p = std::stoi(port);
  if (address.empty() || !digits || p > 65535 ||
      QHostAddress(QString::fromStdString(address)).isNull()) {
    error = "ADDR:PORT, such as 127.0.0.1:8470 or 0.0.0.0:0, not " + v;
    return false;
  }
  o.address = address;
  o.port = p;
  return true;
}

std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The token's digest from the settings; nothing, with the reason, when it is wrong or missing
// where it is needed.
std::optional<std::string> tokenSetting(const std::string& ini, bool loopback, std::string& error) {
  std::string digest = ini::readString("Dashboard", "AccessTokenSha256", "", ini, 256);
  while (!digest.empty() && (digest.back() == ' ' || digest.back() == '\r')) digest.pop_back();
  if (!digest.empty() && !isSha256Hex(digest)) {
    error = ini +
            ": [Dashboard] AccessTokenSha256 is the token's SHA-256 as 64 lowercase hex "
            "digits (printf %s \"$TOKEN\" | sha256sum)";
    return std::nullopt;
  }
  if (digest.empty() && !loopback) {
    error =
        "beyond loopback the dashboard needs an access token: set [Dashboard] "
        "AccessTokenSha256 in " +
        ini + " to its SHA-256 (printf %s \"$TOKEN\" | sha256sum)";
    return std::nullopt;
  }
  return digest;
}

// What the Host header may name beyond loopback, and how many logins a client may try a minute.
struct Guards {
  ServerNames names;
  int loginsPerMinute = LoginLimit::kDefaultPerMinute;
};

std::optional<Guards> guardSettings(const std::string& ini, std::string& error) {
  Guards g;
  const std::string names = ini::readString("Dashboard", "ServerNames", "", ini, 4096);
  auto parsed = ServerNames::parse(names, error);
  if (!parsed) {
    error = ini + ": " + error;
    return std::nullopt;
  }
  g.names = std::move(*parsed);
  std::string limit = ini::readString("Dashboard", "LoginAttemptsPerMinute", "", ini, 64);
  while (!limit.empty() && (limit.back() == ' ' || limit.back() == '\r')) limit.pop_back();
  limit.erase(0, limit.find_first_not_of(' '));
  if (limit.empty()) return g;
  const bool digits = limit.size() <= 6 && std::all_of(limit.begin(), limit.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  g.loginsPerMinute = digits ? std::stoi(limit) : 0;
  if (g.loginsPerMinute < 1) {
    error = ini + ": [Dashboard] LoginAttemptsPerMinute is a whole number from 1, not " + limit;
    return std::nullopt;
  }
  return g;
}

// SIGINT and SIGTERM as readable events of the loop, so that the server stops between
// requests.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigprocmask(SIG_BLOCK, &set_, &old_);
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  // Those that arrived are taken, so that unblocking them does not end the process after all.
  ~StopSignals() {
    if (fd_ >= 0) {
      drain();
      ::close(fd_);
    }
    sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  int fd() const { return fd_; }
  void drain() {
    signalfd_siginfo info;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }

 private:
  sigset_t set_{}, old_{};
  int fd_ = -1;
};

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {

const std::vector<cli::OptionRow<ServeOptions>> kServeOptions = {
    {{{"h", "help"}, ""},
     [](ServeOptions& o, const std::string&, std::string&) { return o.help = true; }},
    {{{"listen"}, "ADDR:PORT"}, setListen},
    {{{"host-folder"}, "DIR"},
     [](ServeOptions& o, const std::string& v, std::string&) {
       o.hostFolder = v;
       return true;
     }},
};

}  // namespace

std::optional<ServeOptions> parseServeOptions(const std::vector<std::string>& args,
                                              const std::string& hostFolder, std::string& error) {
  ServeOptions o;
  o.hostFolder = hostFolder;
  const auto line = cli::parseInto(kServeOptions, args, o, error);
  if (!line) return std::nullopt;
  if (!line->words.empty()) {
    error = "unknown option " + line->words.front();
    return std::nullopt;
  }
  return o;
}

int runServe(const std::vector<std::string>& args, const std::string& defaultHostFolder,
             std::ostream& err, std::ostream& out) {
  std::string error;
  const auto o = parseServeOptions(args, defaultHostFolder, error);
  if (!o) {
    err << cli::refusal("kvvalmo serve", error) << "\n";
    return 2;
  }
  if (o->help) {
    out << kUsage;
    return 0;
  }
  const std::string folder = withSlash(o->hostFolder);
  if (!fs::exists(folder + "kvValmo.ini")) {
    err << "kvvalmo serve: " << folder << "kvValmo.ini is missing: " << o->hostFolder
        << " is not a host folder\n";
    return 1;
  }
  const QHostAddress address(QString::fromStdString(o->address));
  const auto digest = tokenSetting(folder + "kvValmo.ini", address.isLoopback(), error);
  if (!digest) {
    err << "kvvalmo serve: " << error << "\n";
    return 1;
  }
  const auto guards = guardSettings(folder + "kvValmo.ini", error);
  if (!guards) {
    err << "kvvalmo serve: " << error << "\n";
    return 1;
  }
  // Blocked before Qt starts a thread, so that every thread leaves them to the loop.
  StopSignals stopSignals;
  int argc = 1;
  char name[] = "kvvalmo";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  Access access(*digest, steadyMs, guards->loginsPerMinute);
  Router router([folder](std::string& why) { return app::openRecordReader(folder, why); }, access,
                [] { return std::time(nullptr); }, guards->names);
  HttpServer server(router, err);
  const quint16 port = server.start(address, static_cast<quint16>(o->port), error);
  if (port == 0) {
    err << "kvvalmo serve: cannot listen on " << o->address << ":" << o->port << ": " << error
        << "\n";
    return 1;
  }
  QSocketNotifier stop(stopSignals.fd(), QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, [&app, &stopSignals] {
    stopSignals.drain();
    app.quit();
  });
  const std::string shown =
      address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + o->address + "]" : o->address;
  err << "kvvalmo serve: http://" << shown << ":" << port << "/\n" << std::flush;
  QCoreApplication::exec();
  return 0;
}

}  // namespace kv::dashboard
