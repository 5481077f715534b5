// The shim's side of one opened node's connection to kvsimd.
#pragma once

#include <atomic>
#include <vector>

#include "simbus/i2c_wire.h"

namespace kv::app::i2cshim {

// How a transfer came back: the daemon's reply, or the errno of a connection that failed.
struct Exchange {
  int error = 0;
  wire::Reply reply;
};

// Carries one transfer to the bus and brings its reply back. Not thread-safe: its owner
// makes one call at a time.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Exchange transact(const std::vector<wire::Message>& messages) = 0;
};

// A stream socket connected to the daemon at `path`, close-on-exec when asked: its
// descriptor, or -errno.
int connectDaemon(const char* path, bool closeOnExec);

// A transport over a connected socket that it does not own: the descriptor is the one the
// program opened, and the program closes it. A connection that fails once (the peer gone,
// an error, a reply that does not decode) is dead, and every transfer on it then is ENODEV:
// nothing after a broken frame can be trusted.
class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  Exchange transact(const std::vector<wire::Message>& messages) override;
  // The program closed the descriptor but keeps a duplicate of it: the connection goes on
  // through that one.
  void moveTo(int fd) { fd_ = fd; }
  int fd() const { return fd_; }

 private:
  Exchange die();

  std::atomic<int> fd_;
  bool dead_ = false;
};

}  // namespace kv::app::i2cshim
