/*
 * Tests the node without a daemon or a socket. Where a transfer is expected, the test loads the
 * bus with scripted answers, calls the node as a program would, then checks the returned value,
 * the caller's memory or the messages sent, written as text by `shown`. FakeTransport records a
 * transfer before it answers, so an empty `sent` proves that the node dealt with a request by
 * itself.
 */
#include "simbus/shim/i2c_node.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <deque>

#include "simbus/shim/fake_daemon.h"

namespace kv::app::i2cshim {
namespace {

// Stands in for the daemon's connection: keeps what was sent, answers from a script.
struct Bus {
  std::vector<std::string> sent;
  std::deque<Exchange> answers;
};

class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(Bus& bus) : bus_(bus) {}
  Exchange transact(const std::vector<wire::Message>& messages) override {
    bus_.sent.push_back(shown(messages));
    // With the script used up a transfer ends as ENODEV, so an unexpected extra one gives an error
    // instead of reading an empty deque.
    if (bus_.answers.empty()) return {ENODEV, {}};
    Exchange e = bus_.answers.front();
    bus_.answers.pop_front();
    return e;
  }

 private:
  Bus& bus_;
};

// The leading 0 is the exchange's own error; `ended` keeps it 0 too, so its failures come from the
// reply's outcome alone.
Exchange delivered(std::vector<uint8_t> bytes) { return {0, {wire::Outcome::Ok, 0, bytes}}; }
Exchange ended(wire::Outcome outcome) { return {0, {outcome, 0, {}}}; }

class I2cNodeTest : public ::testing::Test {
 protected:
  long wordRead(uint8_t command, i2c_smbus_data& data) {
    i2c_smbus_ioctl_data request{I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &data};
    return node.ioctl(I2C_SMBUS, reinterpret_cast<unsigned long>(&request));
  }

  // Declared before `node`, whose transport keeps a reference to it: members are built in order
  // and destroyed in reverse, so the bus outlives the node.
  Bus bus;
  I2cNode node{std::make_unique<FakeTransport>(bus)};
};

TEST_F(I2cNodeTest, TalksToTheLastSlaveAddressSetAndToZeroBefore) {
  bus.answers = {delivered({1, 0}), delivered({2, 0}), delivered({3, 0}), delivered({4, 0})};
  i2c_smbus_data data{};
  EXPECT_EQ(wordRead(0x08, data), 0);
  EXPECT_EQ(node.ioctl(I2C_SLAVE, 0x55), 0);
  EXPECT_EQ(wordRead(0x08, data), 0);
  EXPECT_EQ(node.ioctl(I2C_SLAVE_FORCE, 0x0B), 0);
  EXPECT_EQ(wordRead(0x08, data), 0);
  // 0x80 is one above the seven-bit range. The read after it still goes to 0x0b, so the refused
  // address did not replace the last good one.
  EXPECT_EQ(node.ioctl(I2C_SLAVE, 0x80), -EINVAL);
  EXPECT_EQ(wordRead(0x08, data), 0);
  EXPECT_EQ(bus.sent, (std::vector<std::string>{"W00:08 R00#2", "W55:08 R55#2", "W0b:08 R0b#2",
                                                "W0b:08 R0b#2"}));
}

struct Setting {
  const char* name;
  unsigned long request;
  unsigned long arg;
  long result;
};
// GoogleTest finds this function by its name and uses it to print a failing case.
void PrintTo(const Setting& c, std::ostream* os) { *os << c.name; }

class I2cNodeSettingTest : public I2cNodeTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(I2cNodeSettingTest, AnswersWithoutTheBus) {
  EXPECT_EQ(node.ioctl(GetParam().request, GetParam().arg), GetParam().result);
  EXPECT_TRUE(bus.sent.empty());
}

// An argument of 0 is a plain value for SevenBit and NoPec but a null pointer for
// FunctionsNowhere, RdwrNowhere and SmbusNowhere, hence 0 for the first two and -EFAULT for the
// others.
INSTANTIATE_TEST_SUITE_P(Requests, I2cNodeSettingTest,
                         ::testing::Values(Setting{"SevenBit", I2C_TENBIT, 0, 0},
                                           Setting{"TenBit", I2C_TENBIT, 1, -EOPNOTSUPP},
                                           Setting{"NoPec", I2C_PEC, 0, 0},
                                           Setting{"Pec", I2C_PEC, 1, -EOPNOTSUPP},
                                           Setting{"Retries", I2C_RETRIES, 3, 0},
                                           Setting{"Timeout", I2C_TIMEOUT, 10, 0},
                                           Setting{"FunctionsNowhere", I2C_FUNCS, 0, -EFAULT},
                                           Setting{"RdwrNowhere", I2C_RDWR, 0, -EFAULT},
                                           Setting{"SmbusNowhere", I2C_SMBUS, 0, -EFAULT},
                                           Setting{"NoTerminal", TIOCGWINSZ, 0, -ENOTTY}),
                         [](const auto& info) { return std::string(info.param.name); });

// i2cdetect probes with quick writes and byte reads, the host wants plain I2C; nothing the
// shim would refuse may be offered.
TEST_F(I2cNodeTest, OffersWhatItFramesAndNothingElse) {
  unsigned long funcs = 0;
  ASSERT_EQ(node.ioctl(I2C_FUNCS, reinterpret_cast<unsigned long>(&funcs)), 0);
  // Spelled out again and not taken from kFunctions, so a change to that constant has to be made
  // here too.
  const unsigned long offered = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                                I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
                                I2C_FUNC_SMBUS_I2C_BLOCK;
  EXPECT_EQ(funcs, offered);
}

TEST_F(I2cNodeTest, AFailedTransferIsItsErrnoAndLeavesTheDataAlone) {
  const std::pair<Exchange, long> cases[] = {{ended(wire::Outcome::AddressNack), -ENXIO},
                                             {ended(wire::Outcome::DataNack), -EREMOTEIO},
                                             {ended(wire::Outcome::Fault), -EIO},
                                             {ended(wire::Outcome::Refused), -EINVAL},
                                             {{ENODEV, {}}, -ENODEV}};
  for (const auto& [answer, result] : cases) {
    bus.answers = {answer};
    i2c_smbus_data data{};
    // A recognisable value put in first, so a failed read that touched the caller's data would
    // show.
    data.word = 0xBEEF;
    EXPECT_EQ(wordRead(0x08, data), result);
    EXPECT_EQ(data.word, 0xBEEF);
  }
}

TEST_F(I2cNodeTest, ARefusedRequestNeverReachesTheBus) {
  i2c_smbus_data data{};
  // Block data is not among the kinds the node offers, so framing refuses it; the I2C_RDWR request
  // below is refused for having no messages.
  i2c_smbus_ioctl_data request{I2C_SMBUS_READ, 0x08, I2C_SMBUS_BLOCK_DATA, &data};
  EXPECT_EQ(node.ioctl(I2C_SMBUS, reinterpret_cast<unsigned long>(&request)), -EOPNOTSUPP);
  i2c_rdwr_ioctl_data none{nullptr, 0};
  EXPECT_EQ(node.ioctl(I2C_RDWR, reinterpret_cast<unsigned long>(&none)), -EINVAL);
  EXPECT_TRUE(bus.sent.empty());
}

TEST_F(I2cNodeTest, RdwrReturnsItsMessageCountAndFillsTheReads) {
  bus.answers = {delivered({0x34, 0x12})};
  uint8_t command = 0x08, word[2] = {};
  // The write of the command and the read go out as one transfer, and the two delivered bytes
  // belong to the read alone.
  i2c_msg msgs[] = {{0x55, 0, 1, &command}, {0x55, I2C_M_RD, 2, word}};
  i2c_rdwr_ioctl_data request{msgs, 2};
  EXPECT_EQ(node.ioctl(I2C_RDWR, reinterpret_cast<unsigned long>(&request)), 2);
  EXPECT_EQ(bus.sent, std::vector<std::string>{"W55:08 R55#2"});
  EXPECT_EQ(word[0], 0x34);
  EXPECT_EQ(word[1], 0x12);
}

TEST_F(I2cNodeTest, ReadAndWriteMoveAtMost8192Bytes) {
  bus.answers = {delivered(std::vector<uint8_t>(8192, 0xA5)), ended(wire::Outcome::Ok)};
  ASSERT_EQ(node.ioctl(I2C_SLAVE, 0x55), 0);
  // Larger than the 8192 limit, so in[8192] is the first byte that has to stay zero.
  std::vector<uint8_t> in(9000, 0);
  EXPECT_EQ(node.read(in.data(), in.size()), 8192);
  EXPECT_EQ(in[8191], 0xA5);
  EXPECT_EQ(in[8192], 0) << "read past what the bus delivered";
  const std::vector<uint8_t> out(9000, 0x5A);
  EXPECT_EQ(node.write(out.data(), out.size()), 8192);
  ASSERT_EQ(bus.sent.size(), 2u);
  EXPECT_EQ(bus.sent[0], "R55#8192");
  EXPECT_EQ(bus.sent[1].substr(0, 7), "W55:5a,");
}

TEST_F(I2cNodeTest, AFailedReadLeavesTheBufferAlone) {
  bus.answers = {ended(wire::Outcome::DataNack)};
  // Non-zero at the start, so a first byte cleared on failure would be noticed.
  uint8_t in[2] = {7, 7};
  EXPECT_EQ(node.read(in, 2), -EREMOTEIO);
  EXPECT_EQ(in[0], 7);
}

}  // namespace
}  // namespace kv::app::i2cshim
