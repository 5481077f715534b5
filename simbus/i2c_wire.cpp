#include "simbus/i2c_wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kv::app::wire {
namespace {

constexpr uint8_t kReadFlag = 0x01;

void putLength(std::vector<uint8_t>& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// The frame of a body: its length in front.
std::vector<uint8_t> framed(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  out.reserve(body.size() + 4);
  putLength(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

std::nullopt_t refused(std::string* why, const char* text) {
  fail(why, text);
  return std::nullopt;
}

// Reads a body from the front; each call says whether there was enough left.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool byte(uint8_t& v) {
    if (at_ >= b_.size()) return false;
    v = b_[at_++];
    return true;
  }
  bool word(uint16_t& v) {
    uint8_t l = 0, h = 0;
    if (!byte(l) || !byte(h)) return false;
    v = static_cast<uint16_t>(l | (h << 8));
    return true;
  }
  bool bytes(size_t n, std::vector<uint8_t>& out) {
    if (b_.size() - at_ < n) return false;
    out.assign(b_.begin() + static_cast<std::ptrdiff_t>(at_),
               b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  size_t left() const { return b_.size() - at_; }

 private:
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

bool decodeMessages(Reader& r, std::vector<Message>& messages, std::string* why) {
  uint8_t count = 0;
  if (!r.byte(count)) return fail(why, "a transfer without its message count");
  if (count == 0 || count > kMaxMessages) return fail(why, "a transfer of 0 or over 42 messages");
  for (uint8_t i = 0; i < count; ++i) {
    Message m;
    uint8_t flags = 0;
    if (!r.byte(m.address) || !r.byte(flags) || !r.word(m.length))
      return fail(why, "a message cut short");
    if (m.address > 0x7F) return fail(why, "an address over 7 bits");
    if ((flags & ~kReadFlag) != 0) return fail(why, "a message with unknown flags");
    if (m.length > kMaxMessageBytes) return fail(why, "a message over 8192 bytes");
    m.read = (flags & kReadFlag) != 0;
    if (!m.read && !r.bytes(m.length, m.data)) return fail(why, "a message cut short");
    messages.push_back(std::move(m));
  }
  return true;
}

size_t readLength(const std::vector<Message>& messages, size_t done) {
  size_t n = 0;
  for (size_t i = 0; i < done && i < messages.size(); ++i)
    if (messages[i].read) n += messages[i].length;
  return n;
}

}  // namespace

std::vector<uint8_t> encodeTransfer(const std::vector<Message>& messages) {
  std::vector<uint8_t> body{static_cast<uint8_t>(Kind::Transfer),
                            static_cast<uint8_t>(messages.size())};
  for (const Message& m : messages) {
    // A write's length is that of its bytes, whatever `length` says: nothing is read beyond them.
    const auto length =
        static_cast<uint16_t>(m.read ? m.length : std::min<size_t>(m.data.size(), 0xFFFF));
    body.push_back(m.address);
    body.push_back(m.read ? kReadFlag : 0);
    body.push_back(static_cast<uint8_t>(length & 0xFF));
    body.push_back(static_cast<uint8_t>(length >> 8));
    if (!m.read) body.insert(body.end(), m.data.begin(), m.data.begin() + length);
  }
  return framed(body);
}

std::vector<uint8_t> encodeControl(std::string_view line) {
  std::vector<uint8_t> body{static_cast<uint8_t>(Kind::Control)};
  body.insert(body.end(), line.begin(), line.end());
  return framed(body);
}

std::vector<uint8_t> encodeReply(const Reply& reply) {
  std::vector<uint8_t> body{static_cast<uint8_t>(reply.outcome), reply.done};
  body.insert(body.end(), reply.bytes.begin(), reply.bytes.end());
  return framed(body);
}

std::optional<Request> decodeRequest(std::span<const uint8_t> body, std::string* why) {
  Reader r(body);
  uint8_t kind = 0;
  if (!r.byte(kind)) return refused(why, "an empty frame");
  Request req;
  if (kind == static_cast<uint8_t>(Kind::Transfer)) {
    req.kind = Kind::Transfer;
    if (!decodeMessages(r, req.messages, why)) return std::nullopt;
    if (r.left() != 0) return refused(why, "bytes after the last message");
    return req;
  }
  if (kind == static_cast<uint8_t>(Kind::Control)) {
    req.kind = Kind::Control;
    if (r.left() > kMaxControlText) return refused(why, "a control line over 4096 bytes");
    req.line.assign(body.begin() + 1, body.end());
    if (req.line.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
      return refused(why, "a control line with a line break or a zero byte");
    return req;
  }
  return refused(why, "a frame of an unknown kind");
}

std::optional<Reply> decodeReply(std::span<const uint8_t> body, const Request& request,
                                 std::string* why) {
  Reader r(body);
  Reply reply;
  uint8_t outcome = 0;
  if (!r.byte(outcome) || !r.byte(reply.done)) return refused(why, "a reply cut short");
  if (outcome > static_cast<uint8_t>(Outcome::Refused))
    return refused(why, "a reply of an unknown outcome");
  reply.outcome = static_cast<Outcome>(outcome);
  r.bytes(r.left(), reply.bytes);
  if (request.kind == Kind::Control) return reply;
  const size_t done = reply.outcome == Outcome::Ok ? request.messages.size() : 0;
  if (reply.outcome == Outcome::Ok && reply.done != request.messages.size())
    return refused(why, "a reply that did not do every message");
  if (reply.outcome != Outcome::Ok && reply.done >= request.messages.size())
    return refused(why, "a failure at a message that was not sent");
  if (reply.bytes.size() != readLength(request.messages, done))
    return refused(why, "a reply with other bytes than the reads asked for");
  return reply;
}

bool sendFrame(int fd, std::span<const uint8_t> frame) {
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {
bool receiveAll(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

std::optional<uint32_t> bodyLength(std::span<const uint8_t, kFrameHead> head) {
  const uint32_t n = static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
                     (static_cast<uint32_t>(head[2]) << 16) |
                     (static_cast<uint32_t>(head[3]) << 24);
  if (n == 0 || n > kMaxFrame) return std::nullopt;
  return n;
}

bool receiveFrame(int fd, std::vector<uint8_t>& body) {
  uint8_t head[kFrameHead];
  if (!receiveAll(fd, head, sizeof head)) return false;
  const auto n = bodyLength(head);
  if (!n) return false;
  body.resize(*n);
  return receiveAll(fd, body.data(), *n);
}

}  // namespace kv::app::wire
