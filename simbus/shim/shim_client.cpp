/*
 * Opens the socket to the daemon and carries transfers over it, one frame each way. connectDaemon
 * gives the descriptor a SocketTransport is built on; transact sends the encoded messages, waits
 * for one reply frame and decodes it against the request's shape. A failed send, receive or decode
 * ends in die, after which transact answers without touching the socket.
 */
#include "simbus/shim/shim_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::app::i2cshim {
namespace {

// What decodeReply needs of the request: each message's direction and length, not its bytes.
wire::Request shapeOf(const std::vector<wire::Message>& messages) {
  wire::Request request;
  request.kind = wire::Kind::Transfer;
  request.messages.reserve(messages.size());
  for (const wire::Message& m : messages)
    request.messages.push_back({m.address, m.read, m.length, {}});
  return request;
}

}  // namespace

int connectDaemon(const char* path, bool closeOnExec) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof where.sun_path) return -ENAMETOOLONG;
  std::strcpy(where.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
  if (fd < 0) return -errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) < 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

Exchange SocketTransport::transact(const std::vector<wire::Message>& messages) {
  if (dead_) return {ENODEV, {}};
  std::vector<uint8_t> body;
  // Read once, so the request and its reply use one descriptor even if moveTo changes fd_ in
  // between.
  const int fd = fd_;
  if (!wire::sendFrame(fd, wire::encodeTransfer(messages)) || !wire::receiveFrame(fd, body))
    return die();
  auto reply = wire::decodeReply(body, shapeOf(messages), nullptr);
  if (!reply) return die();
  return {0, std::move(*reply)};
}

Exchange SocketTransport::die() {
  dead_ = true;
  return {ENODEV, {}};
}

}  // namespace kv::app::i2cshim
