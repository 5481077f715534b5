#include "simbus/shim/smbus_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "simbus/shim/fake_daemon.h"

namespace kv::app::i2cshim {
namespace {

constexpr uint8_t kGauge = 0x55;

// Whole unions, zero apart from what a case sets, so that a stray write shows.
i2c_smbus_data none() {
  i2c_smbus_data d;
  std::memset(&d, 0, sizeof d);
  return d;
}
i2c_smbus_data byteOf(uint8_t b) {
  i2c_smbus_data d = none();
  d.byte = b;
  return d;
}
i2c_smbus_data wordOf(uint16_t w) {
  i2c_smbus_data d = none();
  d.word = w;
  return d;
}
i2c_smbus_data blockOf(std::vector<uint8_t> block) {
  i2c_smbus_data d = none();
  std::copy(block.begin(), block.end(), d.block);
  return d;
}

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

std::vector<uint8_t> lengthThen(uint8_t n, const std::vector<uint8_t>& bytes) {
  // Sized first: GCC 12 at -O3 takes an insert after a one-byte start for an overflow.
  std::vector<uint8_t> v(bytes.size() + 1, n);
  std::copy(bytes.begin(), bytes.end(), v.begin() + 1);
  return v;
}

struct SmbusCase {
  const char* name;
  uint8_t readWrite;
  uint32_t size;
  uint8_t command;
  bool withData;
  i2c_smbus_data before;
  const char* messages;
  std::vector<uint8_t> reply;  // what the reads delivered
  i2c_smbus_data after;
};
void PrintTo(const SmbusCase& c, std::ostream* os) { *os << c.name; }

class SmbusFramesTest : public ::testing::TestWithParam<SmbusCase> {};

TEST_P(SmbusFramesTest, FramesAsTheKernelAndTakesTheReplyBack) {
  const SmbusCase& c = GetParam();
  i2c_smbus_data data = c.before;
  const i2c_smbus_ioctl_data request{c.readWrite, c.command, c.size, c.withData ? &data : nullptr};
  const Frames frames = smbusFrames(kGauge, request);
  ASSERT_EQ(frames.error, 0);
  EXPECT_EQ(shown(frames.messages), c.messages);
  applySmbusReply(request, c.reply);
  if (c.withData) {
    EXPECT_EQ(std::memcmp(&data, &c.after, sizeof data), 0);
  }
}

constexpr uint8_t R = I2C_SMBUS_READ;
constexpr uint8_t W = I2C_SMBUS_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Kinds, SmbusFramesTest,
    ::testing::Values(
        SmbusCase{"QuickWrite", W, I2C_SMBUS_QUICK, 0, false, none(), "W55:", {}, none()},
        SmbusCase{"QuickRead", R, I2C_SMBUS_QUICK, 0, false, none(), "R55#0", {}, none()},
        SmbusCase{"ByteRead", R, I2C_SMBUS_BYTE, 0x3E, true, none(), "R55#1", {0x9C}, byteOf(0x9C)},
        SmbusCase{"ByteWrite", W, I2C_SMBUS_BYTE, 0x3E, false, none(), "W55:3e", {}, none()},
        SmbusCase{"ByteDataRead",
                  R,
                  I2C_SMBUS_BYTE_DATA,
                  0x0D,
                  true,
                  none(),
                  "W55:0d R55#1",
                  {0x42},
                  byteOf(0x42)},
        SmbusCase{"ByteDataWrite",
                  W,
                  I2C_SMBUS_BYTE_DATA,
                  0x0D,
                  true,
                  byteOf(0x42),
                  "W55:0d,42",
                  {},
                  byteOf(0x42)},
        SmbusCase{"WordRead",
                  R,
                  I2C_SMBUS_WORD_DATA,
                  0x08,
                  true,
                  none(),
                  "W55:08 R55#2",
                  {0x34, 0x12},
                  wordOf(0x1234)},
        SmbusCase{"WordWrite",
                  W,
                  I2C_SMBUS_WORD_DATA,
                  0x08,
                  true,
                  wordOf(0x1234),
                  "W55:08,34,12",
                  {},
                  wordOf(0x1234)},
        SmbusCase{"I2cBlockRead",
                  R,
                  I2C_SMBUS_I2C_BLOCK_DATA,
                  0x40,
                  true,
                  blockOf({3}),
                  "W55:40 R55#3",
                  {7, 8, 9},
                  blockOf({3, 7, 8, 9})},
        SmbusCase{"I2cBlockReadOfThirtyTwo", R, I2C_SMBUS_I2C_BLOCK_DATA, 0x40, true, blockOf({32}),
                  "W55:40 R55#32", counting(32), blockOf(lengthThen(32, counting(32)))},
        SmbusCase{"I2cBlockWrite",
                  W,
                  I2C_SMBUS_I2C_BLOCK_DATA,
                  0x40,
                  true,
                  blockOf({3, 7, 8, 9, 10}),
                  "W55:40,07,08,09",
                  {},
                  blockOf({3, 7, 8, 9, 10})},
        SmbusCase{"BrokenBlockReadAlwaysReadsThirtyTwo", R, I2C_SMBUS_I2C_BLOCK_BROKEN, 0x40, true,
                  blockOf({4}), "W55:40 R55#32", counting(32),
                  blockOf(lengthThen(32, counting(32)))},
        SmbusCase{"BrokenBlockWrite",
                  W,
                  I2C_SMBUS_I2C_BLOCK_BROKEN,
                  0x40,
                  true,
                  blockOf({2, 7, 8}),
                  "W55:40,07,08",
                  {},
                  blockOf({2, 7, 8})}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  uint8_t readWrite;
  uint32_t size;
  bool withData;
  uint8_t blockLength;
  int error;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SmbusRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(SmbusRefusalTest, RefusesBeforeTheBus) {
  const Refusal& c = GetParam();
  i2c_smbus_data data = blockOf({c.blockLength});
  const i2c_smbus_ioctl_data request{c.readWrite, 0x40, c.size, c.withData ? &data : nullptr};
  const Frames frames = smbusFrames(kGauge, request);
  EXPECT_EQ(frames.error, c.error);
  EXPECT_TRUE(frames.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SmbusRefusalTest,
    ::testing::Values(
        Refusal{"NeitherReadNorWrite", 2, I2C_SMBUS_BYTE_DATA, true, 1, EINVAL},
        Refusal{"QuickNeitherReadNorWrite", 2, I2C_SMBUS_QUICK, false, 0, EINVAL},
        Refusal{"UnknownKind", R, 9, true, 1, EINVAL},
        Refusal{"ByteReadWithoutData", R, I2C_SMBUS_BYTE, false, 0, EINVAL},
        Refusal{"ByteDataWriteWithoutData", W, I2C_SMBUS_BYTE_DATA, false, 0, EINVAL},
        Refusal{"WordReadWithoutData", R, I2C_SMBUS_WORD_DATA, false, 0, EINVAL},
        Refusal{"BlockReadWithoutData", R, I2C_SMBUS_I2C_BLOCK_DATA, false, 0, EINVAL},
        Refusal{"BrokenReadWithoutData", R, I2C_SMBUS_I2C_BLOCK_BROKEN, false, 0, EINVAL},
        Refusal{"BlockReadOfNothing", R, I2C_SMBUS_I2C_BLOCK_DATA, true, 0, EINVAL},
        Refusal{"BlockReadOverThirtyTwo", R, I2C_SMBUS_I2C_BLOCK_DATA, true, 33, EINVAL},
        Refusal{"BlockWriteOfNothing", W, I2C_SMBUS_I2C_BLOCK_DATA, true, 0, EINVAL},
        Refusal{"BlockWriteOverThirtyTwo", W, I2C_SMBUS_I2C_BLOCK_DATA, true, 33, EINVAL},
        Refusal{"BrokenWriteOverThirtyTwo", W, I2C_SMBUS_I2C_BLOCK_BROKEN, true, 33, EINVAL},
        Refusal{"ProcCall", W, I2C_SMBUS_PROC_CALL, true, 0, EOPNOTSUPP},
        Refusal{"BlockDataRead", R, I2C_SMBUS_BLOCK_DATA, true, 0, EOPNOTSUPP},
        Refusal{"BlockDataWrite", W, I2C_SMBUS_BLOCK_DATA, true, 2, EOPNOTSUPP},
        Refusal{"BlockProcCall", W, I2C_SMBUS_BLOCK_PROC_CALL, true, 2, EOPNOTSUPP}),
    [](const auto& info) { return std::string(info.param.name); });

// One I2C_RDWR message as a program fills it in.
i2c_msg msg(uint16_t addr, uint16_t flags, std::vector<uint8_t>& buffer) {
  return {addr, flags, static_cast<uint16_t>(buffer.size()), buffer.data()};
}

TEST(RdwrFramesTest, TheHostsRegisterReadIsOneTransfer) {
  std::vector<uint8_t> command{0x0D}, word{0xEE, 0xEE};
  i2c_msg msgs[] = {msg(kGauge, 0, command), msg(kGauge, I2C_M_RD, word)};
  const i2c_rdwr_ioctl_data request{msgs, 2};
  const Frames frames = rdwrFrames(request);
  ASSERT_EQ(frames.error, 0);
  EXPECT_EQ(shown(frames.messages), "W55:0d R55#2");
}

TEST(RdwrFramesTest, ReplyBytesFillTheReadsInOrderAndSpareTheWrites) {
  std::vector<uint8_t> first(2), command{0x0D}, second(3);
  i2c_msg msgs[] = {msg(0x0B, I2C_M_RD, first), msg(kGauge, 0, command),
                    msg(kGauge, I2C_M_RD, second)};
  const i2c_rdwr_ioctl_data request{msgs, 3};
  ASSERT_EQ(shown(rdwrFrames(request).messages), "R0b#2 W55:0d R55#3");
  applyRdwrReply(request, std::vector<uint8_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(first, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(command, (std::vector<uint8_t>{0x0D}));
  EXPECT_EQ(second, (std::vector<uint8_t>{3, 4, 5}));
}

TEST(RdwrFramesTest, TakesTheKernelsLimitsThemselves) {
  std::vector<uint8_t> big(8192);
  std::vector<i2c_msg> msgs(42, msg(kGauge, I2C_M_RD, big));
  const Frames frames = rdwrFrames({msgs.data(), 42});
  ASSERT_EQ(frames.error, 0);
  ASSERT_EQ(frames.messages.size(), 42u);
  EXPECT_EQ(frames.messages.back().length, 8192);
}

struct RdwrRefusal {
  const char* name;
  uint16_t addr;
  uint16_t flags;
  uint16_t length;
  bool buffer;
  uint32_t nmsgs;
  int error;
};
void PrintTo(const RdwrRefusal& c, std::ostream* os) { *os << c.name; }

class RdwrRefusalTest : public ::testing::TestWithParam<RdwrRefusal> {};

// The bad message comes last, after good ones, so that a check of the first alone shows.
TEST_P(RdwrRefusalTest, RefusesBeforeTheBus) {
  const RdwrRefusal& c = GetParam();
  std::vector<uint8_t> good{0x0D}, bytes(c.length);
  std::vector<i2c_msg> msgs(std::max<uint32_t>(c.nmsgs, 1), msg(kGauge, 0, good));
  msgs.back() = {c.addr, c.flags, c.length, c.buffer ? bytes.data() : nullptr};
  const Frames frames = rdwrFrames({msgs.data(), c.nmsgs});
  EXPECT_EQ(frames.error, c.error);
  EXPECT_TRUE(frames.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RdwrRefusalTest,
    ::testing::Values(
        RdwrRefusal{"NoMessages", kGauge, 0, 1, true, 0, EINVAL},
        RdwrRefusal{"OverFortyTwoMessages", kGauge, 0, 1, true, 43, EINVAL},
        RdwrRefusal{"MessageOver8192Bytes", kGauge, 0, 8193, true, 2, EINVAL},
        RdwrRefusal{"AddressOverSevenBits", 0x80, 0, 1, true, 2, EINVAL},
        RdwrRefusal{"TenBitAddress", 0x155, I2C_M_TEN, 1, true, 2, EOPNOTSUPP},
        RdwrRefusal{"ReceivedLength", kGauge, I2C_M_RD | I2C_M_RECV_LEN, 1, true, 2, EOPNOTSUPP},
        RdwrRefusal{"NoStart", kGauge, I2C_M_NOSTART, 1, true, 2, EOPNOTSUPP},
        RdwrRefusal{"ReversedDirection", kGauge, I2C_M_REV_DIR_ADDR, 1, true, 2, EOPNOTSUPP},
        RdwrRefusal{"IgnoredNack", kGauge, I2C_M_IGNORE_NAK, 1, true, 2, EOPNOTSUPP},
        RdwrRefusal{"NoReadAck", kGauge, I2C_M_RD | I2C_M_NO_RD_ACK, 1, true, 2, EOPNOTSUPP},
        RdwrRefusal{"ForcedStop", kGauge, I2C_M_STOP, 1, true, 2, EOPNOTSUPP},
        RdwrRefusal{"BytesWithoutBuffer", kGauge, 0, 1, false, 2, EFAULT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RdwrFramesTest, NoMessageArrayIsInvalid) { EXPECT_EQ(rdwrFrames({nullptr, 1}).error, EINVAL); }

TEST(PlainFramesTest, ReadAndWriteAreOneMessageCutTo8192Bytes) {
  EXPECT_EQ(shown({readFrame(kGauge, 2)}), "R55#2");
  EXPECT_EQ(shown({writeFrame(kGauge, std::vector<uint8_t>{1, 2, 3})}), "W55:01,02,03");
  EXPECT_EQ(readFrame(kGauge, 9000).length, 8192);
  const std::vector<uint8_t> long_ = counting(9000);
  const wire::Message cut = writeFrame(kGauge, long_);
  EXPECT_EQ(cut.length, 8192);
  EXPECT_EQ(cut.data, std::vector<uint8_t>(long_.begin(), long_.begin() + 8192));
}

TEST(ReplyErrnoTest, EachOutcomeIsTheKernelsErrno) {
  const std::pair<wire::Outcome, int> cases[] = {{wire::Outcome::Ok, 0},
                                                 {wire::Outcome::AddressNack, ENXIO},
                                                 {wire::Outcome::DataNack, EREMOTEIO},
                                                 {wire::Outcome::Fault, EIO},
                                                 {wire::Outcome::Refused, EINVAL}};
  for (auto [outcome, error] : cases)
    EXPECT_EQ(replyErrno(outcome), error) << static_cast<int>(outcome);
}

}  // namespace
}  // namespace kv::app::i2cshim
