// One opened simulated /dev/i2c-N: what i2c-dev does with its ioctl, read and write, over a
// transport to kvsimd.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "simbus/shim/shim_client.h"

namespace kv::app::i2cshim {

// What the node says it can do: plain I2C and the SMBus kinds the shim frames.
constexpr unsigned long kFunctions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                                     I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
                                     I2C_FUNC_SMBUS_I2C_BLOCK;

// Every call returns what the system call would (>= 0), or -errno. Calls from several
// threads are made one at a time, as the kernel serialises an adapter's transfers.
class I2cNode {
 public:
  explicit I2cNode(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

  // `arg` is the ioctl's third argument: a value or a pointer, as `request` says.
  long ioctl(unsigned long request, unsigned long arg);
  // To the slave address last set; address 0 until one is, as the kernel would.
  ssize_t read(void* buffer, size_t n);
  ssize_t write(const void* buffer, size_t n);

 private:
  long setAddress(unsigned long address);
  long smbus(const i2c_smbus_ioctl_data* request);
  long rdwr(const i2c_rdwr_ioctl_data* request);
  // The transfer's errno, 0 when every message was done; `exchange` keeps the reply.
  int transfer(const std::vector<wire::Message>& messages, Exchange& exchange);

  std::mutex busy_;
  std::unique_ptr<Transport> transport_;
  uint8_t address_ = 0;
};

}  // namespace kv::app::i2cshim
