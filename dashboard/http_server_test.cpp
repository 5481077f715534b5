// The dashboard's server on a real port: what arrives as bytes on a socket gets the router's
// answer, a hostile request gets its refusal and the server goes on, a store that is not there
// yet is a 503 and then the records, the log never holds the token; one client's slow request or
// silent socket holds up no other, limits are decided from the head, connections close on the
// server's clock, keep-alive answers in order, and TLS serves the same pages.
#include "dashboard/http_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "dashboard/http_connection.h"
#include "dashboard/router.h"
#include "dashboard/serve_command.h"
#include "dashboard/static_assets.h"
#include "dashboard/testing/loopback_socket.h"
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

// When status is 0, head can still be filled, because reply() cuts the head out before it checks
// that the bytes start with an HTTP/1.1 status line. head never includes the blank line that ends
// it.
struct Reply {
  int status = 0;  // 0: the connection closed or timed out before a status line
  std::string head, body;
};

// Every wait of a client is bounded by this, in real time.
constexpr int kClientWaitS = 5;

// One client connection on 127.0.0.1, its answers read one after another.
class Client {
 public:
  // fd_ is declared before connected_, so it is already set when connected_ reads it. A failed
  // connect is not reported here: send() then returns false and reply() returns status 0.
  explicit Client(int port)
      : fd_(testing::connectLoopback(port, kClientWaitS)), connected_(fd_ >= 0) {}
  ~Client() { ::close(fd_); }
  // A copy would close the same descriptor twice, and the second close could hit a socket opened
  // in between.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False when the server closed before taking it all, as it may on a request it will not read.
  bool send(std::string_view raw) {
    // The kernel may take only part of the bytes, so the loop continues from where the last call
    // stopped. An empty request sends nothing and returns whether the connection was made.
    for (size_t sent = 0; connected_ && sent < raw.size();) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the whole test process instead of returning an error.
      const ssize_t n = ::send(fd_, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return connected_;
  }
  // The next answer; `head`: to a HEAD request, so without a body.
  Reply reply(bool head = false) {
    // Works on in_, which may already hold this answer and the start of later ones, and reads from
    // the socket only while the answer is incomplete. What follows the answer stays in in_ for the
    // next call, which is how pipelined answers are told apart.
    Reply reply;
    size_t headEnd = std::string::npos, length = 0;
    for (;;) {
      // The search runs until the end of the head is found, and the block under it runs once;
      // after that only the length check below decides when to stop.
      if (headEnd == std::string::npos && (headEnd = in_.find("\r\n\r\n")) != std::string::npos) {
        reply.head = in_.substr(0, headEnd);
        const size_t at = reply.head.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line's end. An answer
        // without that header counts as having no body. A HEAD answer names a length but sends no
        // bytes for it, so waiting for them would last until the timeout.
        length = at == std::string::npos || head ? 0 : std::stoul(reply.head.substr(at + 16));
      }
      // The 4 is the blank line: with the head ending at 120 and a body of 30, the answer is whole
      // once in_ holds 154 bytes.
      if (headEnd != std::string::npos && in_.size() >= headEnd + 4 + length) break;
      if (!receive()) break;
    }
    // Bytes that are not HTTP/1.1, or a head that never ended, leave status at 0 and stay in in_,
    // so a later closedByServer() returns false.
    if (headEnd == std::string::npos || in_.rfind("HTTP/1.1 ", 0) != 0) return reply;
    // "HTTP/1.1 " is 9 characters long and the status code is the three digits after it.
    reply.status = std::stoi(in_.substr(9, 3));
    reply.body = in_.substr(headEnd + 4, length);
    // If the connection ended in the middle of the body, in_ is shorter than the answer claims.
    // The status is still reported then, with the part of the body that came.
    in_.erase(0, std::min(in_.size(), headEnd + 4 + length));
    return reply;
  }
  // Whether the server closed this connection with nothing more said (waiting at most the
  // client's bound).
  bool closedByServer() { return in_.empty() && !receive() && in_.empty() && eof_; }
  // Whether the server said nothing and kept the connection, looking without waiting.
  bool heldQuietly() {
    char c;
    // MSG_PEEK leaves a byte that has arrived for reply() to read, and MSG_DONTWAIT returns at
    // once. A result of 0 means the server closed and a positive one that it spoke, so both count
    // as not held. Only the socket is looked at, not what in_ already holds.
    const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  bool receive() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Only an orderly close gives 0. A timeout or a reset gives a negative result and leaves eof_
    // false, so closedByServer() does not take a server that merely stays silent for one that
    // closed.
    eof_ = n == 0;
    if (n <= 0) return false;
    in_.append(buf, size_t(n));
    return true;
  }

  int fd_;
  bool connected_ = false, eof_ = false;
  std::string in_;
};

// One request on a fresh connection, read to the end of its answer; `sent` set once it is out.
Reply roundTrip(int port, const std::string& raw, std::atomic<bool>* sent = nullptr) {
  // The result of send() is ignored on purpose: the server may refuse and close before it has
  // taken everything, and its answer is still worth reading. Setting `sent` afterwards lets
  // whileServing() start the server's clock only once the request is out.
  Client c(port);
  c.send(raw);
  if (sent) *sent = true;
  return c.reply(raw.rfind("HEAD ", 0) == 0);
}

// Each extra header must bring its own line end, since the last "\r\n" here is the blank line that
// ends the head.
std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string post(const std::string& target, const std::string& body) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kToken = "bench-3 token";
// On the fixture's virtual clock, which runs only while a test lets it.
constexpr ServerLimits kLimits{.idleMs = 1000, .requestMs = 500, .workers = 4};
// At this step the 500 ms request limit is reached after 50 turns of the loop and the 1000 ms idle
// limit after 100, however long those turns take in real time.
constexpr int64_t kStepMs = 10;

// The test's own thread turns the Qt loop that drives the server, while clients block on threads
// of their own; a client called directly from the test body would wait for a server that nobody is
// running. What both sides touch during a run, such as the clock, the connection count and the
// hold flags, is therefore atomic. Tests read log_ after whileServing() has returned.
class Served : public ::testing::Test {
 protected:
  // Only the settings file is written. No record store exists until a test calls makeStore(), and
  // until then a page of records answers 503.
  void SetUp() override {
    folder_ = dir_.path() + "/";
    ASSERT_FALSE(fs::writeFileAtomic(folder_ + "kvValmo.ini", "[Dashboard]\n"));
  }
  // The host folder's reader, as kvvalmo serve opens it; the first one after holdNextOpen()
  // waits until release().
  std::unique_ptr<records::RecordStore> open(std::string& error) {
    // exchange() lets exactly one caller see true, so one request is held while others pass
    // straight through. held_ tells the test that the request is now inside the store's opening.
    // The wait ends after 10 s by itself, so a test that returns early without releasing it does
    // not block forever.
    if (holdOpen_.exchange(false)) {
      held_ = true;
      released_.wait_for(std::chrono::seconds(2 * kClientWaitS));
    }
    return app::openRecordReader(folder_, error);
  }
  void makeStore() {
    std::string error;
    // The opened store is dropped at the end of the statement; what the test needs is the database
    // file it leaves behind for openRecordReader().
    ASSERT_TRUE(records::SqliteStore::open(folder_ + "Records/records.sqlite", error)) << error;
  }
  void startOn(const char* address, ServerLimits limits = kLimits,
               const std::optional<QSslConfiguration>& tls = std::nullopt) {
    // The server gets the fixture's clock instead of real time, so its limits pass only when
    // nowMs_ is moved.
    server_ = std::make_unique<HttpServer>(router_, log_, limits, [this] { return nowMs_.load(); });
    std::string error;
    // Port 0 lets the system pick a free one, so tests running at once do not collide. start()
    // returns the port chosen, or 0 when it failed, with the reason in `error`.
    port_ = server_->start(QHostAddress(QString(address)), 0, error, tls);
    ASSERT_NE(port_, 0) << error;
  }
  // Runs `client` on a thread of its own while this one turns Qt's loop for the server; the
  // server's clock moves a step each turn while `timeRuns` is set.
  template <class F>
  auto whileServing(F client, const std::atomic<bool>* timeRuns = nullptr) {
    // std::launch::async is needed: a deferred task would run only on get(), so the loop below
    // would never see it become ready.
    auto done = std::async(std::launch::async, client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the client did not finish within 60 s";
        // Leaving normally would not help, because the destructor of a future from std::async
        // waits for its thread.
        std::abort();  // a hung socket thread cannot be joined
      }
      // Handles what is pending for about 10 ms at most and then returns, so the loop gets back to
      // the client's result, the deadline and the clock.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (timeRuns && *timeRuns) {
        // The clock is moved and the limits are checked on the server's own thread, right after
        // its events were handled, so bytes that had already arrived count before time passes.
        nowMs_ += kStepMs;
        server_->checkTimes();
      }
      // Client threads read this copy, so they need not call into the server, which belongs to the
      // thread that turns the loop.
      open_ = server_->openConnections();
      if (eachTurn_) eachTurn_();
    }
    // Hands back the client's result, and rethrows here any exception that its thread threw.
    return done.get();
  }
  // Waits, bounded, until `done` holds; false if it never did.
  static bool until(const std::function<bool()>& done) {
    // Meant for client threads, which may sleep while the test's thread keeps serving. Called from
    // the test's own thread it would stop the loop and wait for something that cannot happen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kClientWaitS);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  fs::TempDir dir_;
  std::string folder_;
  std::ostringstream log_;
  std::atomic<int64_t> nowMs_{0};
  std::atomic<size_t> open_{0};
  std::function<void()> eachTurn_;
  std::atomic<bool> holdOpen_{false}, held_{false};
  std::promise<void> release_;
  // Made from release_, so it must be declared after it. The promise can be set only once, so a
  // test can release the held request only once.
  std::shared_future<void> released_ = release_.get_future().share();
  // Access is given the token's SHA-256 in hex, not the token itself. router_ is built from
  // access_, so the order of these two members matters.
  Access access_{text::sha256Hex(kToken), [] { return int64_t{0}; }};
  Router router_{[this](std::string& error) { return open(error); }, access_,
                 [] { return std::time(nullptr); }};
  // Declared after the router, the log and the clock it uses, so it is destroyed before them.
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

// A log line is read by grep and the journal field by field: whatever a client sends, it stays
// one line of the same six fields in the same order.
TEST(RequestLog, AHostilePathOrMethodCannotForgeALineOrAField) {
  constexpr int64_t kAt = 1798761600042;  // 2027-01-01T00:00:00.042Z
  // A path of these 256 characters plus a forged tail is logged as the 256 characters and three
  // dots, so the line break and the false status after them are gone.
  const std::string cut(256, 'p');
  struct Case {
    std::string name;
    RequestLogEntry entry;
    std::string line;
  } cases[] = {
      {"plain",
       {.client = "192.0.2.7", .method = "GET", .path = "/records", .status = 200, .ms = 3},
       "client=192.0.2.7 method=GET path=/records status=200 ms=3"},
      {"a line break and a forged line",
       {.client = "192.0.2.7",
        .method = "GET",
        .path = "/x\ntime=2027-01-01T00:00:00.000Z client=10.0.0.1 method=GET path=/ status=200",
        .status = 404},
       "client=192.0.2.7 method=GET "
       "path=/x\\ntime=2027-01-01T00:00:00.000Z\\x20client=10.0.0.1\\x20method=GET\\x20path=/"
       "\\x20status=200 status=404 ms=0"},
      {"a forged field after a blank",
       {.client = "192.0.2.7",
        .method = "GET status=200",
        .path = "/a\r status=200\t",
        .status = 400},
       "client=192.0.2.7 method=GET\\x20status=200 path=/a\\r\\x20status=200\\t status=400 ms=0"},
      {"nothing known yet",
       {.client = "", .method = "", .path = "", .status = 431},
       "client=- method=- path=- status=431 ms=0"},
      {"a long path is cut",
       {.client = "::1", .method = "GET", .path = cut + "\nstatus=200", .status = 414},
       "client=::1 method=GET path=" + cut + "... status=414 ms=0"},
  };
  // The expected lines show the rules: a blank becomes \x20, a line break the two characters \n,
  // and an empty field a single dash, so there are the same number of fields however little is
  // known. A path holding " status=200" can then not be read as a field of its own.
  for (Case& c : cases) {
    c.entry.utcMs = kAt;
    std::ostringstream log;
    logRequest(log, c.entry);
    EXPECT_EQ(log.str(), "time=2027-01-01T00:00:00.042Z " + c.line + "\n") << c.name;
  }
}

// The same running server is asked before and after the store appears, so it must try the store
// again on a later request and not keep the first failure. The HEAD request then has to name the
// length of the page that GET returned while sending none of it.
TEST_F(Served, AStoreNotThereYetIs503ThenTheRecords) {
  startOn("127.0.0.1");
  const Reply before = whileServing([this] { return roundTrip(port_, get("/records")); });
  EXPECT_EQ(before.status, 503);
  EXPECT_THAT(before.body, HasSubstr("The records cannot be read"));

  std::string error;
  auto writer = records::SqliteStore::open(folder_ + "Records/records.sqlite", error);
  ASSERT_TRUE(writer) << error;
  // The name contains angle brackets so that the page shows whether it escapes them: the test
  // looks for &lt;9&gt;.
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
  EXPECT_THAT(log_.str(), HasSubstr("method=GET path=/records status=503 "));
  EXPECT_THAT(log_.str(), HasSubstr("method=HEAD path=/records status=200 "));
}

TEST_F(Served, HostileRequestsGetAnAnswerOrAClosedConnectionAndTheServerGoesOn) {
  makeStore();
  startOn("127.0.0.1");
  // 0: what cannot be a request may get no answer, only a closed connection.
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
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(200000, 'h') + "\r\n\r\n", 431},
      {"\x16\x03\x01\x02\x00garbage\r\n\r\n", 0},
      {"GET /records HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0},  // and then nothing
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    // Doubles as whileServing()'s signal to run the clock. A request that never finishes then
    // reaches the 500 ms limit after about 50 turns, while one still being sent is not timed out.
    std::atomic<bool> sent = false;
    const Reply r =
        whileServing([this, &c, &sent] { return roundTrip(port_, c.raw, &sent); }, &sent);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.status)
      EXPECT_EQ(r.status, c.status) << c.raw.substr(0, 40);
    else
      EXPECT_TRUE(r.status == 0 || (r.status >= 400 && r.status < 500))
          << r.status << " for " << c.raw.substr(0, 40);
    // A client that gives up waiting also reports status 0, but only after its 5 s. The time taken
    // is what tells a real close from a server that did nothing.
    EXPECT_LT(took, std::chrono::seconds(5))
        << "no answer and no close for " << c.raw.substr(0, 40);
    // A plain request on a new connection after each case shows that the server still serves, and
    // names the case after which it did not.
    const Reply next = whileServing([this] { return roundTrip(port_, get("/app.css")); });
    EXPECT_EQ(next.status, 200) << "after " << c.raw.substr(0, 40);
  }
}

TEST_F(Served, AHostThatIsNotTheServersIsRefusedAndLogged) {
  startOn("127.0.0.1");
  // The port is chosen at start, so the server's own name with its port can be written only after
  // startOn().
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
      // One line break in the body means that the refusal is a single line of text and not a page.
      EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 1) << r.body;
    }
  }
  EXPECT_THAT(log_.str(), HasSubstr("method=GET path=/app.css status=421 "));
  EXPECT_THAT(log_.str(), HasSubstr("method=GET path=/app.css status=400 "));
}

TEST_F(Served, TheClientsAddressIsWhatLoginsAreCountedBy) {
  // Listening on all addresses makes the login check the token, so a wrong one gets 401. On
  // loopback alone a login with a wrong token gets 303, as the pipelining test expects.
  startOn("0.0.0.0");
  const std::string body = "token=wrong";
  const std::string raw =
      "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<Reply> replies = whileServing([this, &raw] {
    std::vector<Reply> out;
    // The <= makes one attempt more than the limit: with a limit of n, attempts 0 to n-1 get 401
    // and attempt n gets 429. Each opens a new connection, so a count kept per connection would
    // never reach the limit.
    for (int i = 0; i <= LoginLimit::kDefaultPerMinute; ++i) out.push_back(roundTrip(port_, raw));
    return out;
  });
  for (int i = 0; i < LoginLimit::kDefaultPerMinute; ++i) EXPECT_EQ(replies[i].status, 401) << i;
  EXPECT_EQ(replies.back().status, 429) << "each on a connection of its own, from one address";
  EXPECT_THAT(replies.back().head, HasSubstr("Retry-After: 60"));
  EXPECT_THAT(log_.str(), HasSubstr("method=POST path=/login status=429 "));
}

TEST_F(Served, BeyondLoopbackTheTokenLetsInAndIsNeverLogged) {
  startOn("0.0.0.0");
  // Four ways in, in order: no token, the login form, a bearer header, and the token in the query.
  // The query is refused with 401 even though the token is right.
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
  EXPECT_THAT(replies[1].head, Not(HasSubstr("Secure"))) << "plain HTTP";
  const size_t at = replies[1].head.find("kvsession=");
  // "kvsession=" is 10 characters and the session's value after it 32; the cookie's attributes are
  // left out because a client sends back only the name and value.
  const std::string cookie = replies[1].head.substr(at, 10 + 32);
  // No store was made here, so 503 shows that the request passed the access check and failed only
  // at the records. The session cookie is judged the same way below.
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
  EXPECT_THAT(log, HasSubstr("method=POST path=/login status=303 "));
}

TEST_F(Served, ASlowRequestAndSilentClientsHoldUpNoOtherClient) {
  makeStore();
  startOn("127.0.0.1");
  // Must be set before any client sends, and holds only the first request that opens a store.
  holdOpen_ = true;  // the first request that opens a store waits in it
  struct Seen {
    Reply fast, slow, dripped;
    bool slowHeld = false, silentHeld = false, dripHeld = false;
  };
  const Seen seen = whileServing([this] {
    Seen s;
    // Three ways to occupy a server: a connection that says nothing, one that stops inside a
    // header name, and one whose whole request waits in a worker. The clock stands still during
    // this run, so none of them is closed by a limit.
    Client silent(port_), drip(port_), slow(port_);
    drip.send("GET /records HTTP/1.1\r\nHo");
    slow.send(get("/records"));
    // Without this wait the fast request could reach the store first and be the one held. If the
    // slow one never gets there, the empty result is returned and the assertion after the run
    // reports it.
    if (!until([this] { return held_.load(); })) return s;
    s.fast = roundTrip(port_, get("/records"));
    s.slowHeld = slow.heldQuietly();
    s.silentHeld = silent.heldQuietly();
    s.dripHeld = drip.heldQuietly();
    release_.set_value();
    s.slow = slow.reply();
    // Completes the "Ho" sent earlier into a Host header, so the server must have kept the first
    // half all this time.
    drip.send("st: 127.0.0.1\r\n\r\n");
    s.dripped = drip.reply();
    return s;
  });
  ASSERT_TRUE(held_) << "the slow request never reached the store";
  EXPECT_EQ(seen.fast.status, 200) << "answered while the slow one waits for its store";
  EXPECT_TRUE(seen.slowHeld && seen.silentHeld && seen.dripHeld)
      << "the others still wait, their sockets open";
  EXPECT_EQ(seen.slow.status, 200);
  EXPECT_EQ(seen.dripped.status, 200);
}

TEST_F(Served, LimitsAreAnsweredFromTheHeadAndTheConnectionCloses) {
  startOn("127.0.0.1");
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string raw;
    int status;
    std::string says, logged;
  } cases[] = {
      // Head and a little of a 300 MiB body: the rest is never sent.
      {"POST /login HTTP/1.1\r\n" + host + "Content-Length: 314572800\r\n\r\n" +
           std::string(1024, 't'),
       413, "the body is larger than 4096 bytes", "method=POST path=/login status=413 "},
      {"GET /records HTTP/1.1\r\n" + host + "Cookie: " + std::string(20000, 'c') + "\r\n\r\n", 431,
       "the request's head is larger than 16384 bytes", "method=- path=- status=431 "},
      {"POST /login HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n5\r\ntoken\r\n0\r\n\r\n",
       411, "send the body with a Content-Length", "method=POST path=/login status=411 "},
      {"GET / HTTP/1.1\r\n" + host + "X-A: 1\r\n folded\r\n\r\n", 400,
       "a header folded onto the next line is not read", "method=GET path=/ status=400 "},
  };
  // The first case announces 314572800 bytes, which is 300 * 1024 * 1024, and sends 1024 of them,
  // so a 413 can come only from the head. The oversized head is refused before it is read as a
  // request, so its log line has a dash for method and path.
  for (const auto& c : cases) {
    struct Seen {
      Reply reply;
      bool closed = false;
    };
    const Seen seen = whileServing([this, &c] {
      Seen s;
      Client client(port_);
      client.send(c.raw);
      s.reply = client.reply();
      // Has to come after reply(): closedByServer() is true only when no unread bytes are left.
      s.closed = client.closedByServer();
      return s;
    });
    EXPECT_EQ(seen.reply.status, c.status) << c.raw.substr(0, 40);
    EXPECT_EQ(seen.reply.body, c.says + "\n");
    EXPECT_THAT(seen.reply.head, HasSubstr("Connection: close"));
    EXPECT_TRUE(seen.closed) << c.status;
    EXPECT_THAT(log_.str(), HasSubstr(c.logged));
  }
}

// The resident memory of this process, in kB: its largest since the last reset, or now.
int64_t residentKb(const char* field) {
  // A line looks like "VmRSS:     1234 kB"; stoll skips the blanks after the field's name and
  // stops before the unit, giving 1234. -1 means that the field was not found.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  return -1;
}

TEST_F(Served, A300MiBBodySentInFullIsNeverHeld) {
  startOn("127.0.0.1");
  constexpr int64_t kBodyMiB = 300, kMostGrowthKb = 50 * 1024;
  // One ordinary request first, so that what the server and the client allocate on first use is
  // already part of the idle size.
  whileServing([this] { return roundTrip(port_, get("/app.css")); });
  const int64_t idleKb = residentKb("VmRSS:");
  // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one; without it
  // an earlier test's peak would be measured.
  std::ofstream("/proc/self/clear_refs") << "5\n";  // the peak starts again from now
  ASSERT_GT(idleKb, 0) << "no VmRSS in /proc/self/status";
  const auto seen = whileServing([this] {
    Client c(port_);
    c.send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(kBodyMiB << 20) + "\r\n\r\n");
    // The client lives in the same process, so its own memory counts too. It sends this one block
    // again and again instead of building the 300 MiB, which alone would exceed the 50 MiB of
    // growth allowed.
    const std::string mib(1 << 20, 'b');
    int64_t sent = 0;
    while (sent < kBodyMiB && c.send(mib)) ++sent;
    return std::pair(sent, c.reply());
  });
  const int64_t peakKb = residentKb("VmHWM:");
  // The server refuses the body but still has to read and drop it; if it closed early, a send
  // would fail and the count would stop below 300.
  EXPECT_EQ(seen.first, kBodyMiB) << "the server let the body go as it came";
  EXPECT_EQ(seen.second.status, 413);
  RecordProperty("idle_kB", std::to_string(idleKb));
  RecordProperty("peak_kB", std::to_string(peakKb));
  EXPECT_LT(peakKb - idleKb, kMostGrowthKb) << "idle " << idleKb << " kB, peak " << peakKb << " kB";
}

TEST_F(Served, AClientThatWaitsToSendItsBodyIsAskedForIt) {
  startOn("0.0.0.0");
  const std::string body = "token=wrong";
  const auto seen = whileServing([this, &body] {
    Client c(port_);
    c.send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n");
    // The interim answer has no Content-Length, so reply() takes it as complete without a body and
    // the next call reads the final answer. The body is sent only after it, as a client using
    // Expect does.
    const Reply goOn = c.reply();
    c.send(body);
    return std::pair(goOn, c.reply());
  });
  EXPECT_EQ(seen.first.status, 100);
  EXPECT_EQ(seen.second.status, 401) << "the body was read: the token is wrong";
}

TEST_F(Served, SilentAndHalfSentConnectionsCloseOnTheServersClock) {
  startOn("127.0.0.1");
  struct Case {
    std::string raw;
    int64_t limitMs;
    int status;  // 0: closed without an answer
  } cases[] = {
      {"", kLimits.idleMs, 0},
      {"GET /records HTTP/1.1\r\nHost: 127.0.0.1\r\n", kLimits.requestMs, 408},
      {"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20\r\n\r\ntoken=",
       kLimits.requestMs, 408},
  };
  for (const auto& c : cases) {
    std::atomic<bool> timeRuns = false;
    // The clock is not set back between cases, so each one is measured from where the last left
    // it.
    const int64_t from = nowMs_;
    struct Seen {
      bool heldBefore = false, closed = false;
      Reply reply;
      int64_t closedAt = 0;
    };
    const Seen seen = whileServing(
        [&] {
          Seen s;
          Client client(port_);
          client.send(c.raw);
          // The server has the bytes, and with its clock still nothing happens.
          until([this] { return open_ > 0; });
          // Real time, for the bytes to reach the server while its own clock stands still. The
          // connection must still be open and silent afterwards, which shows that only the
          // server's clock closes it.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          s.heldBefore = client.heldQuietly();
          timeRuns = true;
          s.reply = client.reply();
          // Read after the answer or the close has arrived, when the clock may have run on a
          // little. It can therefore show that the server did not close too early, but not the
          // exact moment, so only a lower bound is checked.
          s.closedAt = nowMs_;
          s.closed = client.closedByServer();
          return s;
        },
        &timeRuns);
    EXPECT_TRUE(seen.heldBefore) << c.raw;
    EXPECT_EQ(seen.reply.status, c.status) << c.raw;
    EXPECT_TRUE(seen.closed) << c.raw;
    EXPECT_GE(seen.closedAt - from, c.limitMs) << c.raw;
    if (c.status) {
      EXPECT_THAT(seen.reply.body, HasSubstr("did not arrive whole within 500 ms"));
    }
  }
  EXPECT_THAT(log_.str(), HasSubstr("method=- path=- status=408 "));
}

TEST_F(Served, PipelinedRequestsAreAnsweredInOrderUntilOneAsksToClose) {
  makeStore();
  startOn("127.0.0.1");
  struct Step {
    std::string raw;
    int status;
    std::string type;  // the Content-Type the answer names
    bool head = false;
  } steps[] = {
      {get("/records"), 200, "text/html"},
      {"HEAD /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "text/css", true},
      {get("/nothing-here"), 404, "text/html"},
      {post("/login", "token=x"), 303, ""},
      {get("/app.js", "Connection: close\r\n"), 200, "text/javascript"},
  };
  const auto seen = whileServing([this, &steps] {
    Client c(port_);
    std::string all;
    for (const auto& s : steps) all += s.raw;
    // Everything goes out in one send, so later requests can be waiting in the server's buffer
    // while an earlier one is still being answered.
    c.send(all + get("/app.css"));  // after the close: never answered
    std::vector<Reply> replies;
    // The answers carry nothing that ties them to a request, so they are read in the order sent,
    // and the HEAD step must be flagged or reply() would take the next answer as its body.
    for (const auto& s : steps) replies.push_back(c.reply(s.head));
    return std::pair(replies, c.closedByServer());
  });
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(seen.first[i].status, steps[i].status) << i;
    if (!steps[i].type.empty()) {
      EXPECT_THAT(seen.first[i].head, HasSubstr("Content-Type: " + steps[i].type)) << i;
    }
  }
  EXPECT_EQ(seen.first[1].body, "") << "HEAD";
  EXPECT_THAT(seen.first[1].head, HasSubstr("Content-Length: " + std::to_string(appCss().size())));
  EXPECT_THAT(seen.first[4].head, HasSubstr("Connection: close"));
  EXPECT_THAT(seen.first[3].head, Not(HasSubstr("Connection: close")));
  EXPECT_TRUE(seen.second) << "closed after the request that asked";
  EXPECT_THAT(log_.str(), HasSubstr("method=GET path=/records status=200 "));
  const std::string log = log_.str();
  EXPECT_LT(log.find("method=HEAD path=/app.css status=200"),
            log.find("method=GET path=/nothing-here status=404"));
  EXPECT_LT(log.find("method=POST path=/login status=303"),
            log.find("method=GET path=/app.js status=200"));
  // The request after the close must not even be logged. The earlier HEAD for the same path does
  // not match, since the method is part of the text searched for.
  EXPECT_EQ(log.find("method=GET path=/app.css status=200"), std::string::npos);
}

TEST_F(Served, AClientHasAtMostItsShareOfConnections) {
  ServerLimits limits = kLimits;
  limits.perClient = 2;
  startOn("127.0.0.1", limits);
  struct Seen {
    Reply refused, onHeld, afterOneClosed;
    bool refusedClosed = false;
  };
  const Seen seen = whileServing([this] {
    Seen s;
    // Held by pointer so that it can be closed in the middle of the run, while `second` stays
    // open.
    auto first = std::make_unique<Client>(port_);
    Client second(port_);
    // Both connections must be counted before the third arrives, or the third could take the
    // second place and be served.
    until([this] { return open_ == 2; });
    {
      Client third(port_);
      // The third client sends nothing: the refusal comes on connecting, before any request.
      s.refused = third.reply();
      s.refusedClosed = third.closedByServer();
    }
    second.send(get("/app.css"));
    s.onHeld = second.reply();
    first.reset();
    // The server learns of the closed connection only when its loop handles it; a request made
    // sooner could still be refused.
    until([this] { return open_ == 1; });
    s.afterOneClosed = roundTrip(port_, get("/app.css"));
    return s;
  });
  EXPECT_EQ(seen.refused.status, 503);
  EXPECT_EQ(seen.refused.body, "too many connections from this address: at most 2\n");
  EXPECT_TRUE(seen.refusedClosed);
  EXPECT_EQ(seen.onHeld.status, 200) << "those it holds are still served";
  EXPECT_EQ(seen.afterOneClosed.status, 200);
}

// A certificate for localhost made for the test in `dir`; empty, with the reason, when openssl
// cannot make one.
std::optional<QSslConfiguration> testTls(const std::string& dir, std::string& error) {
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
      key + " -out " + cert + " 2>&1";
  // The command's exit code is the only sign of failure; its messages are sent to the standard
  // output, so they appear in the test's log.
  if (std::system(command.c_str()) != 0) {
    error = "openssl could not make a certificate (is openssl installed?): " + command;
    return std::nullopt;
  }
  const auto certs = QSslCertificate::fromPath(QString::fromStdString(cert));
  QFile keyFile(QString::fromStdString(key));
  if (certs.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
    error = "the certificate openssl made cannot be read";
    return std::nullopt;
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(certs.front());
  // The key's type must match the command above, which makes an elliptic curve key.
  tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
  // The certificate is self-signed, so it is its own authority. The same configuration serves both
  // ends: the server uses the certificate and key, the client this list.
  tls.setCaCertificates(certs);  // for the client
  return tls;
}

TEST_F(Served, OverTlsThePagesAreServedAndTheSessionCookieIsSecure) {
  ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt Network has no TLS backend here";
  std::string error;
  const auto tls = testTls(dir_.path(), error);
  ASSERT_TRUE(tls) << error;
  startOn("0.0.0.0", kLimits, tls);
  struct Seen {
    std::string error, login, page;
    Reply plain;
  };
  const Seen seen = whileServing([this, &tls] {
    Seen s;
    // Made inside the client's thread, because a Qt socket belongs to the thread that creates it;
    // the blocking waits below then need no event loop there.
    QSslSocket socket;
    socket.setSslConfiguration(*tls);
    // Connects to the address but checks the certificate against "localhost", the only name it was
    // made for.
    socket.connectToHostEncrypted("127.0.0.1", quint16(port_), "localhost");
    if (!socket.waitForEncrypted(kClientWaitS * 1000)) {
      s.error = socket.errorString().toStdString();
      return s;
    }
    // Returns once the given text has arrived, or with what came by then on a timeout or close.
    // For the login the end of the head is enough; for the stylesheet a closing brace shows that
    // part of the body came too.
    const auto exchange = [&socket](const std::string& raw, const char* until) {
      socket.write(raw.data(), qint64(raw.size()));
      std::string in;
      while (in.find(until) == std::string::npos && socket.waitForReadyRead(kClientWaitS * 1000))
        in += socket.readAll().toStdString();
      return in;
    };
    s.login = exchange(post("/login", "token=" + percentEncode(kToken)), "\r\n\r\n");
    const size_t at = s.login.find("kvsession=");
    const std::string cookie = at == std::string::npos ? "" : s.login.substr(at, 10 + 32);
    s.page = exchange(get("/app.css", "Cookie: " + cookie + "\r\n"), "}");
    // The server expects a TLS handshake here, so it either closes or sends bytes that do not
    // start with "HTTP/1.1 ", and both give status 0.
    s.plain = roundTrip(port_, get("/app.css"));
    return s;
  });
  ASSERT_EQ(seen.error, "");
  EXPECT_THAT(seen.login, HasSubstr("HTTP/1.1 303 See Other"));
  EXPECT_THAT(seen.login, HasSubstr("; HttpOnly; SameSite=Strict; Path=/; Secure\r\n"));
  EXPECT_THAT(seen.page, HasSubstr("HTTP/1.1 200 OK"));
  EXPECT_EQ(seen.plain.status, 0) << "plain HTTP gets no page on the TLS port";
  EXPECT_THAT(log_.str(), HasSubstr("method=POST path=/login status=303 "));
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
  // Status 2 stands for a command line that cannot be used and 1 for settings that are refused.
  // Each case rewrites the settings file, so nothing carries over from the one before. Since all
  // of them are refused, runServe() returns without serving.
  for (const auto& c : cases) {
    ASSERT_FALSE(fs::writeFileAtomic(ini, c.settings));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--host-folder", dir.path()});
    std::ostringstream err;
    EXPECT_EQ(runServe(args, dir.path(), err), c.status) << c.args[1];
    EXPECT_THAT(err.str(), HasSubstr(c.says)) << c.args[1];
    // Matters most for the case that puts the token itself where its hash belongs: the message
    // must say what is wrong without repeating the value.
    EXPECT_THAT(err.str(), Not(HasSubstr(kToken)));
  }
}

}  // namespace
}  // namespace kv::dashboard

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory for a while to catch its use; here only a little, so that the
// resident size shows what the server holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

int main(int argc, char** argv) {
  // The tests need a main of their own because Qt's event loop requires an application object,
  // which must exist before the first test and outlive the last.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
