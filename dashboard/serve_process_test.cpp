// kvvalmo serve as a process of its own: its first line names the real port, each request
// is logged, and SIGINT or SIGTERM end it with status 0; over TLS it serves HTTPS that a client
// trusting the test's certificate reads, beyond loopback it needs TLS or a setting that allows
// plain HTTP, and a wrong setting stops it before it listens. Every wait is bounded. A Qt
// application lives only in the forked processes, never in the test's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <chrono>
#include <iostream>
#include <thread>

#include "dashboard/serve_command.h"
#include "dashboard/testing/loopback_socket.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/testing/child_process.h"

namespace kv::dashboard {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr int kWaitMs = 10000;  // for a line, an answer or an exit that comes at once

// "secret"; its SHA-256 is what the host folder keeps.
constexpr char kToken[] = "secret";
constexpr char kTokenSha256[] = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";
// The log line's time field: UTC to the millisecond.
const std::string kLoggedTime =
    "time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";

// What the child wrote on standard error until `done` says enough, or `ms` ran out.
template <class Done>
std::string readUntil(int fd, std::string text, int ms, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  return text;
}

// The exit status, or -1 when it did not end within `ms`.
int exitWithin(pid_t child, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

// A GET on a fresh connection, its answer ignored: only the log line matters here.
void touch(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  const int fd = testing::connectLoopback(port, 5);
  if (fd >= 0) {
    const std::string raw = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    (void)!::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    char buf[4096];
    (void)!::recv(fd, buf, sizeof buf, 0);
  }
  ::close(fd);
}

TEST(ServeProcess, PrintsItsAddressLogsEachRequestAndEndsCleanlyOnASignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    fs::TempDir dir;
    ASSERT_FALSE(fs::writeFileAtomic(dir.file("kvValmo.ini"), "[Records]\n"));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], 2);
      ::close(out[0]);
      const int status =
          runServe({"--listen", "127.0.0.1:0", "--host-folder", dir.path()}, dir.path(), std::cerr);
      std::cerr.flush();
      ::_exit(status);
    }
    ::close(out[1]);
    const std::string first = readUntil(
        out[0], "", 10000, [](const std::string& t) { return t.find('\n') != std::string::npos; });
    const std::string line = first.substr(0, first.find('\n'));
    ASSERT_THAT(line, MatchesRegex("kvvalmo serve: http://127\\.0\\.0\\.1:[0-9]+/"))
        << "the first line within 10 s: " << first;
    const std::string port = line.substr(line.rfind(':') + 1);
    touch(std::stoi(port), "/records?token=hidden");
    const std::string logged = readUntil(out[0], first, 5000, [&](const std::string& t) {
      return t.find('\n', first.size()) != std::string::npos;
    });
    const std::string loggedLine =
        kLoggedTime + " client=127\\.0\\.0\\.1 method=GET path=/records ";
    EXPECT_THAT(logged.substr(line.size() + 1),
                MatchesRegex(loggedLine + "status=503 ms=[0-9]+\n"));
    touch(std::stoi(port), "/records", "evil.example");
    const std::string misdirected = readUntil(out[0], logged, 5000, [&](const std::string& t) {
      return t.find('\n', logged.size()) != std::string::npos;
    });
    EXPECT_THAT(misdirected.substr(logged.size()),
                MatchesRegex(loggedLine + "status=421 ms=[0-9]+\n"));
    ::kill(child, sig);
    EXPECT_EQ(exitWithin(child, 5000), 0)
        << "after signal " << sig << " (-1: still running after 5 s)";
    ::close(out[0]);
  }
}

// `serve` with these words, forked; its standard error is `err`.
struct Serving {
  pid_t pid = -1;
  int err = -1;
  std::string said;  // what it wrote on standard error so far
  ~Serving() {
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) exitWithin(pid, kWaitMs);
    if (err >= 0) ::close(err);
  }
  // Reads until `lines` whole lines came or it ended.
  void readLines(size_t lines) {
    said = readUntil(err, said, kWaitMs, [lines](const std::string& t) {
      return size_t(std::count(t.begin(), t.end(), '\n')) >= lines;
    });
  }
  // Its exit status (-1: still running), everything it said by then.
  int ended() {
    const int status = exitWithin(pid, kWaitMs);
    pid = -1;
    said = readUntil(err, said, kWaitMs, [](const std::string&) { return false; });
    return status;
  }
  // The port its address line names, 0 when that line is not there.
  int port() const {
    const size_t at = said.find("kvvalmo serve: http");
    if (at == std::string::npos) return 0;
    const std::string line = said.substr(at, said.find('\n', at) - at);
    return std::atoi(line.c_str() + line.rfind(':') + 1);
  }
};

std::unique_ptr<Serving> serve(const std::string& folder, const std::string& listen) {
  auto s = std::make_unique<Serving>();
  int out[2];
  if (::pipe(out) != 0) return s;
  s->pid = ::fork();
  if (s->pid == 0) {
    ::dup2(out[1], 2);
    ::close(out[0]);
    const int status = runServe({"--listen", listen, "--host-folder", folder}, folder, std::cerr);
    std::cerr.flush();
    ::_exit(status);
  }
  ::close(out[1]);
  s->err = out[0];
  return s;
}

// What a TLS client that trusts `caFile` and checks the name "localhost" gets for `request`
// (which asks to close the connection after it) on 127.0.0.1:`port`; "handshake: <why>" when it
// gets no TLS connection. The client is a process of its own, so that its Qt application is
// gone before the next server is forked.
std::string overTls(int port, const std::string& caFile, const std::string& request) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    int argc = 1;
    char name[] = "tls-client";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(caFile)));
    QSslSocket socket;
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted("127.0.0.1", quint16(port), "localhost");
    std::string got;
    if (!socket.waitForEncrypted(kWaitMs)) {
      got = "handshake: " + socket.errorString().toStdString();
    } else {
      socket.write(request.data(), qint64(request.size()));
      while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        got += socket.readAll().toStdString();
      got += socket.readAll().toStdString();
    }
    (void)!::write(out[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(out[1]);
  const std::string got = testing::drain(out[0]);
  exitWithin(child, kWaitMs);
  return got;
}

// A host folder whose kvValmo.ini says `dashboard` in [Dashboard], with a certificate for
// 127.0.0.1 and localhost (server.pem, server.key) and a key of another (stranger.key) beside it.
class HostFolder {
 public:
  HostFolder() {
    const std::string tool = testing::requiredProgram("openssl", "/usr/bin/openssl", "openssl");
    for (const std::string name : {"server", "stranger"}) {
      const auto r = testing::run(
          {tool, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", dir_.file(name + ".key"), "-out", dir_.file(name + ".pem"), "-days",
           "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
      if (r.status != 0) ADD_FAILURE() << "openssl req failed: " << r.err;
    }
  }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  void settings(const std::string& dashboard) const {
    if (fs::writeFileAtomic(dir_.file("kvValmo.ini"), "[Records]\n[Dashboard]\n" + dashboard))
      ADD_FAILURE() << "cannot write kvValmo.ini";
  }

 private:
  fs::TempDir dir_;
};

std::string request(const std::string& head, const std::string& body = "") {
  return head + "\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" +
         (body.empty() ? "" : "Content-Type: application/x-www-form-urlencoded\r\n") + "\r\n" +
         body;
}

TEST(ServeProcess, OverTlsServesHttpsWithASecureSessionCookieBeyondLoopback) {
  // Without a TLS backend the server says so instead of its address line.
  HostFolder host;
  // Relative names: read against the host folder, not the test's working folder.
  host.settings(std::string("AccessTokenSha256=") + kTokenSha256 +
                "\nCertificate=server.pem\nKey=server.key\n");
  const auto served = serve(host.path(), "0.0.0.0:0");
  served->readLines(1);
  ASSERT_THAT(served->said, MatchesRegex("kvvalmo serve: https://0\\.0\\.0\\.0:[0-9]+/\n"));
  const int port = served->port();

  const std::string login =
      overTls(port, host.file("server.pem"), request("POST /login HTTP/1.1", "token=secret"));
  ASSERT_THAT(login, StartsWith("HTTP/1.1 303")) << login;
  const size_t at = login.find("kvsession=");
  ASSERT_NE(at, std::string::npos) << login;
  const std::string cookie = login.substr(at, login.find(';', at) - at);
  EXPECT_THAT(login.substr(at, login.find("\r\n", at) - at), HasSubstr("; Secure"));
  const std::string page =
      overTls(port, host.file("server.pem"), request("GET /app.css HTTP/1.1\r\nCookie: " + cookie));
  EXPECT_THAT(page, StartsWith("HTTP/1.1 200")) << page;
  EXPECT_THAT(overTls(port, host.file("stranger.pem"), request("GET /app.css HTTP/1.1")),
              StartsWith("handshake: "))
      << "a client that trusts another certificate";
  served->readLines(3);
  EXPECT_THAT(served->said, HasSubstr("client=127.0.0.1 method=POST path=/login status=303 "));
  EXPECT_THAT(served->said, Not(HasSubstr(kToken)));
  EXPECT_THAT(served->said, Not(HasSubstr("PRIVATE KEY")));
}

TEST(ServeProcess, BeyondLoopbackPlainHttpNeedsTheSettingAndIsWarnedOf) {
  HostFolder host;
  host.settings(std::string("AccessTokenSha256=") + kTokenSha256 + "\nAllowPlainHttp=1\n");
  const auto served = serve(host.path(), "0.0.0.0:0");
  served->readLines(2);
  EXPECT_THAT(served->said,
              MatchesRegex("kvvalmo serve: warning: plain HTTP beyond loopback \\(\\[Dashboard\\] "
                           "AllowPlainHttp=1\\): [^\n]*unencrypted\n"
                           "kvvalmo serve: http://0\\.0\\.0\\.0:[0-9]+/\n"));
}

TEST(ServeProcess, ConnectionsPerClientBoundsAClientsOpenConnections) {
  HostFolder host;
  host.settings("ConnectionsPerClient=1\n");
  const auto served = serve(host.path(), "127.0.0.1:0");
  served->readLines(1);
  ASSERT_THAT(served->said, MatchesRegex("kvvalmo serve: http://127\\.0\\.0\\.1:[0-9]+/\n"));
  const auto connect = [port = served->port()] { return testing::connectLoopback(port, 5); };
  const int first = connect();
  ASSERT_GE(first, 0);
  const int second = connect();
  ASSERT_GE(second, 0);
  const std::string get = request("GET /app.css HTTP/1.1");
  (void)!::send(second, get.data(), get.size(), MSG_NOSIGNAL);
  char buf[64] = {};
  const ssize_t n = ::recv(second, buf, sizeof buf - 1, 0);
  EXPECT_THAT(std::string(buf, n > 0 ? size_t(n) : 0), StartsWith("HTTP/1.1 503"))
      << "a second connection of the one client while the first is open";
  ::close(second);
  ::close(first);
}

TEST(ServeProcess, AWrongSettingStopsItWithOneLineBeforeItListens) {
  HostFolder host;
  const std::string token = std::string("AccessTokenSha256=") + kTokenSha256 + "\n";
  struct Case {
    std::string settings, listen, says;
  } cases[] = {
      {token, "0.0.0.0:0",
       "beyond loopback plain HTTP would carry the access token and the pages unencrypted: set "
       "[Dashboard] Certificate and Key in "},
      {token + "AllowPlainHttp=0\n", "0.0.0.0:0", "or AllowPlainHttp=1 to serve plain HTTP"},
      {token + "AllowPlainHttp=yes\n", "0.0.0.0:0",
       "[Dashboard] AllowPlainHttp is 1 or 0, not yes"},
      {"Certificate=server.pem\n", "127.0.0.1:0", "[Dashboard] Certificate is set but Key is not"},
      {"Certificate=server.pem\nKey=stranger.key\n", "127.0.0.1:0",
       "stranger.key: the key does not match the certificate in "},
      {"Certificate=absent.pem\nKey=server.key\n", "127.0.0.1:0", "/absent.pem is missing"},
      {"IdleMinutes=0\n", "127.0.0.1:0", "[Dashboard] IdleMinutes is a whole number from 1, not 0"},
      {"OfflineMinutes=5\n", "127.0.0.1:0",
       "[Dashboard] OfflineMinutes is at least IdleMinutes (15), not 5"},
      {"IdleMinutes=90\nOfflineMinutes=60\n", "127.0.0.1:0",
       "OfflineMinutes is at least IdleMinutes (90), not 60"},
      {"IdleSeconds=-3\n", "127.0.0.1:0",
       "[Dashboard] IdleSeconds is a whole number from 1, not -3"},
      {"RequestSeconds=1.5\n", "127.0.0.1:0", "RequestSeconds is a whole number from 1, not 1.5"},
      {"RequestSeconds=3601\n", "127.0.0.1:0",
       "[Dashboard] RequestSeconds is at most 3600, not 3601"},
      {"ConnectionsPerClient=99999999999\n", "127.0.0.1:0",
       "ConnectionsPerClient is at most 10000, not 99999999999"},
      {"LoginAttemptsPerMinute=1000000\n", "127.0.0.1:0",
       "LoginAttemptsPerMinute is at most 100000, not 1000000"},
  };
  for (const auto& c : cases) {
    host.settings(c.settings);
    const auto served = serve(host.path(), c.listen);
    EXPECT_EQ(served->ended(), 1) << c.settings;
    EXPECT_THAT(served->said, StartsWith("kvvalmo serve: ")) << c.settings;
    EXPECT_THAT(served->said, HasSubstr(c.says)) << c.settings;
    EXPECT_EQ(std::count(served->said.begin(), served->said.end(), '\n'), 1) << served->said;
  }
}

}  // namespace
}  // namespace kv::dashboard
