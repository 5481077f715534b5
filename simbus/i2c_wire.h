// The wire between kvsimd and the programs it serves (through libkvi2cshim.so): frames on a
// Unix stream socket. docs/i2c-dev.md describes the bytes.
//
// A frame is a 32-bit little-endian length, then that many bytes: its kind, then its body.
// A client sends one request and reads its reply before the next, so the daemon never has to
// match replies to requests.
//   transfer   the messages of one I2C transfer, as I2C_RDWR carries them: each its 7-bit
//              address, whether it reads, its length, and for a write its bytes. The reply
//              says how the transfer ended, how many messages were done, and the bytes every
//              read message delivered, in order.
//   control    a line of text, one "sim" command of the script; the reply is its output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app::wire {

// i2c-dev's own limits, so that the daemon refuses what the kernel would.
constexpr size_t kMaxMessages = 42;
constexpr size_t kMaxMessageBytes = 8192;
// Room for the largest transfer, with its headers.
constexpr uint32_t kMaxFrame = 1u << 20;
constexpr size_t kMaxControlText = 4096;

enum class Kind : uint8_t { Transfer = 1, Control = 2 };

// How a transfer ended; a client makes an errno of it.
enum class Outcome : uint8_t {
  Ok = 0,
  AddressNack = 1,  // nothing answered the address of the message `done`
  DataNack = 2,     // the gauge answered its address, then refused a byte
  Fault = 3,        // the simulated bus failed
  Refused = 4,      // not a transfer the bus can make, or a control line that failed
};

struct Message {
  uint8_t address = 0;  // 7-bit
  bool read = false;
  uint16_t length = 0;
  std::vector<uint8_t> data;  // a write's bytes; empty for a read
};

struct Request {
  Kind kind = Kind::Transfer;
  std::vector<Message> messages;  // a transfer
  std::string line;               // a control line
};

struct Reply {
  Outcome outcome = Outcome::Ok;
  uint8_t done = 0;            // Ok: every message of the transfer; on failure, the one that failed
  std::vector<uint8_t> bytes;  // a transfer: what the read messages delivered; a control: text
};

// The whole frame, length first. A transfer of more than 42 messages is encoded but refused
// by the other side.
std::vector<uint8_t> encodeTransfer(const std::vector<Message>& messages);
std::vector<uint8_t> encodeControl(std::string_view line);
std::vector<uint8_t> encodeReply(const Reply& reply);

// A frame's body (after its length). Nothing, with the reason, when it is not one this side
// can take: the connection is then closed, since nothing after it can be trusted.
std::optional<Request> decodeRequest(std::span<const uint8_t> body, std::string* why);
// A reply to `request`; a transfer's reply must carry exactly the bytes its reads asked for.
std::optional<Reply> decodeReply(std::span<const uint8_t> body, const Request& request,
                                 std::string* why);

// Blocking frame I/O on a socket with send/recv, never read/write (the shim takes those over
// for its own descriptors). A signal does not break them. False when the peer is gone or the
// frame is not one (too long); `receiveFrame` gives the body.
bool sendFrame(int fd, std::span<const uint8_t> frame);
bool receiveFrame(int fd, std::vector<uint8_t>& body);

constexpr size_t kFrameHead = 4;
// The body length a frame's first four bytes give; nothing when no frame is that long (0 or
// over kMaxFrame).
std::optional<uint32_t> bodyLength(std::span<const uint8_t, kFrameHead> head);

}  // namespace kv::app::wire
