#include "station/i2c_sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace kv::app {
namespace {
int result(int r) { return r < 0 ? -errno : r; }
}  // namespace

int LinuxI2cSys::open(const char* path, int flags) { return result(::open(path, flags)); }

int LinuxI2cSys::ioctl(int fd, unsigned long request, i2c_rdwr_ioctl_data* data) {
  return result(::ioctl(fd, request, data));
}

int LinuxI2cSys::functions(int fd, unsigned long* funcs) {
  return result(::ioctl(fd, I2C_FUNCS, funcs));
}

// Not retried on EINTR: on Linux the descriptor is released even then.
int LinuxI2cSys::close(int fd) { return result(::close(fd)); }

}  // namespace kv::app
