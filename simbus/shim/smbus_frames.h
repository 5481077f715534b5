// What i2c-dev would put on the bus for a request of its user, as the messages of one
// transfer on the wire to kvsimd, and how a reply's bytes go back into the caller's buffers.
// Pure translation: no I/O, no state.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "simbus/i2c_wire.h"

namespace kv::app::i2cshim {

// The messages of one transfer, or the errno that refuses the request before anything
// reaches the bus (then `messages` is empty).
struct Frames {
  int error = 0;
  std::vector<wire::Message> messages;
};

// I2C_SMBUS to `address`, as the kernel's SMBus-over-I2C emulation frames it. The kinds the
// shim offers are quick, byte, byte data, word data and I2C block; the other SMBus kinds are
// EOPNOTSUPP, malformed requests EINVAL.
Frames smbusFrames(uint8_t address, const i2c_smbus_ioctl_data& request);
// Puts the bytes of a successful reply to `request` into its data, as the kernel does:
// a word is little-endian; an I2C block read of the broken kind says it read 32 bytes.
void applySmbusReply(const i2c_smbus_ioctl_data& request, std::span<const uint8_t> bytes);

// I2C_RDWR with i2c-dev's own checks: EINVAL for a malformed request, EOPNOTSUPP for what
// only a ten-bit, block-length or protocol-mangling adapter could do, EFAULT for a message
// with bytes but no buffer. On success the ioctl returns `request.nmsgs`.
Frames rdwrFrames(const i2c_rdwr_ioctl_data& request);
// Copies a successful reply's bytes into the read messages' buffers, in order.
void applyRdwrReply(const i2c_rdwr_ioctl_data& request, std::span<const uint8_t> bytes);

// read(2) and write(2) on the node: one message at the node's address, of at most 8192
// bytes, as i2c-dev cuts a longer one; the call returns that length.
size_t plainLength(size_t n);
wire::Message readFrame(uint8_t address, size_t n);
wire::Message writeFrame(uint8_t address, std::span<const uint8_t> bytes);

// The errno the kernel gives for a transfer that ended so; 0 for Ok.
int replyErrno(wire::Outcome outcome);

}  // namespace kv::app::i2cshim
