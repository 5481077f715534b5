/*
 * Translates i2c-dev requests into wire messages and puts the reply's bytes back into the caller's
 * buffers. smbusFrames and rdwrFrames check a request and return either its messages or an errno;
 * applySmbusReply and applyRdwrReply take the same request again to find where the bytes read
 * belong. Plain reads and writes become a single message, cut to the wire's limit. Nothing here
 * keeps state or does I/O, and the apply functions count on the request having passed its checks
 * first.
 */
#include "simbus/shim/smbus_frames.h"

#include <algorithm>
#include <cerrno>

namespace kv::app::i2cshim {
namespace {

// These flags alter the start, direction, acknowledge or stop of a message. A wire message has
// only address, direction, length and bytes, so rdwrFrames refuses them rather than drop them
// silently.
constexpr uint16_t kMangling =
    I2C_M_NOSTART | I2C_M_REV_DIR_ADDR | I2C_M_IGNORE_NAK | I2C_M_NO_RD_ACK | I2C_M_STOP;

wire::Message writing(uint8_t address, std::vector<uint8_t> bytes) {
  const auto n = static_cast<uint16_t>(bytes.size());
  return {address, false, n, std::move(bytes)};
}

wire::Message reading(uint8_t address, size_t n) {
  return {address, true, static_cast<uint16_t>(n), {}};
}

Frames refuse(int error) { return {error, {}}; }

// A register read: the command byte, then a read after a repeated start.
Frames commandRead(uint8_t address, uint8_t command, size_t n) {
  return {0, {writing(address, {command}), reading(address, n)}};
}

// A quick command has no data, and a byte write sends its value in the command field; the other
// kinds go through the data pointer.
bool needsData(const i2c_smbus_ioctl_data& r) {
  return r.size != I2C_SMBUS_QUICK &&
         !(r.size == I2C_SMBUS_BYTE && r.read_write == I2C_SMBUS_WRITE);
}

bool isKnownKind(uint32_t size) {
  switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_BLOCK_PROC_CALL:
    case I2C_SMBUS_I2C_BLOCK_DATA:
      return true;
    default:
      return false;
  }
}

// The caller's block[0] holds the count, 1 to 32, and the data starts at block[1]. A broken-kind
// read ignores that count and asks for the full 32 bytes.
Frames i2cBlock(uint8_t address, const i2c_smbus_ioctl_data& r) {
  const bool broken = r.size == I2C_SMBUS_I2C_BLOCK_BROKEN;
  if (r.read_write == I2C_SMBUS_READ && broken)
    return commandRead(address, r.command, I2C_SMBUS_BLOCK_MAX);
  const uint8_t n = r.data->block[0];
  if (n == 0 || n > I2C_SMBUS_BLOCK_MAX) return refuse(EINVAL);
  if (r.read_write == I2C_SMBUS_READ) return commandRead(address, r.command, n);
  std::vector<uint8_t> bytes{r.command};
  bytes.insert(bytes.end(), r.data->block + 1, r.data->block + 1 + n);
  return {0, {writing(address, std::move(bytes))}};
}

Frames smbusWrite(uint8_t address, const i2c_smbus_ioctl_data& r) {
  switch (r.size) {
    case I2C_SMBUS_BYTE:
      // The command byte is itself the byte sent.
      return {0, {writing(address, {r.command})}};
    case I2C_SMBUS_BYTE_DATA:
      return {0, {writing(address, {r.command, r.data->byte})}};
    case I2C_SMBUS_WORD_DATA:
      // SMBus sends a word low byte first: 0x1234 goes out as the command, 0x34, 0x12.
      return {0,
              {writing(address, {r.command, static_cast<uint8_t>(r.data->word & 0xFF),
                                 static_cast<uint8_t>(r.data->word >> 8)})}};
    default:
      // Reached by the kinds isKnownKind accepts but that have no translation here: process call,
      // block data and block process call.
      return refuse(EOPNOTSUPP);
  }
}

Frames smbusRead(uint8_t address, const i2c_smbus_ioctl_data& r) {
  switch (r.size) {
    case I2C_SMBUS_BYTE:
      return {0, {reading(address, 1)}};
    case I2C_SMBUS_BYTE_DATA:
      return commandRead(address, r.command, 1);
    case I2C_SMBUS_WORD_DATA:
      return commandRead(address, r.command, 2);
    default:
      return refuse(EOPNOTSUPP);
  }
}

}  // namespace

Frames smbusFrames(uint8_t address, const i2c_smbus_ioctl_data& r) {
  // An unknown kind is EINVAL, while a known one that is not carried falls through to EOPNOTSUPP.
  if (!isKnownKind(r.size)) return refuse(EINVAL);
  if (r.read_write != I2C_SMBUS_READ && r.read_write != I2C_SMBUS_WRITE) return refuse(EINVAL);
  // Must come before the switch, since the helpers below dereference data without checking it.
  if (needsData(r) && r.data == nullptr) return refuse(EINVAL);
  const bool read = r.read_write == I2C_SMBUS_READ;
  switch (r.size) {
    case I2C_SMBUS_QUICK:
      // No bytes either way: the direction bit is the whole message.
      return {0, {{address, read, 0, {}}}};
    case I2C_SMBUS_I2C_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
      return i2cBlock(address, r);
    default:
      return read ? smbusRead(address, r) : smbusWrite(address, r);
  }
}

// A byte or word reply that is too short leaves the caller's data as it was.
void applySmbusReply(const i2c_smbus_ioctl_data& r, std::span<const uint8_t> bytes) {
  if (r.read_write != I2C_SMBUS_READ || r.data == nullptr) return;
  switch (r.size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
      if (bytes.size() >= 1) r.data->byte = bytes[0];
      return;
    case I2C_SMBUS_WORD_DATA:
      // Low byte first, the reverse of smbusWrite: 0x34, 0x12 becomes 0x1234.
      if (bytes.size() >= 2) r.data->word = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
      return;
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
      // The request did not use the caller's count, so it is set here, before the copy below takes
      // it as its limit.
      r.data->block[0] = I2C_SMBUS_BLOCK_MAX;
      [[fallthrough]];
    case I2C_SMBUS_I2C_BLOCK_DATA:
      // For the ordinary block read, block[0] still holds the count asked for, which keeps the
      // copy within the block.
      std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), r.data->block[0]),
                  r.data->block + 1);
      return;
    default:
      return;
  }
}

Frames rdwrFrames(const i2c_rdwr_ioctl_data& request) {
  if (request.msgs == nullptr || request.nmsgs == 0 || request.nmsgs > wire::kMaxMessages)
    return refuse(EINVAL);
  Frames frames;
  for (const i2c_msg& m : std::span(request.msgs, request.nmsgs)) {
    if (m.len > wire::kMaxMessageBytes) return refuse(EINVAL);
    // Ten-bit addresses and lengths taken from the first byte received have no wire form either.
    if (m.flags & (I2C_M_TEN | I2C_M_RECV_LEN | kMangling)) return refuse(EOPNOTSUPP);
    if (m.addr > 0x7F) return refuse(EINVAL);
    // A zero-length message may have a null buffer; the range built from it below is then empty.
    if (m.len > 0 && m.buf == nullptr) return refuse(EFAULT);
    const auto address = static_cast<uint8_t>(m.addr);
    if (m.flags & I2C_M_RD)
      frames.messages.push_back(reading(address, m.len));
    else
      frames.messages.push_back(writing(address, {m.buf, m.buf + m.len}));
  }
  return frames;
}

// The reply holds the bytes of all reads back to back, in message order, with nothing for the
// writes. With reads of 2 and 3 bytes, the first takes bytes 0 and 1, and subspan leaves bytes 2
// to 4 for the second.
void applyRdwrReply(const i2c_rdwr_ioctl_data& request, std::span<const uint8_t> bytes) {
  for (const i2c_msg& m : std::span(request.msgs, request.nmsgs)) {
    if (!(m.flags & I2C_M_RD)) continue;
    const size_t n = std::min<size_t>(m.len, bytes.size());
    std::copy_n(bytes.begin(), n, m.buf);
    bytes = bytes.subspan(n);
  }
}

// A longer plain read or write is shortened, not refused, unlike an oversized message in
// rdwrFrames.
size_t plainLength(size_t n) { return std::min(n, wire::kMaxMessageBytes); }

wire::Message readFrame(uint8_t address, size_t n) { return reading(address, plainLength(n)); }

wire::Message writeFrame(uint8_t address, std::span<const uint8_t> bytes) {
  const auto kept = bytes.first(plainLength(bytes.size()));
  return writing(address, {kept.begin(), kept.end()});
}

int replyErrno(wire::Outcome outcome) {
  switch (outcome) {
    case wire::Outcome::Ok:
      return 0;
    case wire::Outcome::AddressNack:
      return ENXIO;
    case wire::Outcome::DataNack:
      return EREMOTEIO;
    case wire::Outcome::Fault:
      return EIO;
    case wire::Outcome::Refused:
      return EINVAL;
  }
  // Reached only by a value outside the enumerators, which the switch covers without a default.
  return EIO;
}

}  // namespace kv::app::i2cshim
