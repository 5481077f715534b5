// The dashboard behind Qt's HTTP server on a real port: what arrives as bytes on a socket gets
// the router's answer, Qt's own parser survives a hostile request, a store that is not there yet
// is a 503 and then the records, and the log never holds the token.
#include "dashboard/http_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>

#include "dashboard/router.h"
#include "dashboard/serve_command.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/text/sha256.h"
#include "records/sqlite_store.h"
#include "records/testing/sample_record.h"
#include "station/station_records.h"

namespace kv::dashboard {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Reply {
  int status = 0;  // 0: the connection closed or timed out before a status line
  std::string head, body;
};

// One request on a fresh connection, read to the end of its answer; every wait bounded.
Reply roundTrip(int port, const std::string& raw) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return reply;
  }
  for (size_t sent = 0; sent < raw.size();) {
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close on a request it will not read
    sent += size_t(n);
  }
  std::string in;
  char buf[65536];
  size_t headEnd = std::string::npos, length = 0;
  for (;;) {
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      reply.head = in.substr(0, headEnd);
      const size_t at = reply.head.find("Content-Length: ");
      length = at == std::string::npos ? 0 : std::stoul(reply.head.substr(at + 16));
      if (raw.rfind("HEAD ", 0) == 0) length = 0;
    }
    if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, size_t(n));
  }
  ::close(fd);
  if (headEnd == std::string::npos || in.rfind("HTTP/1.1 ", 0) != 0) return reply;
  reply.status = std::stoi(in.substr(9, 3));
  reply.body = in.substr(headEnd + 4);
  return reply;
}

std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

const std::string kToken = "bench-3 token";
// Short, so that a connection left half-way is seen closed well within the client's 5 s.
constexpr int kIdleMs = 500;

class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() + "/";
    ASSERT_FALSE(fs::writeFileAtomic(folder_ + "kvValmo.ini", "[Dashboard]\n"));
  }
  // The host folder's reader, as kvvalmo serve opens it.
  std::unique_ptr<records::RecordStore> open(std::string& error) {
    return app::openRecordReader(folder_, error);
  }
  void startOn(const char* address) {
    std::string error;
    port_ = server_.start(QHostAddress(QString(address)), 0, error);
    ASSERT_NE(port_, 0) << error;
  }
  // Runs `client` on a thread of its own while this one turns Qt's loop for the server.
  template <class F>
  auto whileServing(F client) {
    auto done = std::async(std::launch::async, client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the client did not finish within 60 s";
        std::abort();  // a hung socket thread cannot be joined
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done.get();
  }

  fs::TempDir dir_;
  std::string folder_;
  std::ostringstream log_;
  Access access_{text::sha256Hex(kToken), [] { return int64_t{0}; }};
  Router router_{[this](std::string& error) { return open(error); }, access_,
                 [] { return std::time(nullptr); }};
  HttpServer server_{router_, log_, kIdleMs};
  int port_ = 0;
};

TEST_F(Served, AStoreNotThereYetIs503ThenTheRecords) {
  startOn("127.0.0.1");
  const Reply before = whileServing([this] { return roundTrip(port_, get("/records")); });
  EXPECT_EQ(before.status, 503);
  EXPECT_THAT(before.body, HasSubstr("The records cannot be read"));

  std::string error;
  auto writer = records::SqliteStore::open(folder_ + "Records/records.sqlite", error);
  ASSERT_TRUE(writer) << error;
  const auto r = records::testing::sampleRecord("PK <9>", app::utcTimestamp(), "chem-update");
  ASSERT_EQ(writer->write(r), "");

  const Reply after = whileServing([this] { return roundTrip(port_, get("/records")); });
  EXPECT_EQ(after.status, 200);
  EXPECT_THAT(after.body, HasSubstr("data-uuid=\"" + r.uuid + "\""));
  EXPECT_THAT(after.body, HasSubstr("PK &lt;9&gt;"));
  EXPECT_THAT(after.head, HasSubstr("Content-Security-Policy: default-src 'self'"));

  const Reply head = whileServing(
      [this] { return roundTrip(port_, "HEAD /records HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
  EXPECT_EQ(head.status, 200);
  EXPECT_THAT(head.head, HasSubstr("Content-Length: " + std::to_string(after.body.size())));
  EXPECT_EQ(head.body, "");
  EXPECT_THAT(log_.str(), HasSubstr("GET /records 503 "));
  EXPECT_THAT(log_.str(), HasSubstr("HEAD /records 200 "));
}

TEST_F(Served, HostileRequestsGetAnAnswerOrAClosedConnectionAndTheServerGoesOn) {
  std::string error;
  ASSERT_TRUE(records::SqliteStore::open(folder_ + "Records/records.sqlite", error)) << error;
  startOn("127.0.0.1");
  // 0: what Qt's own parser refuses may get no answer, only a closed connection.
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {get("/?q=" + std::string(1 << 20, 'a')), 0},
      {get("/" + std::string(5000, 'p')), 414},
      {get("/records?message=" + std::string(2100, 'm')), 414},
      {get("/packs/..%2F..%2Fetc"), 400},
      {get("/%00"), 400},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc", 405},
      {"BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0},
      // Qt hands this one on without any of its headers: it then names no server.
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(200000, 'h') + "\r\n\r\n", 400},
      {"\x16\x03\x01\x02\x00garbage\r\n\r\n", 0},
      {"GET /records HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0},  // and then nothing
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Reply r = whileServing([this, &c] { return roundTrip(port_, c.raw); });
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.status)
      EXPECT_EQ(r.status, c.status) << c.raw.substr(0, 40);
    else
      EXPECT_TRUE(r.status == 0 || (r.status >= 400 && r.status < 500))
          << r.status << " for " << c.raw.substr(0, 40);
    EXPECT_LT(took, std::chrono::seconds(5))
        << "no answer and no close for " << c.raw.substr(0, 40);
    const Reply next = whileServing([this] { return roundTrip(port_, get("/app.css")); });
    EXPECT_EQ(next.status, 200) << "after " << c.raw.substr(0, 40);
  }
}

TEST_F(Served, AHostThatIsNotTheServersIsRefusedAndLogged) {
  startOn("127.0.0.1");
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string host;  // empty: no Host header
    int status;
  } cases[] = {
      {own, 200}, {"localhost", 200}, {"evil.example:" + std::to_string(port_), 421}, {"", 400}};
  for (const auto& c : cases) {
    const std::string raw =
        "GET /app.css HTTP/1.1\r\n" + (c.host.empty() ? "" : "Host: " + c.host + "\r\n") + "\r\n";
    const Reply r = whileServing([this, &raw] { return roundTrip(port_, raw); });
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status != 200) {
      EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 1) << r.body;
    }
  }
  EXPECT_THAT(log_.str(), HasSubstr("GET /app.css 421 "));
  EXPECT_THAT(log_.str(), HasSubstr("GET /app.css 400 "));
}

TEST_F(Served, TheClientsAddressIsWhatLoginsAreCountedBy) {
  startOn("0.0.0.0");
  const std::string body = "token=wrong";
  const std::string raw =
      "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<Reply> replies = whileServing([this, &raw] {
    std::vector<Reply> out;
    for (int i = 0; i <= LoginLimit::kDefaultPerMinute; ++i) out.push_back(roundTrip(port_, raw));
    return out;
  });
  for (int i = 0; i < LoginLimit::kDefaultPerMinute; ++i) EXPECT_EQ(replies[i].status, 401) << i;
  EXPECT_EQ(replies.back().status, 429) << "each on a connection of its own, from one address";
  EXPECT_THAT(replies.back().head, HasSubstr("Retry-After: 60"));
  EXPECT_THAT(log_.str(), HasSubstr("POST /login 429 "));
}

TEST_F(Served, BeyondLoopbackTheTokenLetsInAndIsNeverLogged) {
  startOn("0.0.0.0");
  const auto replies = whileServing([this] {
    std::vector<Reply> out;
    out.push_back(roundTrip(port_, get("/records")));
    const std::string body = "token=" + percentEncode(kToken);
    out.push_back(roundTrip(port_,
                            "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
    out.push_back(
        roundTrip(port_, get("/api/records", "Authorization: Bearer " + kToken + "\r\n")));
    out.push_back(roundTrip(port_, get("/records?token=" + percentEncode(kToken))));
    return out;
  });
  EXPECT_EQ(replies[0].status, 401);
  EXPECT_THAT(replies[0].body, HasSubstr("<form id=\"login\""));
  EXPECT_EQ(replies[1].status, 303);
  EXPECT_THAT(replies[1].head, HasSubstr("Set-Cookie: kvsession="));
  const size_t at = replies[1].head.find("kvsession=");
  const std::string cookie = replies[1].head.substr(at, 10 + 32);
  EXPECT_EQ(replies[2].status, 503) << "let in, to a store that is not there";
  EXPECT_EQ(replies[3].status, 401);
  const Reply withSession =
      whileServing([&] { return roundTrip(port_, get("/records", "Cookie: " + cookie + "\r\n")); });
  EXPECT_EQ(withSession.status, 503);
  const std::string log = log_.str();
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_THAT(log, Not(HasSubstr("token")));
  EXPECT_THAT(log, Not(HasSubstr(percentEncode(kToken))));
  EXPECT_THAT(log, Not(HasSubstr(kToken)));
  EXPECT_THAT(log, HasSubstr("POST /login 303 "));
}

TEST(ServeCommand, RefusesToStartWithoutWhatItNeeds) {
  fs::TempDir dir;
  const std::string ini = dir.file("kvValmo.ini");
  struct Case {
    std::string settings;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"", {"--listen", "0.0.0.0:0"}, 1, "set [Dashboard] AccessTokenSha256 in"},
      {"[Dashboard]\nAccessTokenSha256=" + kToken + "\n",
       {"--listen", "127.0.0.1:0"},
       1,
       "64 lowercase hex digits"},
      {"", {"--listen", "127.0.0.1"}, 2, "--listen is ADDR:PORT"},
      {"", {"--listen", "[::1]:70000"}, 2, "--listen is ADDR:PORT"},
      {"", {"--port", "1"}, 2, "unknown option --port"},
      {"[Dashboard]\nServerNames=line-7.example, a/b\n",
       {"--listen", "127.0.0.1:0"},
       1,
       "[Dashboard] ServerNames is host names separated by commas"},
      {"[Dashboard]\nLoginAttemptsPerMinute=0\n",
       {"--listen", "127.0.0.1:0"},
       1,
       "LoginAttemptsPerMinute is a whole number from 1, not 0"},
      {"[Dashboard]\nLoginAttemptsPerMinute=ten\n",
       {"--listen", "127.0.0.1:0"},
       1,
       "LoginAttemptsPerMinute is a whole number from 1, not ten"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(fs::writeFileAtomic(ini, c.settings));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--host-folder", dir.path()});
    std::ostringstream err;
    EXPECT_EQ(runServe(args, dir.path(), err), c.status) << c.args[1];
    EXPECT_THAT(err.str(), HasSubstr(c.says)) << c.args[1];
    EXPECT_THAT(err.str(), Not(HasSubstr(kToken)));
  }
}

}  // namespace
}  // namespace kv::dashboard

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
