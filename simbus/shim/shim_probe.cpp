// Test program for the preloaded shim: opens an i2c-dev node as the host does and reads one
// SMBus word. Usage: kv_i2c_shim_probe NODE ADDRESS COMMAND (numbers in any C base).
// Prints the word as 0x%04x, or what failed and its errno's text; exits 1 on failure.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int failed(const char* what) {
  std::printf("%s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NODE ADDRESS COMMAND\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) return failed("open");
  if (::ioctl(fd, I2C_SLAVE, std::strtoul(argv[2], nullptr, 0)) < 0) return failed("slave");
  i2c_smbus_data data{};
  i2c_smbus_ioctl_data request{I2C_SMBUS_READ,
                               static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 0)),
                               I2C_SMBUS_WORD_DATA, &data};
  if (::ioctl(fd, I2C_SMBUS, &request) < 0) return failed("word");
  if (::close(fd) < 0) return failed("close");
  std::printf("0x%04x\n", data.word);
  return 0;
}
