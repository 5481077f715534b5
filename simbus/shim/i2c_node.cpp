/*
 * Turns the i2c-dev calls on one node into bus messages, and their outcome back into a system
 * call's result. ioctl, read and write each take the lock, and the private methods they call rely
 * on it being held. Requests are framed first, then pass through transfer to the transport; reply
 * bytes are copied to the caller only after it returned 0. The slave address set by ioctl is used
 * by read, write and SMBus requests, while I2C_RDWR messages carry their own.
 */
#include "simbus/shim/i2c_node.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "simbus/shim/smbus_frames.h"

namespace kv::app::i2cshim {

long I2cNode::ioctl(unsigned long request, unsigned long arg) {
  std::lock_guard lock(busy_);
  switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
      return setAddress(arg);
    case I2C_TENBIT:  // no ten-bit addresses
    case I2C_PEC:     // no packet error checking
      // Zero asks for what the node does anyway, so it succeeds.
      return arg == 0 ? 0 : -EOPNOTSUPP;
    case I2C_RETRIES:  // the simulated bus never loses arbitration, nor waits
    case I2C_TIMEOUT:
      return 0;
    case I2C_FUNCS: {
      auto* out = reinterpret_cast<unsigned long*>(arg);
      if (out == nullptr) return -EFAULT;
      *out = kFunctions;
      return 0;
    }
    case I2C_RDWR:
      return rdwr(reinterpret_cast<const i2c_rdwr_ioctl_data*>(arg));
    case I2C_SMBUS:
      return smbus(reinterpret_cast<const i2c_smbus_ioctl_data*>(arg));
    default:
      return -ENOTTY;
  }
}

ssize_t I2cNode::read(void* buffer, size_t n) {
  std::lock_guard lock(busy_);
  if (buffer == nullptr && n > 0) return -EFAULT;
  Exchange exchange;
  if (int error = transfer({readFrame(address_, n)}, exchange)) return -error;
  std::copy(exchange.reply.bytes.begin(), exchange.reply.bytes.end(),
            static_cast<uint8_t*>(buffer));
  return static_cast<ssize_t>(exchange.reply.bytes.size());
}

ssize_t I2cNode::write(const void* buffer, size_t n) {
  std::lock_guard lock(busy_);
  if (buffer == nullptr && n > 0) return -EFAULT;
  const std::span bytes(static_cast<const uint8_t*>(buffer), n);
  Exchange exchange;
  const wire::Message message = writeFrame(address_, bytes);
  if (int error = transfer({message}, exchange)) return -error;
  // The length framed, not `n`: the tests write 9000 bytes and get 8192.
  return message.length;
}

long I2cNode::setAddress(unsigned long address) {
  // 0x7F is the highest seven-bit address; a refused one leaves the earlier address in force.
  if (address > 0x7F) return -EINVAL;
  address_ = static_cast<uint8_t>(address);
  return 0;
}

long I2cNode::smbus(const i2c_smbus_ioctl_data* request) {
  if (request == nullptr) return -EFAULT;
  const Frames frames = smbusFrames(address_, *request);
  if (frames.error) return -frames.error;
  Exchange exchange;
  if (int error = transfer(frames.messages, exchange)) return -error;
  applySmbusReply(*request, exchange.reply.bytes);
  return 0;
}

long I2cNode::rdwr(const i2c_rdwr_ioctl_data* request) {
  if (request == nullptr) return -EFAULT;
  const Frames frames = rdwrFrames(*request);
  if (frames.error) return -frames.error;
  Exchange exchange;
  if (int error = transfer(frames.messages, exchange)) return -error;
  applyRdwrReply(*request, exchange.reply.bytes);
  return request->nmsgs;
}

int I2cNode::transfer(const std::vector<wire::Message>& messages, Exchange& exchange) {
  // There are two kinds of failure: the exchange's own error, which is returned first, and the
  // outcome in the reply, which counts only when the exchange succeeded.
  exchange = transport_->transact(messages);
  if (exchange.error) return exchange.error;
  return replyErrno(exchange.reply.outcome);
}

}  // namespace kv::app::i2cshim
