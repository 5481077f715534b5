/*
 * Runs connectDaemon and SocketTransport against a scripted FakeDaemon over a real socket. Each
 * transfer test sends the same word read and checks the Exchange, and some also check what the
 * daemon recorded. The parameterized suite feeds in one bad answer at a time and expects the
 * transport to stay dead afterwards. A Connection is declared after its daemon, so it is destroyed
 * first.
 */
#include "simbus/shim/shim_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "simbus/shim/fake_daemon.h"

namespace kv::app::i2cshim {
namespace {

// The program's descriptor, closed before the daemon that served it goes.
struct Connection {
  explicit Connection(const std::string& path, bool closeOnExec = true)
      : fd(connectDaemon(path.c_str(), closeOnExec)) {}
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  // Holds the negative errno when the connect failed, hence the sign check before closing.
  int fd;
};

// Two messages: write the one byte 0x08 to 0x55, then read two bytes back, so a good reply carries
// exactly two bytes.
const std::vector<wire::Message> kWordRead = {{0x55, false, 1, {0x08}}, {0x55, true, 2, {}}};

TEST(ShimClientTest, CarriesTheTransferAndItsReply) {
  FakeDaemon daemon({ok({0x34, 0x12})});
  Connection c(daemon.path());
  ASSERT_GE(c.fd, 0);
  SocketTransport transport(c.fd);
  const Exchange e = transport.transact(kWordRead);
  ASSERT_EQ(e.error, 0);
  EXPECT_EQ(e.reply.outcome, wire::Outcome::Ok);
  EXPECT_EQ(e.reply.bytes, (std::vector<uint8_t>{0x34, 0x12}));
  const auto seen = daemon.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(shown(seen[0].messages), "W55:08 R55#2");
}

// A nack arrives in a well-formed reply, so error stays 0 and the outcome carries the failure; the
// second transfer shows that dead_ was not set.
TEST(ShimClientTest, ANackIsAnAnswerAndTheConnectionLivesOn) {
  FakeDaemon daemon({failed(wire::Outcome::AddressNack, 0), ok({0x01, 0x02})});
  Connection c(daemon.path());
  SocketTransport transport(c.fd);
  const Exchange nack = transport.transact(kWordRead);
  EXPECT_EQ(nack.error, 0);
  EXPECT_EQ(nack.reply.outcome, wire::Outcome::AddressNack);
  const Exchange next = transport.transact(kWordRead);
  EXPECT_EQ(next.error, 0);
  EXPECT_EQ(next.reply.bytes, (std::vector<uint8_t>{0x01, 0x02}));
}

struct Breakage {
  const char* name;
  std::deque<Answer> script;  // the answer that breaks the connection, then a good one
};
void PrintTo(const Breakage& c, std::ostream* os) { *os << c.name; }

class ShimClientBreakageTest : public ::testing::TestWithParam<Breakage> {};

TEST_P(ShimClientBreakageTest, ABrokenConnectionIsNoDeviceForGood) {
  FakeDaemon daemon(GetParam().script);
  Connection c(daemon.path());
  SocketTransport transport(c.fd);
  EXPECT_EQ(transport.transact(kWordRead).error, ENODEV);
  // Where the script holds a second, good answer, a transport that tried again could succeed here;
  // ENODEV shows it did not.
  EXPECT_EQ(transport.transact(kWordRead).error, ENODEV);
  EXPECT_LE(daemon.requests().size(), 1u) << "a dead connection sent again";
}

// A frame whose body is `body`, length first.
std::vector<uint8_t> frameOf(const std::vector<uint8_t>& body) {
  // Only the lowest length byte is set and the other three stay zero, so a body must be shorter
  // than 256 bytes. The body {9, 2} becomes 2 0 0 0 9 2.
  std::vector<uint8_t> f(4 + body.size());
  f[0] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), f.begin() + 4);
  return f;
}

// The request reads two bytes, so replies of one or three break it. It has messages 0 and 1, so a
// failure at index 2 names none of them.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShimClientBreakageTest,
    ::testing::Values(Breakage{"DaemonHangsUp", {}},
                      Breakage{"TooFewBytes", {ok({0x34}), ok({1, 2})}},
                      Breakage{"TooManyBytes", {ok({1, 2, 3}), ok({1, 2})}},
                      Breakage{"UnknownOutcome", {{{}, frameOf({9, 2})}, ok({1, 2})}},
                      Breakage{"NotAllDone", {{{}, frameOf({0, 1, 1, 2})}, ok({1, 2})}},
                      Breakage{"FailedAtAMessageNotSent",
                               {failed(wire::Outcome::DataNack, 2), ok({1, 2})}},
                      Breakage{"CutShort", {{{}, frameOf({0})}, ok({1, 2})}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectDaemonTest, NobodyListeningIsTheSocketsErrno) {
  fs::TempDir dir;
  EXPECT_EQ(connectDaemon(dir.file("none.sock").c_str(), true), -ENOENT);
  // 200 characters do not fit in sun_path, so this fails before a socket is made.
  EXPECT_EQ(connectDaemon(std::string(200, 'x').c_str(), true), -ENAMETOOLONG);
}

TEST(ConnectDaemonTest, CloseOnExecOnlyWhenAsked) {
  for (bool closeOnExec : {true, false}) {
    FakeDaemon daemon({});
    Connection c(daemon.path(), closeOnExec);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ((::fcntl(c.fd, F_GETFD) & FD_CLOEXEC) != 0, closeOnExec);
  }
}

}  // namespace
}  // namespace kv::app::i2cshim
