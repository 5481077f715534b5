/*
 * Drives the I2C device against a scripted kernel and checks the messages it sends, the statuses
 * it returns and the text it gives when a node cannot be opened. The fixture owns a Kernel, which
 * a test fills with answers before a call and inspects afterwards. FakeSys, handed over to the
 * device, holds just a reference to that Kernel, so the recorded calls can still be read once the
 * device is destroyed. A transfer takes one answer from the front of the script, and an empty
 * script means success. The last test leaves the fake out and runs the real system calls on paths
 * that are no adapter.
 */
#include "station/i2c_device.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

using ::testing::ElementsAre;

struct Msg {
  uint16_t addr;
  uint16_t flags;
  uint16_t len;
  std::vector<uint8_t> written;  // empty for a read
};

struct Transfer {
  int fd;
  unsigned long request;
  std::vector<Msg> msgs;
};

// One answer of the fake kernel: the ioctl's result and the bytes its reads deliver.
struct Answer {
  int result = -1;  // -1: every message transferred
  std::vector<uint8_t> bytes;
};

// What the fake saw and what it answers; owned by the test so that it outlives the device.
struct Kernel {
  int openInterruptions = 0;  // -EINTR from this many opens first
  // Zero or more is the descriptor handed out, negative is the -errno of a failed open.
  // functions() also expects to be called with this value.
  int openResult = 5;
  int functionsResult = 0;
  // Plain I2C is what the device insists on at open; a case that leaves out I2C_FUNC_I2C gets its
  // adapter refused.
  unsigned long funcs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
  int functionsAsked = 0;
  std::string openedPath;
  int openFlags = 0;
  std::vector<Transfer> transfers;
  // One answer goes with each ioctl, so a transfer that is sent again after -EINTR needs an entry
  // for every attempt.
  std::deque<Answer> script;
  std::vector<int> closed;
};

class FakeSys : public I2cSys {
 public:
  explicit FakeSys(Kernel& k) : k_(k) {}

  int open(const char* path, int flags) override {
    // An interrupted open returns before anything is recorded, so openedPath and openFlags
    // describe the attempt that got through.
    if (k_.openInterruptions > 0) {
      --k_.openInterruptions;
      return -EINTR;
    }
    k_.openedPath = path;
    k_.openFlags = flags;
    return k_.openResult;
  }

  int ioctl(int fd, unsigned long request, i2c_rdwr_ioctl_data* data) override {
    Answer a;
    // With nothing scripted the default Answer stands: every message counts as transferred and
    // reads are filled with 0xA5.
    if (!k_.script.empty()) {
      a = k_.script.front();
      k_.script.pop_front();
    }
    Transfer t{fd, request, {}};
    // Runs on across the messages of one transfer, so an answer's bytes are dealt to its reads in
    // order.
    size_t next = 0;
    for (uint32_t i = 0; i < data->nmsgs; ++i) {
      const i2c_msg& m = data->msgs[i];
      Msg rec{m.addr, m.flags, m.len, {}};
      if (m.flags & I2C_M_RD) {
        // Scribbles even when failing: the device must not pass that on.
        for (uint16_t j = 0; j < m.len; ++j)
          m.buf[j] = next < a.bytes.size() ? a.bytes[next++] : 0xA5;
      } else {
        // Copied, because the buffer belongs to the caller and need not outlive the call.
        rec.written.assign(m.buf, m.buf + m.len);
      }
      t.msgs.push_back(rec);
    }
    k_.transfers.push_back(t);
    // The default answer becomes the full message count, 2 for a command with a read and 1 for a
    // write. Other results go back unchanged, so 1 for a two-message transfer plays a transfer
    // that stopped half-way.
    return a.result == -1 ? static_cast<int>(data->nmsgs) : a.result;
  }

  int functions(int fd, unsigned long* funcs) override {
    EXPECT_EQ(fd, k_.openResult);
    ++k_.functionsAsked;
    *funcs = k_.funcs;
    return k_.functionsResult;
  }

  int close(int fd) override {
    k_.closed.push_back(fd);
    return 0;
  }

 private:
  Kernel& k_;
};

// The clock and the kernel are fixture members, while a test keeps its device in a local variable.
// The device is therefore destroyed first, and its closing call still finds the Kernel.
class I2cDevDeviceTest : public ::testing::Test {
 protected:
  std::unique_ptr<I2cDevDevice> openDevice(const std::string& path = "/dev/i2c-1") {
    std::string error;
    auto dev = I2cDevDevice::open(path, clock, std::make_unique<FakeSys>(kernel), &error);
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. After a failed open
    // the caller gets a null pointer.
    EXPECT_TRUE(dev) << error;
    return dev;
  }

  VirtualClock clock;
  Kernel kernel;
};

TEST_F(I2cDevDeviceTest, ReadWritesTheCommandThenReadsAfterARepeatedStart) {
  auto dev = openDevice();
  kernel.script.push_back({-1, {0x34, 0x12}});
  // One byte longer than the count, so that the last 0xEE shows whether the device writes past
  // what was asked for.
  std::vector<uint8_t> buf(3, 0xEE);
  int16_t count = 2;

  EXPECT_EQ(dev->I2CReadBlock_(0x0A, host::byRef(count), buf, 0xAA), 0);

  EXPECT_EQ(count, 2);
  EXPECT_THAT(buf, ElementsAre(0x34, 0x12, 0xEE));
  ASSERT_EQ(kernel.transfers.size(), 1u);
  const Transfer& t = kernel.transfers[0];
  EXPECT_EQ(t.fd, kernel.openResult);
  EXPECT_EQ(t.request, static_cast<unsigned long>(I2C_RDWR));
  ASSERT_EQ(t.msgs.size(), 2u);
  EXPECT_EQ(t.msgs[0].addr, 0x55);
  EXPECT_EQ(t.msgs[0].flags, 0);
  EXPECT_THAT(t.msgs[0].written, ElementsAre(0x0A));
  EXPECT_EQ(t.msgs[1].addr, 0x55);
  EXPECT_EQ(t.msgs[1].flags, I2C_M_RD);
  EXPECT_EQ(t.msgs[1].len, 2);
}

TEST_F(I2cDevDeviceTest, WriteIsOneMessageWithTheCommandFirst) {
  auto dev = openDevice();
  const std::vector<uint8_t> data{0x02, 0x00, 0x7F};

  // The count is 2 although the data holds three bytes: the message is the command and two bytes,
  // and 0x7F must stay behind.
  EXPECT_EQ(dev->I2CWriteBlock(0x3E, 2, data, 0xAA), 0);

  ASSERT_EQ(kernel.transfers.size(), 1u);
  const Transfer& t = kernel.transfers[0];
  EXPECT_EQ(t.request, static_cast<unsigned long>(I2C_RDWR));
  ASSERT_EQ(t.msgs.size(), 1u);
  EXPECT_EQ(t.msgs[0].addr, 0x55);
  EXPECT_EQ(t.msgs[0].flags, 0);
  EXPECT_THAT(t.msgs[0].written, ElementsAre(0x3E, 0x02, 0x00)) << "only `count` bytes";
}

// The device takes the address with the read/write bit in bit 0 and drops that bit: 0xAA is 170,
// half of it is 85, or 0x55. The cases 0x10 and 0xEE give 0x08 and 0x77, the two ends of the range
// that is accepted.
TEST_F(I2cDevDeviceTest, EightBitAddressesBecomeSevenBit) {
  struct Case {
    int16_t address;
    uint16_t sevenBit;
  };
  auto dev = openDevice();
  std::vector<uint8_t> buf(1);
  for (Case c : {Case{0xAA, 0x55}, Case{0x16, 0x0B}, Case{0x10, 0x08}, Case{0xEE, 0x77}}) {
    SCOPED_TRACE(c.address);
    // Forgets the previous address, so that the two transfers counted below are this one's read
    // and write.
    kernel.transfers.clear();
    EXPECT_EQ(dev->I2CReadBlock_(0x00, 1, buf, c.address), 0);
    EXPECT_EQ(dev->I2CWriteBlock(0x00, 1, buf, c.address), 0);
    ASSERT_EQ(kernel.transfers.size(), 2u);
    for (const Transfer& t : kernel.transfers)
      for (const Msg& m : t.msgs) EXPECT_EQ(m.addr, c.sevenBit);
  }
}

TEST_F(I2cDevDeviceTest, RefusesWhatTheBusCannotCarryWithoutTouchingIt) {
  auto dev = openDevice();
  // Long enough for the longest request below, so a refusal comes from the message limit and not
  // from a short buffer.
  std::vector<uint8_t> buf(I2cDevDevice::kMaxMessageBytes + 1, 0xEE);
  int16_t count = 2;
  EXPECT_EQ(dev->I2CReadBlock_(0x00, host::byRef(count), buf, 0xAB), host::status::kBadParameter)
      << "an odd address";
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dev->I2CWriteBlock(0x00, 1, buf, 0x17), host::status::kBadParameter);

  const auto longest = static_cast<int16_t>(I2cDevDevice::kMaxMessageBytes);
  EXPECT_EQ(dev->I2CReadBlock_(0x00, static_cast<int16_t>(longest + 1), buf, 0xAA),
            host::status::kBadParameter);
  EXPECT_EQ(dev->I2CWriteBlock(0x00, longest, buf, 0xAA), host::status::kBadParameter)
      << "the command byte makes it one too many";
  // Has to come before the two accepted calls below, which do reach the bus.
  EXPECT_TRUE(kernel.transfers.empty());

  // A read sends its command in a message of its own, so its data may use the whole limit. A write
  // shares one message with the command and has to stay one byte shorter.
  EXPECT_EQ(dev->I2CReadBlock_(0x00, longest, buf, 0xAA), 0);
  EXPECT_EQ(dev->I2CWriteBlock(0x00, static_cast<int16_t>(longest - 1), buf, 0xAA), 0);
}

TEST_F(I2cDevDeviceTest, ReservedAddressesNeverReachTheBus) {
  auto dev = openDevice();
  std::vector<uint8_t> buf(2, 0xEE);
  // 7-bit 0x00 (general call), 0x01, 0x07, 0x78, 0x7F.
  for (int16_t address : {0x00, 0x02, 0x0E, 0xF0, 0xFE}) {
    SCOPED_TRACE(address);
    int16_t count = 2;
    EXPECT_EQ(dev->I2CReadBlock_(0x00, host::byRef(count), buf, address),
              host::status::kBadParameter);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dev->I2CWriteBlock(0x00, 1, buf, address), host::status::kBadParameter);
  }
  EXPECT_TRUE(kernel.transfers.empty());
}

TEST_F(I2cDevDeviceTest, ATransferASignalInterruptsIsSentAgain) {
  kernel.openInterruptions = 2;
  auto dev = openDevice();
  ASSERT_TRUE(dev);
  // The read uses up the first three answers, two interruptions and a success, and the write the
  // other two. Transfer 4, the last of the five, is thus the write's second attempt.
  kernel.script = {{-EINTR, {}}, {-EINTR, {}}, {-1, {0x34, 0x12}}, {-EINTR, {}}, {-1, {}}};
  std::vector<uint8_t> buf(2, 0xEE);
  int16_t count = 2;
  EXPECT_EQ(dev->I2CReadBlock_(0x0A, host::byRef(count), buf, 0xAA), 0);
  EXPECT_EQ(count, 2);
  EXPECT_THAT(buf, ElementsAre(0x34, 0x12));
  EXPECT_EQ(dev->I2CWriteBlock(0x0A, 2, buf, 0xAA), 0);
  ASSERT_EQ(kernel.transfers.size(), 5u);
  EXPECT_THAT(kernel.transfers[4].msgs[0].written, ElementsAre(0x0A, 0x34, 0x12))
      << "the same transfer again";
}

TEST_F(I2cDevDeviceTest, ZeroCountReadOnlyWritesTheCommand) {
  auto dev = openDevice();
  std::vector<uint8_t> buf(1, 0xEE);
  // With nothing to read, the device leaves the second message out altogether and does not send
  // one of length zero.
  int16_t count = 0;
  EXPECT_EQ(dev->I2CReadBlock_(0x08, host::byRef(count), buf, 0x16), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(kernel.transfers.size(), 1u);
  ASSERT_EQ(kernel.transfers[0].msgs.size(), 1u);
  EXPECT_EQ(kernel.transfers[0].msgs[0].flags, 0);
  EXPECT_THAT(kernel.transfers[0].msgs[0].written, ElementsAre(0x08));
  EXPECT_THAT(buf, ElementsAre(0xEE));
}

TEST_F(I2cDevDeviceTest, KernelErrorsBecomeHostStatuses) {
  struct Case {
    int result;
    int32_t status;
  };
  const Case cases[] = {
      {-ENXIO, host::status::kNoAcknowledge},  {-EREMOTEIO, host::status::kNoAcknowledge},
      {-ENODEV, host::status::kNoAcknowledge}, {-EBADF, host::status::kNoAcknowledge},
      {-ETIMEDOUT, host::status::kTimeout},    {-EAGAIN, I2cDevDevice::kBusLocked},
      {-EBUSY, I2cDevDevice::kBusLocked},      {-EIO, I2cDevDevice::kUnknownError},
      {-EINVAL, I2cDevDevice::kUnknownError},  {-EOPNOTSUPP, I2cDevDevice::kUnknownError},
      {0, I2cDevDevice::kUnknownError},  // no error, yet nothing transferred
  };
  auto dev = openDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The first answer is for the read and the second for the write. The read's answer carries
    // bytes along with its failure, so the untouched buffer below shows that they were held back.
    kernel.script = {{c.result, {0x11, 0x22}}, {c.result, {}}};
    std::vector<uint8_t> buf(2, 0xEE);
    int16_t count = 2;
    EXPECT_EQ(dev->I2CReadBlock_(0x0A, host::byRef(count), buf, 0xAA), c.status);
    EXPECT_EQ(count, 0);
    EXPECT_THAT(buf, ElementsAre(0xEE, 0xEE)) << "a failed read delivers nothing";
    EXPECT_EQ(dev->I2CWriteBlock(0x0A, 2, buf, 0xAA), c.status);
  }
  EXPECT_EQ(dev->CheckForError(), 0) << "errors are returned by the transfer, never pending";
}

TEST_F(I2cDevDeviceTest, ReadThatStopsAfterTheCommandDeliversNothing) {
  auto dev = openDevice();
  // One message of two went through: the command was sent but the read did not happen. The fake
  // still fills the read's buffer, and a positive result must not be taken for success.
  kernel.script.push_back({1, {0x11}});
  std::vector<uint8_t> buf(1, 0xEE);
  int16_t count = 1;
  EXPECT_EQ(dev->I2CReadBlock_(0x0A, host::byRef(count), buf, 0xAA), I2cDevDevice::kUnknownError);
  EXPECT_EQ(count, 0);
  EXPECT_THAT(buf, ElementsAre(0xEE));
}

TEST_F(I2cDevDeviceTest, OpenFailureGivesNothingAndWhatToDo) {
  struct Case {
    int openResult, functionsResult;
    unsigned long funcs;
    const char* error;  // the start of it
    const char* hint;
  };
  // The rows fail one stage later each time: the first two at open, the third when the adapter is
  // asked what it can do, the last because its answer lacks plain I2C.
  const Case cases[] = {
      {-ENOENT, 0, 0, "/dev/i2c-3: No such file or directory. ", "modprobe i2c-dev"},
      {-EACCES, 0, 0, "/dev/i2c-3: Permission denied. ", "usermod -aG i2c"},
      {5, -ENOTTY, 0, "/dev/i2c-3 is not an I2C adapter (Inappropriate ioctl for device). ",
       "/sys/class/i2c-dev/"},
      {5, 0, I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_BLOCK_DATA,
       "/dev/i2c-3 is an SMBus-only adapter", "plain I2C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Clears the previous case's records, above all the closed descriptors, before this case's
    // answers are set.
    kernel = {};
    kernel.openResult = c.openResult;
    kernel.functionsResult = c.functionsResult;
    kernel.funcs = c.funcs;
    std::string error;
    auto dev = I2cDevDevice::open("/dev/i2c-3", clock, std::make_unique<FakeSys>(kernel), &error);
    EXPECT_FALSE(dev);
    // Finding the text at position 0 makes this a prefix test; the hint after it is looked for
    // separately.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_NE(error.find(c.hint), std::string::npos) << error;
    // A refusal after the node was opened has to give the descriptor back, while a failed open has
    // none to close.
    if (c.openResult >= 0)
      EXPECT_THAT(kernel.closed, ElementsAre(c.openResult)) << "the node is closed again";
    else
      EXPECT_TRUE(kernel.closed.empty()) << "nothing was opened";
  }

  kernel.openResult = -EACCES;
  EXPECT_FALSE(I2cDevDevice::open("/dev/i2c-0", clock, std::make_unique<FakeSys>(kernel), nullptr))
      << "the reason is optional";
}

TEST_F(I2cDevDeviceTest, OpensReadWriteAndClosesOnDestruction) {
  kernel.openResult = 9;
  auto dev = openDevice("/dev/i2c-7");
  EXPECT_EQ(kernel.openedPath, "/dev/i2c-7");
  // The mask keeps the access mode alone, so the test does not depend on other flags the device
  // may pass.
  EXPECT_EQ(kernel.openFlags & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(kernel.closed.empty());
  dev.reset();
  EXPECT_THAT(kernel.closed, ElementsAre(9));
}

TEST_F(I2cDevDeviceTest, DelaySleepsOnTheClockAndPowerTouchesNoBus) {
  auto dev = openDevice();
  // The clock is virtual, so the delay can be checked to the exact millisecond.
  const int64_t start = clock.monotonicMs();
  dev->Delay(250);
  EXPECT_EQ(clock.monotonicMs() - start, 250);
  dev->I2CPower(1);
  EXPECT_EQ(dev->lastPower(), 1);
  EXPECT_TRUE(kernel.transfers.empty());
}

// The real system calls, on nodes every machine has.
TEST(LinuxI2cSys, ReportsErrorsAsNegativeErrno) {
  VirtualClock clock;
  std::string error;
  // A null I2cSys makes the device use the real system calls.
  EXPECT_FALSE(I2cDevDevice::open("/nonexistent/i2c-0", clock, nullptr, &error));
  EXPECT_EQ(error.rfind("/nonexistent/i2c-0: No such file or directory. ", 0), 0u) << error;

  EXPECT_NE(error.find("modprobe i2c-dev"), std::string::npos) << error;

  fs::TempDir dir;
  const std::string file = dir.file("i2c-0");
  ASSERT_FALSE(fs::writeFileAtomic(file, "not an adapter\n"));
  // Both paths can be opened, so the failure comes from the adapter query. The expected text stops
  // at the bracket, before the system's own wording.
  for (const std::string& path : {std::string("/dev/null"), file}) {
    EXPECT_FALSE(I2cDevDevice::open(path, clock, nullptr, &error));
    EXPECT_EQ(error.rfind(path + " is not an I2C adapter (", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace kv::app
