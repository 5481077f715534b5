// Test helper: a stand-in for kvsimd on a real Unix socket, on a thread of the test. It
// takes one connection, decodes each request with the wire's own decoder, keeps it, and
// answers from a script; when the script runs out it hangs up.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/temp_dir.h"
#include "simbus/i2c_wire.h"

namespace kv::app::i2cshim {

// One answer: a reply, or these raw frame bytes when `raw` is set. An Ok reply says it did
// every message of its request.
struct Answer {
  wire::Reply reply;
  std::vector<uint8_t> raw;
};

inline Answer ok(std::vector<uint8_t> bytes = {}) {
  return {{wire::Outcome::Ok, 0, std::move(bytes)}, {}};
}
inline Answer failed(wire::Outcome outcome, uint8_t at) { return {{outcome, at, {}}, {}}; }

class FakeDaemon {
 public:
  explicit FakeDaemon(std::deque<Answer> script) : script_(std::move(script)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, path().c_str(), sizeof where.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) ||
        ::listen(listener_, 1))
      std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::string path() const { return dir_.file("simd.sock"); }
  std::vector<wire::Request> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  void serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::vector<uint8_t> body;
    while (wire::receiveFrame(fd, body)) {
      auto request = wire::decodeRequest(body, nullptr);
      std::unique_lock lock(m_);
      if (!request || script_.empty()) break;
      requests_.push_back(*request);
      Answer answer = std::move(script_.front());
      script_.pop_front();
      lock.unlock();
      // A transfer that went through did every message.
      if (answer.reply.outcome == wire::Outcome::Ok)
        answer.reply.done = static_cast<uint8_t>(request->messages.size());
      const auto frame = answer.raw.empty() ? wire::encodeReply(answer.reply) : answer.raw;
      if (!wire::sendFrame(fd, frame)) break;
    }
    ::close(fd);
  }

  fs::TempDir dir_;
  int listener_ = -1;
  std::mutex m_;
  std::deque<Answer> script_;
  std::vector<wire::Request> requests_;
  std::thread thread_;
};

// A transfer's messages in a line that a failure can show: "W55:0d,42" for a write,
// "R55#2" for a read of two bytes.
inline std::string shown(const std::vector<wire::Message>& messages) {
  std::string out;
  char piece[8];
  for (const wire::Message& m : messages) {
    if (!out.empty()) out += ' ';
    std::snprintf(piece, sizeof piece, "%c%02x", m.read ? 'R' : 'W', m.address);
    out += piece;
    if (m.read) {
      out += '#' + std::to_string(m.length);
      continue;
    }
    out += ':';
    for (size_t i = 0; i < m.data.size(); ++i) {
      std::snprintf(piece, sizeof piece, i ? ",%02x" : "%02x", m.data[i]);
      out += piece;
    }
    if (m.data.size() != m.length) out += "!len" + std::to_string(m.length);
  }
  return out;
}

}  // namespace kv::app::i2cshim
