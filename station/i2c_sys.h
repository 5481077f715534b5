// The Linux calls the i2c-dev back-end makes, behind an interface so that tests can stand in
// for the kernel. Every call returns what the system call returns on success and -errno on
// failure: the error travels with the result, so nothing between the call and its caller can
// overwrite it the way errno can be.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace kv::app {

class I2cSys {
 public:
  virtual ~I2cSys() = default;

  // A file descriptor, or -errno.
  virtual int open(const char* path, int flags) = 0;
  // I2C_RDWR: the number of messages transferred, or -errno.
  virtual int ioctl(int fd, unsigned long request, i2c_rdwr_ioctl_data* data) = 0;
  // I2C_FUNCS: 0 with what the adapter can do (I2C_FUNC_* bits) in `funcs`, or -errno.
  virtual int functions(int fd, unsigned long* funcs) = 0;
  // 0, or -errno.
  virtual int close(int fd) = 0;
};

// The real system calls.
class LinuxI2cSys : public I2cSys {
 public:
  int open(const char* path, int flags) override;
  int ioctl(int fd, unsigned long request, i2c_rdwr_ioctl_data* data) override;
  int functions(int fd, unsigned long* funcs) override;
  int close(int fd) override;
};

}  // namespace kv::app
