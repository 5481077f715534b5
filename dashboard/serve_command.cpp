/*
 * Runs the dashboard's server from the command line until SIGINT or SIGTERM. The options give an
 * address and a host folder; whether the address is loopback decides how much the settings in that
 * folder's kvValmo.ini must provide. Settings are checked before anything listens, and the first
 * wrong one ends the command with its reason. The stop signals are blocked before Qt's application
 * object exists, then the access check, the router and the server are built on each other and the
 * event loop takes over. Wrong options return 2, other failures to start return 1, help and a
 * normal stop return 0.
 */
#include "dashboard/serve_command.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>

#include "dashboard/access.h"
#include "dashboard/http_server.h"
#include "dashboard/router.h"
#include "dashboard/tls_settings.h"
#include "platform/cli/command_line.h"
#include "platform/fs/files.h"
#include "platform/ini/profile.h"
#include "station/station_records.h"

namespace kv::dashboard {
namespace {

// Only the fixed part: usage() adds a line for each number setting, so those are described in
// kNumberSettings and not here.
const char kUsage[] =
    "usage: kvvalmo serve [--listen ADDR:PORT] [--host-folder DIR]\n"
    "       kvvalmo serve --help | -h\n"
    "  ADDR:PORT: default 127.0.0.1:8470; [::1]:8470 for IPv6; port 0 picks a free one.\n"
    "  Settings, in section [Dashboard] of the host folder's kvValmo.ini:\n"
    "  Certificate, Key        PEM files of the server's certificate (a chain may follow it)\n"
    "                          and its key, a relative path read against the host folder:\n"
    "                          serve HTTPS. KeyPassphrase opens an encrypted key.\n"
    "  AccessTokenSha256       the access token's SHA-256, needed beyond loopback.\n"
    "  AllowPlainHttp=1        serve plain HTTP beyond loopback; without it, and without\n"
    "                          Certificate and Key, serve refuses to start there.\n"
    "  ServerNames             the names the server has beyond its address, with commas.\n";

// The whole-number settings of [Dashboard]; their defaults are the pages' and the server's.
struct Numbers {
  // Taken from the classes that use them, so a default changed there is followed here and in the
  // usage.
  int loginsPerMinute = LoginLimit::kDefaultPerMinute;
  int idleMinutes = PageSettings{}.idleMinutes;
  int offlineMinutes = PageSettings{}.offlineMinutes;
  // Whole seconds here, milliseconds in ServerLimits; limitsOf turns them back.
  int idleSeconds = ServerLimits{}.idleMs / 1000;
  int requestSeconds = ServerLimits{}.requestMs / 1000;
  int connectionsPerClient = ServerLimits{}.perClient;
};

// A week, 10080 minutes.
constexpr int kMostMinutes = 7 * 24 * 60;
// An hour. In milliseconds that is 3600000, so the multiplication in limitsOf stays well within an
// int.
constexpr int kMostSeconds = 60 * 60;
constexpr int kMostLoginsPerMinute = 100000;
constexpr int kMostConnectionsPerClient = 10000;

// Ties a key of the ini file to the member of Numbers it sets, so that reading and usage run over
// one table and a new setting needs only a member and a row.
struct NumberSetting {
  const char* key;
  // A pointer to the member: usage() reads the default through it and readNumbers writes the
  // value.
  int Numbers::*field;
  // The largest value accepted; the smallest is 1 for all of them.
  int most;
  const char* says;  // for the usage
};

// The order is that of the usage and of the checks: with two wrong settings, the earlier row's is
// the one reported.
const NumberSetting kNumberSettings[] = {
    {.key = "LoginAttemptsPerMinute",
     .field = &Numbers::loginsPerMinute,
     .most = kMostLoginsPerMinute,
     .says = "sign-in attempts each client address may make in a minute"},
    {.key = "IdleMinutes",
     .field = &Numbers::idleMinutes,
     .most = kMostMinutes,
     .says = "a station with no activity this long is marked idle"},
    {.key = "OfflineMinutes",
     .field = &Numbers::offlineMinutes,
     .most = kMostMinutes,
     .says = "a station is marked offline past this, at least IdleMinutes"},
    {.key = "IdleSeconds",
     .field = &Numbers::idleSeconds,
     .most = kMostSeconds,
     .says = "a connection with no request begun is closed after this"},
    {.key = "RequestSeconds",
     .field = &Numbers::requestSeconds,
     .most = kMostSeconds,
     .says = "a request begun must be whole within this, else 408"},
    {.key = "ConnectionsPerClient",
     .field = &Numbers::connectionsPerClient,
     .most = kMostConnectionsPerClient,
     .says = "open connections one client address may hold, more get 503"},
};

// Where the usage's explanations begin.
constexpr size_t kUsageColumn = 26;

std::string usage() {
  std::string text = kUsage;
  const Numbers defaults;
  for (const auto& row : kNumberSettings) {
    std::string key = "  " + std::string(row.key);
    // Pads the key to the column but keeps at least one blank after a longer one: "
    // LoginAttemptsPerMinute" has 24 characters and gets 2 blanks, and a key of 30 would get 1.
    key.resize(std::max(key.size() + 1, kUsageColumn), ' ');
    text += key + row.says + " (" + std::to_string(defaults.*row.field) + ")\n";
  }
  return text;
}

// A [Dashboard] value without the blanks around it.
std::string setting(const std::string& ini, const char* key) {
  std::string v = ini::readString("Dashboard", key, "", ini, 4096);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
  // The trailing blanks are gone by now, with the carriage return of a file with Windows line
  // ends, so a value of blanks only is already empty and this leaves it so.
  v.erase(0, v.find_first_not_of(' '));
  return v;
}

// Each number set in `ini` into `n`; false, with the reason, for one that is no whole number
// from 1 to its most.
bool readNumbers(const std::string& ini, Numbers& n, std::string& error) {
  for (const auto& row : kNumberSettings) {
    const std::string text = setting(ini, row.key);
    // Not set or left empty: the default in `n` stays.
    if (text.empty()) continue;
    const bool digits =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Digits without leading zeros: "0100000" has 7 characters and 6 significant ones, no more
    // than 100000 has, and is accepted. For all zeros find_first_not_of finds nothing, and
    // std::min turns that into 0 significant digits.
    const size_t significant = text.size() - std::min(text.find_first_not_of('0'), text.size());
    const bool tooLong = significant > std::to_string(row.most).size();
    // std::stoi throws on text that is no number or too big for an int, so it only sees digits,
    // and no more significant ones than the limit has.
    const int value = digits && !tooLong ? std::stoi(text) : 0;
    // A number that is too long also has value 0 here; it is kept out so that it gets the "at
    // most" message below and not this one.
    if (!digits || (value < 1 && !tooLong)) {
      error = ini + ": [Dashboard] " + row.key + " is a whole number from 1, not " + text;
      return false;
    }
    if (tooLong || value > row.most) {
      error = ini + ": [Dashboard] " + row.key + " is at most " + std::to_string(row.most) +
              ", not " + text;
      return false;
    }
    n.*row.field = value;
  }
  // Checked after the loop, since either may come from the file or be a default: an OfflineMinutes
  // below the default IdleMinutes is refused too.
  if (n.offlineMinutes < n.idleMinutes) {
    error = ini + ": [Dashboard] OfflineMinutes is at least IdleMinutes (" +
            std::to_string(n.idleMinutes) + "), not " + std::to_string(n.offlineMinutes);
    return false;
  }
  return true;
}

// Writes address and port into `o` only when both are good; otherwise `o` is untouched and `error`
// has the reason.
bool setListen(ServeOptions& o, const std::string& v, std::string& error) {
  // The last colon parts the port, since an IPv6 address has colons of its own: "[::1]:8470" gives
  // "[::1]" and "8470", and the brackets are then taken off.
  const size_t colon = v.rfind(':');
  std::string address = colon == std::string::npos ? "" : v.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : v.substr(colon + 1);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  // The one name accepted; it means the IPv4 loopback, because QHostAddress reads addresses and
  // looks up no names.
  if (address == "localhost") address = "127.0.0.1";
  int p = 0;
  // At most five digits, so std::stoi can't overflow; 65536 to 99999 still get through here and
  // are refused below.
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

// Lets file names be appended directly. An empty folder stays empty and so means the current
// directory; a slash would make it the root.
std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The token's digest from the settings; nothing, with the reason, when it is wrong or missing
// where it is needed.
std::optional<std::string> tokenSetting(const std::string& ini, bool loopback, std::string& error) {
  const std::string digest = setting(ini, "AccessTokenSha256");
  // A malformed digest is refused on loopback too, where none is needed, rather than passed over
  // as if it were not set.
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
  // May be empty, which happens only on loopback with no token set; "nothing" is kept for a
  // refusal.
  return digest;
}

// Whether plain HTTP may be served beyond loopback; nothing, with the reason, for a value that
// is neither 0 nor 1.
std::optional<bool> plainHttpSetting(const std::string& ini, std::string& error) {
  // Only reads the setting. Whether it matters is decided in readSettings, where the address and
  // the certificate are known.
  const std::string allow = setting(ini, "AllowPlainHttp");
  if (allow.empty() || allow == "0") return false;
  if (allow == "1") return true;
  error = ini + ": [Dashboard] AllowPlainHttp is 1 or 0, not " + allow;
  return std::nullopt;
}

// Everything `serve` reads from kvValmo.ini, checked before it listens.
struct ServeSettings {
  // Empty when no token is set, which tokenSetting allows on loopback only.
  std::string digest;
  ServerNames names;
  Numbers numbers;
  bool allowPlainHttp = false;
  // Empty when the server is to speak plain HTTP.
  std::optional<TlsFiles> tls;
};

// `folder` has to end in a slash or be empty, as withSlash leaves it, because the file name is
// appended to it.
std::optional<ServeSettings> readSettings(const std::string& folder, bool loopback,
                                          std::string& error) {
  const std::string ini = folder + "kvValmo.ini";
  ServeSettings s;
  const auto digest = tokenSetting(ini, loopback, error);
  if (!digest) return std::nullopt;
  s.digest = *digest;
  auto names = ServerNames::parse(setting(ini, "ServerNames"), error);
  if (!names) {
    // parse() is given only the value, so the file's name is put before its reason here.
    error = ini + ": " + error;
    return std::nullopt;
  }
  s.names = std::move(*names);
  if (!readNumbers(ini, s.numbers, error)) return std::nullopt;
  const auto allow = plainHttpSetting(ini, error);
  if (!allow) return std::nullopt;
  s.allowPlainHttp = *allow;
  if (!readTlsFiles(ini, folder, s.tls, error)) return std::nullopt;
  // Comes last because it needs both the certificate and AllowPlainHttp. With a certificate or on
  // loopback the latter changes nothing.
  if (!s.tls && !loopback && !s.allowPlainHttp) {
    error =
        "beyond loopback plain HTTP would carry the access token and the pages unencrypted: "
        "set [Dashboard] Certificate and Key in " +
        ini + " to PEM files to serve HTTPS, or AllowPlainHttp=1 to serve plain HTTP all the same";
    return std::nullopt;
  }
  return s;
}

// Starts from the server's defaults, so limits without a setting keep theirs.
ServerLimits limitsOf(const Numbers& n) {
  ServerLimits limits;
  limits.idleMs = n.idleSeconds * 1000;
  limits.requestMs = n.requestSeconds * 1000;
  limits.perClient = n.connectionsPerClient;
  return limits;
}

PageSettings pageSettingsOf(const Numbers& n, const std::string& folder) {
  return {.idleMinutes = n.idleMinutes,
          .offlineMinutes = n.offlineMinutes,
          .chemistryList = folder + "Plugins/Chemistry/Chem.ini"};
}

// SIGINT and SIGTERM as readable events of the loop, so that the server stops between
// requests.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocking comes first: a signal that is not blocked takes its usual effect, ending the
    // process, instead of waiting for the descriptor. The old mask is kept for the destructor.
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
    // The descriptor doesn't block, so read fails once nothing is waiting and ends the loop; a
    // blocking one would hang here.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }

 private:
  sigset_t set_{}, old_{};
  int fd_ = -1;
};

// A clock that only goes forward, so setting the system's time doesn't stretch or shorten what
// Access measures with it.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {

// Each row's function stores its option and returns whether the value is good; setListen is the
// one that can refuse.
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
  // Set before parsing, so that --host-folder replaces the caller's default.
  o.hostFolder = hostFolder;
  const auto line = cli::parseInto(kServeOptions, args, o, error);
  if (!line) return std::nullopt;
  // serve takes options only, so a word left over is refused and not ignored.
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
  // Answered before the host folder is looked at, so help works without one.
  if (o->help) {
    out << usage();
    return 0;
  }
  const std::string folder = withSlash(o->hostFolder);
  if (!fs::exists(folder + "kvValmo.ini")) {
    err << "kvvalmo serve: " << folder << "kvValmo.ini is missing: " << o->hostFolder
        << " is not a host folder\n";
    return 1;
  }
  // The same parse setListen has already checked, so an address given by --listen can't fail here.
  const QHostAddress address(QString::fromStdString(o->address));
  const bool loopback = address.isLoopback();
  const auto settings = readSettings(folder, loopback, error);
  if (!settings) {
    err << "kvvalmo serve: " << error << "\n";
    return 1;
  }
  // Blocked before Qt starts a thread, so that every thread leaves them to the loop.
  StopSignals stopSignals;
  // QCoreApplication keeps references to argc and argv, so both have to live as long as `app`; the
  // name is an array because argv wants a char* that may be written to.
  int argc = 1;
  char name[] = "kvvalmo";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::optional<QSslConfiguration> tls;
  if (settings->tls) {
    tls = loadTls(*settings->tls, QDateTime::currentDateTimeUtc(), error);
    if (!tls) {
      err << "kvvalmo serve: " << error << "\n";
      return 1;
    }
  }
  // Access, router and server are declared in the order they use each other, so that they are
  // destroyed in reverse and the server goes before what it calls.
  Access access(settings->digest, steadyMs, settings->numbers.loginsPerMinute);
  // The folder is captured by value. The router gets a function that opens the records and not an
  // open store, so a store that can't be reached doesn't stop the server from starting.
  Router router([folder](std::string& why) { return app::openRecordReader(folder, why); }, access,
                [] { return std::time(nullptr); }, settings->names,
                pageSettingsOf(settings->numbers, folder));
  HttpServer server(router, err, limitsOf(settings->numbers));
  // Returns the port it really listens on, which differs from the one asked for when that is 0; a
  // result of 0 means failure.
  const quint16 port = server.start(address, static_cast<quint16>(o->port), error, tls);
  if (port == 0) {
    err << "kvvalmo serve: cannot listen on " << o->address << ":" << o->port << ": " << error
        << "\n";
    return 1;
  }
  // Needs the event dispatcher that `app` brings. A signal that arrived since the blocking is
  // still waiting in the descriptor and is seen as soon as the loop runs.
  QSocketNotifier stop(stopSignals.fd(), QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, [&app, &stopSignals] {
    stopSignals.drain();
    app.quit();
  });
  // Reached only with AllowPlainHttp=1, since readSettings refuses the other cases.
  if (!tls && !loopback)
    err << "kvvalmo serve: warning: plain HTTP beyond loopback ([Dashboard] AllowPlainHttp=1): "
           "the access token, the session cookie and the pages cross the network unencrypted\n";
  const std::string shown =
      address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + o->address + "]" : o->address;
  // Written once the server listens, with the real port, and flushed because the loop below runs
  // until a stop signal: whoever waits for this line must not wait for the buffer.
  err << "kvvalmo serve: " << (tls ? "https" : "http") << "://" << shown << ":" << port << "/\n"
      << std::flush;
  QCoreApplication::exec();
  return 0;
}

}  // namespace kv::dashboard
