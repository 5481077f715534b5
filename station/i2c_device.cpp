#include "station/i2c_device.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace kv::app {
namespace {

// The 7-bit address of an 8-bit one; -1 for an odd (read-flagged) address and for the
// addresses I2C reserves (general call, CBUS, high-speed and 10-bit prefixes among them),
// which no gauge answers and which other devices on the bus may act on.
int sevenBit(uint8_t address) {
  const int a = address >> 1;
  return (address & 1) != 0 || a < 0x08 || a > 0x77 ? -1 : a;
}

// A signal during a call is no failure of the bus; a burst of them must still not hang the
// user-interface thread, so the retries are bounded.
constexpr int kMaxInterruptions = 100;

template <class Call>
int retried(Call call) {
  int r = call();
  for (int i = 0; r == -EINTR && i < kMaxInterruptions; ++i) r = call();
  return r;
}

std::string systemError(int err) { return std::system_category().message(err); }

// What the user can do about a node that cannot be opened.
std::string openHint(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "Load the i2c-dev module (sudo modprobe i2c-dev); ls /sys/class/i2c-dev/ lists the "
             "adapters and their numbers.";
    case EACCES:
    case EPERM:
      return "Join the group that owns the node, usually i2c (sudo usermod -aG i2c $USER), then "
             "log in again; docs/i2c-dev.md has a udev rule where there is no such group.";
    default:
      return "Name an adapter's node, /dev/i2c-N; ls /sys/class/i2c-dev/ lists them.";
  }
}

// Empty when the open node is an adapter that can carry our transfers, else why not.
std::string adapterProblem(I2cSys& sys, int fd, const std::string& path) {
  unsigned long funcs = 0;
  int r = retried([&] { return sys.functions(fd, &funcs); });
  if (r < 0) return path + " is not an I2C adapter (" + systemError(-r) + "). " + openHint(ENOTTY);
  if ((funcs & I2C_FUNC_I2C) == 0)
    return path +
           " is an SMBus-only adapter: it cannot do the plain I2C transfers the gauge needs. Use "
           "an adapter that can.";
  return {};
}

i2c_msg message(int address, uint16_t flags, uint8_t* bytes, int length) {
  return i2c_msg{static_cast<uint16_t>(address), flags, static_cast<uint16_t>(length), bytes};
}

// The host status for an errno of the adapter.
int32_t statusForErrno(int err) {
  switch (err) {
    case ENXIO:      // address not acknowledged
    case EREMOTEIO:  // data not acknowledged
    case ENODEV:     // no device, or the adapter was unplugged
    case EBADF:      // the descriptor is no longer valid
      return host::status::kNoAcknowledge;
    case ETIMEDOUT:
      return host::status::kTimeout;
    case EAGAIN:  // arbitration lost
    case EBUSY:   // another master held the bus too long
      return I2cDevDevice::kBusLocked;
    default:
      return I2cDevDevice::kUnknownError;
  }
}

}  // namespace

std::unique_ptr<I2cDevDevice> I2cDevDevice::open(const std::string& path, Clock& clock,
                                                 std::unique_ptr<I2cSys> sys, std::string* error) {
  if (!sys) sys = std::make_unique<LinuxI2cSys>();
  int fd = retried([&] { return sys->open(path.c_str(), O_RDWR | O_CLOEXEC); });
  if (fd < 0) {
    if (error) *error = path + ": " + systemError(-fd) + ". " + openHint(-fd);
    return nullptr;
  }
  std::string problem = adapterProblem(*sys, fd, path);
  if (!problem.empty()) {
    sys->close(fd);
    if (error) *error = problem;
    return nullptr;
  }
  return std::unique_ptr<I2cDevDevice>(new I2cDevDevice(fd, clock, std::move(sys)));
}

I2cDevDevice::I2cDevDevice(int fd, Clock& clock, std::unique_ptr<I2cSys> sys)
    : fd_(fd), clock_(clock), sys_(std::move(sys)) {}

I2cDevDevice::~I2cDevDevice() { sys_->close(fd_); }

int32_t I2cDevDevice::CheckForError() { return host::status::kOk; }

void I2cDevDevice::Delay(int32_t ms) { clock_.sleepMs(ms); }

void I2cDevDevice::I2CPower(int16_t value) { power_ = value; }

int32_t I2cDevDevice::transfer(i2c_msg* msgs, int count) {
  i2c_rdwr_ioctl_data data{msgs, static_cast<uint32_t>(count)};
  // A transfer a signal interrupted is sent again whole.
  int r = retried([&] { return sys_->ioctl(fd_, I2C_RDWR, &data); });
  if (r < 0) return statusForErrno(-r);
  // An adapter that stops short without an error tells us nothing better.
  return r == count ? host::status::kOk : kUnknownError;
}

int32_t I2cDevDevice::readBlock(uint8_t command, int count, uint8_t* buffer, int& delivered,
                                uint8_t address) {
  delivered = 0;
  int addr = sevenBit(address);
  if (addr < 0 || count > kMaxMessageBytes) return host::status::kBadParameter;
  // Read into our own bytes so that a failed transfer leaves the caller's untouched.
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  i2c_msg msgs[] = {message(addr, 0, &command, 1), message(addr, I2C_M_RD, bytes.data(), count)};
  // Many adapters refuse a zero-length read; the command write alone still asks for the
  // acknowledge.
  int32_t st = transfer(msgs, count == 0 ? 1 : 2);
  if (st != host::status::kOk) return st;
  std::copy(bytes.begin(), bytes.end(), buffer);
  delivered = count;
  return st;
}

int32_t I2cDevDevice::writeBlock(uint8_t command, const uint8_t* data, int count, uint8_t address) {
  int addr = sevenBit(address);
  if (addr < 0 || count + 1 > kMaxMessageBytes) return host::status::kBadParameter;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(count) + 1);
  bytes.push_back(command);
  bytes.insert(bytes.end(), data, data + count);
  i2c_msg msg = message(addr, 0, bytes.data(), static_cast<int>(bytes.size()));
  return transfer(&msg, 1);
}

}  // namespace kv::app
