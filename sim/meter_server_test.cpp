// The meter on a real TCP socket: lines in any ending, connections at once, a port in use.
#include "sim/meter_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::sim {
namespace {

// Only a guard against a test that would hang on a reply that never comes.
constexpr int kReplyGuardSeconds = 10;

// Received bytes collect in buffer_ and line() cuts them at newlines, so one recv may bring half a
// line or several; what follows the first newline waits for the next call.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With this timeout recv fails after 10 seconds, and line() then returns "" just as for an
    // ended connection.
    timeval guard{.tv_sec = kReplyGuardSeconds, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success means that the kernel finished the handshake, not that the server took the
    // connection: one it closes at once for want of a place can still count as connected.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    // ASSERT_EQ leaves this function, not the calling test, which runs on with the failure
    // recorded.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // No more lines from here: the server ends the connection once it has taken them.
  void finish() { ::shutdown(fd_, SHUT_WR); }
  // The next line, without its newline; "" when the connection ended first.
  std::string line() {
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char b[256];
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return "";
      buffer_.append(b, static_cast<size_t>(n));
    }
  }
  std::string ask(const std::string& query) {
    send(query + "\n");
    return line();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class Server : public testing::Test {
 protected:
  void SetUp() override {
    meter.setTruth({.voltageMv = 12000, .temperatureC = 25, .currentMa = 250});
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
    ASSERT_NE(server.port(), 0);
  }
  SimMeter meter;
  // Declared after the meter and so destroyed first: the serving thread is joined while the meter
  // it uses still exists.
  MeterServer server{meter};
};

TEST_F(Server, AnswersQueriesLineByLine) {
  Client c(server.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.ask("*IDN?"), kMeterIdentity);
  EXPECT_EQ(c.ask("READ?"), "+1.20000000E+01");
}

TEST_F(Server, LineEndingsAndPieces) {
  struct Case {
    const char* name;
    // In "split" the CR ends the first line and the LF of the next piece ends an empty one, which
    // the server skips.
    std::vector<std::string> pieces;  // sent one after another
  } cases[] = {
      {"lf", {"CONF:CURR:DC\nREAD?\n"}},
      {"crlf", {"CONF:CURR:DC\r\nREAD?\r\n"}},
      {"cr", {"CONF:CURR:DC\rREAD?\r"}},
      {"split", {"CONF:CU", "RR:DC\r", "\nRE", "AD?", "\n"}},
      {"blank lines between", {"\n\r\nCONF:CURR:DC\n\n\nREAD?\n"}},
  };
  for (const Case& k : cases) {
    Client c(server.port());
    for (const std::string& p : k.pieces) c.send(p);
    // 250 mA read as 0.25 A; had the CONF line been lost, this would be the 12 V.
    EXPECT_EQ(c.line(), "+2.50000000E-01") << k.name;
    // The meter outlives the case: back to volts, so that the next case must switch it itself.
    c.send("CONF:VOLT:DC\n");
  }
}

TEST_F(Server, AnOverlongLineIsDroppedWholeAndTheNextServed) {
  Client c(server.port());
  // Were it cut, its tail would be a line of its own: READ? answered twice.
  c.send(std::string(10000, 'x') + "READ?\n");
  // A reply to the long line would arrive first and be taken for this one.
  EXPECT_EQ(c.ask("*OPC?"), "1");
}

TEST_F(Server, ConnectionsAtOnceAndOneAfterAnother) {
  Client a(server.port()), b(server.port());
  ASSERT_TRUE(a.connected() && b.connected());
  a.send("*IDN?\n");
  EXPECT_EQ(b.ask("*OPC?"), "1");
  EXPECT_EQ(a.line(), kMeterIdentity);
  for (int i = 0; i < 5; ++i) {
    Client c(server.port());
    EXPECT_EQ(c.ask("*OPC?"), "1") << i;
  }
}

TEST_F(Server, OneConnectionTooManyIsClosedAndTheOthersServed) {
  // Must equal the server's own limit, kMaxClients, which is out of reach here.
  constexpr int kAtOnce = 16;
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < kAtOnce; ++i) {
    open.push_back(std::make_unique<Client>(server.port()));
    // The reply proves that the server has taken this connection, so all 16 places are filled
    // before the extra one comes.
    ASSERT_EQ(open.back()->ask("*OPC?"), "1") << i;
  }
  Client extra(server.port());
  extra.send("*OPC?\n");
  EXPECT_EQ(extra.line(), "") << "closed as it came";
  EXPECT_EQ(open.front()->ask("*OPC?"), "1");
  open.pop_back();
  // The server sees the close before the next connection: it takes them in that order.
  EXPECT_EQ(open.front()->ask("*OPC?"), "1");
  Client next(server.port());
  EXPECT_EQ(next.ask("*OPC?"), "1") << "a place freed is taken again";
}

TEST_F(Server, ASilentMeterTakesTheConnectionAndAnswersNothing) {
  meter.setSettings({.silent = true});
  Client c(server.port());
  ASSERT_TRUE(c.connected());
  c.send("*IDN?\n*OPC?\nREAD?\n");
  // Without this the server would keep the connection open and line() would return "" only after
  // the 10-second guard.
  c.finish();
  EXPECT_EQ(c.line(), "") << "the connection ends with no reply";
}

TEST_F(Server, APortInUseIsRefusedWithTheReason) {
  SimMeter other;
  MeterServer second(other);
  std::string error;
  // SO_REUSEADDR, which start() sets, does not let two sockets listen on one port on Linux.
  EXPECT_FALSE(second.start("127.0.0.1", server.port(), error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << error;
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST(MeterServer, AnAddressThatIsNoneIsRefused) {
  SimMeter meter;
  MeterServer server(meter);
  std::string error;
  EXPECT_FALSE(server.start("localhost.invalid", 0, error));
  EXPECT_NE(error.find("no numeric address"), std::string::npos) << error;
  EXPECT_EQ(server.port(), 0);
}

TEST(MeterServer, StopsWithClientsConnectedAndEndsTheirConnections) {
  SimMeter meter;
  auto server = std::make_unique<MeterServer>(meter);
  std::string error;
  ASSERT_TRUE(server->start("127.0.0.1", 0, error)) << error;
  Client c(server->port());
  EXPECT_EQ(c.ask("*OPC?"), "1");
  c.send("CONF:VOL");  // a line half sent
  // The destructor stops the loop and joins its thread, which closes the client's socket on its
  // way out.
  server.reset();
  EXPECT_EQ(c.line(), "") << "the connection ends with the server";
}

TEST(MeterServer, StartsAgainAfterAStop) {
  SimMeter meter;
  MeterServer server(meter);
  std::string error;
  ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
  const uint16_t port = server.port();
  server.stop();
  // The second call finds no thread to join and every descriptor already -1.
  server.stop();
  ASSERT_TRUE(server.start("127.0.0.1", port, error)) << error;
  Client c(port);
  EXPECT_EQ(c.ask("*OPC?"), "1");
}

}  // namespace
}  // namespace kv::sim
