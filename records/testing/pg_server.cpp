/*
 * Sets up, runs and stops a throwaway PostgreSQL server by driving its own command-line programs
 * as child processes. The first start() finds the programs, settles which user runs them, makes
 * the cluster, then tries ports until the server comes up and creates the database in it. Later
 * starts reuse the cluster and port. The programs all go through run(), which switches user when
 * the test is root and turns a failure into text with the end of its log. Errors travel as
 * strings, an empty one meaning success, and made_ and running_ record how far the server has got.
 */
#include "records/testing/pg_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kv::records::testing {
namespace {

constexpr const char* kUser = "kvtest";  // who runs the server when the test runs as root
constexpr int kPortAttempts = 4;         // another test may take the port we picked first

// The newest installed server's programs, or nothing.
std::string findBin() {
  // A missing folder only sets `ec` and gives no entries, so it ends as "nothing found" below.
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const auto bin = e.path() / "bin";
    if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl"))
      found.push_back(bin);
  }
  if (found.empty()) return "";
  // Version folders are numbers: the longest, then the greatest, is the newest.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // By length first, "9" sorts before "16"; comparing text alone would put it last.
    const std::string x = a.parent_path().filename(), y = b.parent_path().filename();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  return found.back().string();
}

// Binds to port 0 so that the kernel picks an unused port, then reads the number back. The socket
// is closed before the server binds, so another process can take the port in between, which is why
// start() tries several. 0 means no port was found.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Keeps error messages short: of a 2000-byte log, "..." and the last 1500 bytes remain. A file
// that cannot be opened gives an empty string.
std::string tail(const std::string& path, size_t bytes = 1500) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

// Held while the user is made: two useradd runs at once can leave a user whose id another
// run has taken, which a server started meanwhile cannot look up.
class UserLock {
 public:
  // flock() blocks until the other holder lets go. O_CLOEXEC keeps the useradd child from holding
  // the lock on past its exec.
  UserLock()
      : fd_(::open("/tmp/kvvalmo-test-useradd.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                   0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  // Closing the descriptor releases the lock; the file itself stays for the next run.
  ~UserLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;

 private:
  int fd_;
};

// Makes `kvtest` if it is missing; tests starting at once may race to make it.
std::string ensureUser() {
  if (::getpwnam(kUser)) return "";
  UserLock lock;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Looked up again under the lock, since another run may have made the user while this one
    // waited.
    if (::getpwnam(kUser)) return "";
    const pid_t child = ::fork();
    if (child < 0) return "cannot fork to add the user kvtest";
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 1), ::dup2(null, 2);
      ::execlp("useradd", "useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
               "--shell", "/usr/sbin/nologin", kUser, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 127 is the child's own code for a failed exec, which no retry can cure. Other outcomes are
    // tried again after 100 ms, up to 20 times, so the pauses add up to about 2 s.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
      return "useradd is missing: cannot add the user kvtest to run PostgreSQL as";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::getpwnam(kUser) ? "" : "useradd could not add the user kvtest";
}

// Connects to `postgres`, the database initdb always makes, because `records` does not exist yet.
// The error text is copied before PQfinish() frees the connection that owns it, and PQfinish() is
// needed even after a failed connect.
std::string createDatabase(int port, const std::string& user) {
  const std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(port) + " user=" + user + " dbname=postgres";
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string error;
  if (PQstatus(c) != CONNECTION_OK) {
    error = std::string("cannot connect to the new server: ") + PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, "CREATE DATABASE records");
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
      error = std::string("cannot create the database: ") + PQerrorMessage(c);
    PQclear(r);
  }
  PQfinish(c);
  return error;
}

}  // namespace

// This body runs before dir_ is destroyed, so the server is down before its folder goes.
// "immediate" skips the clean shutdown, as the data is about to be deleted.
PgServer::~PgServer() {
  if (running_)
    run({bin_ + "/pg_ctl", "stop", "-D", dir_.file("data"), "-m", "immediate", "-w"}, "stop.log");
}

std::string PgServer::uri() const {
  return "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/records";
}

// Runs a server program as the server's user, its output in a log in the scratch folder.
std::string PgServer::run(const std::vector<std::string>& argv, const std::string& logName) {
  const std::string log = dir_.file(logName);
  // Built before the fork, because the child may not allocate. The pointers borrow from `argv`,
  // which outlives their use.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return "cannot fork to run " + argv[0];
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Each step that can fail in the child has its own exit code, from 124 to 127, the only word
    // it can send back.
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
    ::close_range(3, ~0U, 0);  // the server inherits none of the test's files
    // Groups go first: after setuid() the process no longer has the right to change them.
    if (asOther_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0))
      ::_exit(125);
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(124);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string what = argv[0] + " " + (argv.size() > 1 ? argv[1] : "");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
    return what + ": cannot become the user " + user_;
  // The raw wait status, not the exit code: on Linux an exit with 1 shows as 256.
  return what + " failed (status " + std::to_string(status) + "): " + tail(log);
}

std::string PgServer::prepare() {
  bin_ = findBin();
  if (bin_.empty())
    return "no PostgreSQL server under /usr/lib/postgresql/*/bin (install postgresql)";
  if (::geteuid() == 0) {
    if (std::string why = ensureUser(); !why.empty()) return why;
    const passwd* pw = ::getpwnam(kUser);
    if (!pw) return "the user kvtest is missing";
    user_ = kUser;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    asOther_ = true;
    // initdb runs as kvtest and must be able to create the data folder in here.
    if (::chown(dir_.path().c_str(), uid_, gid_) != 0)
      return "cannot hand " + dir_.path() + " to kvtest";
  } else {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw) return "this user has no name for the server's superuser";
    user_ = pw->pw_name;
  }
  if (std::string why = run({bin_ + "/initdb", "-D", dir_.file("data"), "-U", user_, "--auth=trust",
                             "--encoding=UTF8", "--locale=C", "--no-sync"},
                            "initdb.log");
      !why.empty())
    return why;
  // Set only once initdb has succeeded; until then a new start() runs prepare() again.
  made_ = true;
  return "";
}

std::string PgServer::startOnce() {
  // The last setting in the file wins: a restart on another port only appends.
  std::ofstream conf(dir_.file("data/postgresql.conf"), std::ios::app);
  conf << "\nport = " << port_ << "\nlisten_addresses = '127.0.0.1'\n"
       << "unix_socket_directories = '" << dir_.path() << "'\n"
       << "shared_buffers = 16MB\nmax_connections = 40\n";
  // Closed before the check, so that a failed flush shows in the stream's state too.
  conf.close();
  if (!conf) return "cannot write the server's settings";
  return run({bin_ + "/pg_ctl", "start", "-D", dir_.file("data"), "-l", dir_.file("server.log"),
              "-w", "-t", "60"},
             "pg_ctl.log");
}

std::string PgServer::start() {
  if (running_) return "";
  // Read before prepare(), which sets made_.
  const bool first = !made_;
  if (first)
    if (std::string why = prepare(); !why.empty()) return "cannot start PostgreSQL: " + why;
  std::string why;
  for (int attempt = 0; attempt < (first ? kPortAttempts : 1); ++attempt) {
    // Only the first start picks ports. A restart keeps its port, so a uri() handed out earlier
    // stays valid, and gets a single attempt.
    if (first) port_ = freePort();
    why = startOnce();
    if (why.empty()) break;
  }
  if (!why.empty())
    return "cannot start PostgreSQL: " + why + "\nserver log: " + tail(dir_.file("server.log"));
  // Set before the database is made, so that the destructor stops the server even if that step
  // fails.
  running_ = true;
  if (first)
    if (std::string e = createDatabase(port_, user_); !e.empty()) return e;
  return "";
}

std::string PgServer::stop() {
  if (!running_) return "";
  std::string why =
      run({bin_ + "/pg_ctl", "stop", "-D", dir_.file("data"), "-m", "fast", "-w"}, "stop.log");
  // After a failed stop running_ stays true, and the destructor tries again with "immediate".
  if (why.empty()) running_ = false;
  return why;
}

}  // namespace kv::records::testing
