// I2cDevDevice: the host's device on a real adapter, through the Linux i2c-dev node
// /dev/i2c-N. Each transfer is one I2C_RDWR: a read is the command byte written, then the
// bytes read after a repeated start; a write is the command byte followed by the data.
//
// The plug-ins speak 8-bit bus addresses (0xAA, 0x16); the kernel wants the 7-bit address,
// so it is shifted right by one. An odd address, and the 7-bit addresses I2C reserves
// (0x00-0x07, 0x78-0x7F), are refused (7) before anything reaches the bus.
//
// How the kernel's errors become host statuses (docs/i2c-dev.md has the same table):
//   ENXIO, EREMOTEIO, ENODEV, EBADF  772   not acknowledged, or the adapter is gone
//   ETIMEDOUT                        8     timeout
//   EAGAIN, EBUSY                    1284  bus locked before trying to transmit
//   anything else                    6     unknown error
// A call a signal interrupts (EINTR) is made again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_device.h"
#include "platform/clock/clock.h"
#include "station/i2c_sys.h"

namespace kv::app {

class I2cDevDevice : public host::HostDevice {
 public:
  static constexpr int32_t kUnknownError = 6;
  static constexpr int32_t kBusLocked = 1284;
  // i2c-dev refuses longer messages.
  static constexpr int kMaxMessageBytes = 8192;

  // Opens `path` (for example "/dev/i2c-3") through `sys`, the real system calls when null,
  // and checks that it is an adapter that can do plain I2C transfers. Nothing when it cannot
  // be used, and in `error` what is wrong and what to do about it.
  static std::unique_ptr<I2cDevDevice> open(const std::string& path, Clock& clock,
                                            std::unique_ptr<I2cSys> sys, std::string* error);
  ~I2cDevDevice() override;
  I2cDevDevice(const I2cDevDevice&) = delete;
  I2cDevDevice& operator=(const I2cDevDevice&) = delete;

  // Every error is reported by the transfer that met it: nothing is ever pending.
  int32_t CheckForError() override;
  void Delay(int32_t ms) override;
  // The adapter powers the bus, not us: the value is only kept.
  void I2CPower(int16_t value) override;
  int16_t lastPower() const { return power_; }

 protected:
  int32_t readBlock(uint8_t command, int count, uint8_t* buffer, int& delivered,
                    uint8_t address) override;
  int32_t writeBlock(uint8_t command, const uint8_t* data, int count, uint8_t address) override;

 private:
  I2cDevDevice(int fd, Clock& clock, std::unique_ptr<I2cSys> sys);
  int32_t transfer(i2c_msg* msgs, int count);

  int fd_;
  Clock& clock_;
  std::unique_ptr<I2cSys> sys_;
  int16_t power_ = 0;
};

}  // namespace kv::app
