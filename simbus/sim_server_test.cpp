/*
 * Runs a SimServer on a thread of the test process and talks to it through a Unix socket in a
 * temporary folder, with a service whose answers can be worked out by hand. Clients are blocking
 * sockets, and ask() carries one request through encoding, sending, receiving and decoding. Tests
 * with two connections check that slow, unread or broken traffic on one leaves the other served.
 * The last two tests call listen() without a serving thread, since they look at the path alone.
 */
#include "simbus/sim_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

// Answers every transfer with its messages' count as the one byte read, and every control line
// with itself reversed.
class EchoService : public SimService {
 public:
  // The message count appears in done and as the value of each byte read: a write of 1 byte and a
  // read of 2 give done 2 and bytes {2, 2}. Writes add no bytes.
  wire::Reply transfer(const std::vector<wire::Message>& messages) override {
    wire::Reply reply;
    reply.done = static_cast<uint8_t>(messages.size());
    for (const auto& m : messages)
      if (m.read) reply.bytes.insert(reply.bytes.end(), m.length, uint8_t(messages.size()));
    return reply;
  }
  wire::Reply control(const std::string& line) override {
    wire::Reply reply;
    reply.bytes.assign(line.rbegin(), line.rend());
    return reply;
  }
  void served() override { ++served_; }
  std::atomic<int> served_{0};
};

constexpr int kClientPatienceSeconds = 30;

int connectTo(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // A server that never answers fails the test instead of hanging it.
  timeval limit{kClientPatienceSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// The most a socket buffers for its peer, as the system sets it for a new socket.
size_t wholeSocket() {
  std::ifstream in("/proc/sys/net/core/wmem_default");
  size_t bytes = 0;
  in >> bytes;
  return bytes;
}

class SimServerTest : public ::testing::Test {
 protected:
  // listen() runs before the thread starts, so the socket exists once start() returns and a client
  // that connects before serve() runs waits in its queue.
  void start() {
    std::string error;
    ASSERT_TRUE(server.listen(path, &error)) << error;
    thread = std::thread([this] { server.serve(stop, nullptr); });
  }
  void TearDown() override {
    // Raised before the join, which would otherwise wait for a serve() that has no reason to
    // return. A test that did not call start() has no thread to join.
    stop = true;
    if (thread.joinable()) thread.join();
  }
  // One blocking round trip; nothing comes back when sending, receiving or decoding fails. The
  // request is passed to decodeReply as well, since a reply is judged against what was asked.
  std::optional<wire::Reply> ask(int fd, const wire::Request& request) {
    auto frame = request.kind == wire::Kind::Transfer ? wire::encodeTransfer(request.messages)
                                                      : wire::encodeControl(request.line);
    std::vector<uint8_t> body;
    if (!wire::sendFrame(fd, frame) || !wire::receiveFrame(fd, body)) return std::nullopt;
    return wire::decodeReply(body, request, nullptr);
  }

  // The order of these members matters: path is made from dir and server from service, and
  // destruction in reverse takes the server down while its folder and service still exist.
  fs::TempDir dir;
  std::string path = dir.file("gauge.sock");
  EchoService service;
  SimServer server{service};
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST_F(SimServerTest, ServesEveryClientRequestByRequest) {
  start();
  int a = connectTo(path), b = connectTo(path);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  wire::Request transfer{wire::Kind::Transfer, {{0x55, false, 1, {0x08}}, {0x55, true, 2, {}}}, ""};
  auto reply = ask(a, transfer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, (std::vector<uint8_t>{2, 2}));
  auto text = ask(b, {wire::Kind::Control, {}, "sim df 104"});
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->bytes.begin(), text->bytes.end()), "401 fd mis");
  EXPECT_TRUE(ask(a, transfer));
  EXPECT_EQ(service.served_, 3);
  ::close(a);
  ::close(b);
}

// A frame sent a byte at a time: between its bytes the other client is served whole.
TEST_F(SimServerTest, AClientSendingAFrameByteByByteHoldsNoOther) {
  start();
  int slow = connectTo(path), other = connectTo(path);
  ASSERT_GE(slow, 0);
  ASSERT_GE(other, 0);
  const wire::Request line{wire::Kind::Control, {}, "slow"};
  const std::vector<uint8_t> frame = wire::encodeControl(line.line);
  // The frame stays incomplete until its last byte, so each earlier turn has the server answer one
  // client while it holds part of the other's frame.
  for (uint8_t byte : frame) {
    ASSERT_TRUE(wire::sendFrame(slow, std::span(&byte, 1)));
    auto reply = ask(other, {wire::Kind::Control, {}, "ab"});
    ASSERT_TRUE(reply) << "the other client was answered";
    EXPECT_EQ(std::string(reply->bytes.begin(), reply->bytes.end()), "ba");
  }
  std::vector<uint8_t> body;
  ASSERT_TRUE(wire::receiveFrame(slow, body)) << "the slow client is answered too";
  auto reply = wire::decodeReply(body, line, nullptr);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::string(reply->bytes.begin(), reply->bytes.end()), "wols");
  ::close(slow);
  ::close(other);
}

// A reply larger than a socket holds (42 reads of 8192 bytes): while its client reads none of
// it, the server keeps the rest and serves the others meanwhile.
TEST_F(SimServerTest, AClientThatReadsNoReplyHoldsNoOther) {
  start();
  int greedy = connectTo(path), other = connectTo(path);
  ASSERT_GE(greedy, 0);
  ASSERT_GE(other, 0);
  const wire::Request large{
      wire::Kind::Transfer,
      std::vector<wire::Message>(wire::kMaxMessages, {0x55, true, wire::kMaxMessageBytes, {}}), ""};
  // 42 * 8192 = 344064 bytes. Where the default send buffer is at least that large, the assertion
  // below fails rather than letting the test pass without a full socket.
  const size_t replyBytes = wire::kMaxMessages * wire::kMaxMessageBytes;
  const size_t room = wholeSocket();
  ASSERT_TRUE(room > 0 && replyBytes > room) << "the reply must not fit in the socket: " << room;
  ASSERT_TRUE(wire::sendFrame(greedy, wire::encodeTransfer(large.messages)));
  pollfd started{greedy, POLLIN, 0};
  // Readable means the first bytes of the reply have come. Without this wait the other client
  // could be served before the large reply was under way.
  ASSERT_EQ(::poll(&started, 1, -1), 1) << "the server began the large reply";

  auto reply = ask(other, {wire::Kind::Control, {}, "ab"});
  ASSERT_TRUE(reply) << "the other client was answered";
  EXPECT_EQ(std::string(reply->bytes.begin(), reply->bytes.end()), "ba");

  std::vector<uint8_t> body;
  ASSERT_TRUE(wire::receiveFrame(greedy, body)) << "the large reply came whole";
  auto whole = wire::decodeReply(body, large, nullptr);
  ASSERT_TRUE(whole);
  // Each byte is the message count, 42, and the size is compared too, so a piece lost or doubled
  // on the way shows.
  EXPECT_EQ(whole->bytes, std::vector<uint8_t>(replyBytes, wire::kMaxMessages));
  ::close(greedy);
  ::close(other);
}

TEST_F(SimServerTest, ABadFrameEndsOnlyItsOwnConnection) {
  start();
  int bad = connectTo(path), good = connectTo(path);
  // The first four bytes give the body's length, low byte first: 1, 3 and 2147483647 here.
  const std::vector<std::vector<uint8_t>> frames = {
      {1, 0, 0, 0, 9},                    // an unknown kind
      {3, 0, 0, 0, 1, 1, 0x80},           // a message cut short
      {0xFF, 0xFF, 0xFF, 0x7F, 1, 1, 0},  // longer than any frame
  };
  for (const auto& frame : frames) {
    ASSERT_TRUE(wire::sendFrame(bad, frame));
    uint8_t byte;
    // Closed; reset where the server left bytes of the frame unread.
    EXPECT_LE(::recv(bad, &byte, 1, 0), 0) << "the connection is closed";
    ::close(bad);
    // Each frame needs a fresh connection, as the one before it has ended; good stays open
    // throughout and is asked after all three.
    bad = connectTo(path);
  }
  ::close(bad);
  EXPECT_TRUE(ask(good, {wire::Kind::Control, {}, "ok"}));
  EXPECT_FALSE(server.lastRefusal().empty());
  ::close(good);
}

TEST_F(SimServerTest, TheSocketIsItsOwnersAlone) {
  start();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SimServerTest, APathIsTakenOnlyWhenNothingLiveIsThere) {
  std::string error;
  {  // a file that is no socket
    std::ofstream(path) << "data";
    EXPECT_FALSE(server.listen(path, &error));
    EXPECT_EQ(error, path + " exists and is not a socket: name another path");
    ::unlink(path.c_str());
  }
  {  // a socket another daemon serves
    EchoService other;
    // live listens but does not serve: that alone makes the path taken. Its destruction at the end
    // of the block frees the path for the bind below.
    SimServer live(other);
    ASSERT_TRUE(live.listen(path, &error)) << error;
    EXPECT_FALSE(server.listen(path, &error));
    EXPECT_EQ(error, path + ": another kvsimd serves this socket");
  }
  {  // a socket left behind by a daemon that is gone
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    // bind() makes the socket file and close() leaves it there, so the path exists with nobody
    // listening, and listen() has to take it over.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    EXPECT_TRUE(server.listen(path, &error)) << error;
  }
  SimServer longPath(service);
  // 5 + 200 = 205 characters, where sun_path holds 108 bytes including the terminating null.
  EXPECT_FALSE(longPath.listen("/tmp/" + std::string(200, 'x'), &error));
  EXPECT_EQ(error, "the socket path must have 1 to 107 characters");
}

TEST_F(SimServerTest, TheSocketGoesWithTheServer) {
  {
    EchoService other;
    SimServer s(other);
    std::string error;
    ASSERT_TRUE(s.listen(path, &error));
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace kv::app
