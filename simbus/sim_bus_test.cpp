#include "simbus/sim_bus.h"

#include <gtest/gtest.h>

#include "sim/sim_test_support.h"

namespace kv::app {
namespace {

using wire::Message;
using wire::Outcome;

Message w(uint8_t address, std::vector<uint8_t> bytes) {
  return {address, false, static_cast<uint16_t>(bytes.size()), bytes};
}
Message r(uint8_t address, uint16_t length) { return {address, true, length, {}}; }

class SimBusTest : public sim::testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    bus.emplace(*gauge);
  }
  wire::Reply run(std::vector<Message> messages) { return bus->transfer(messages); }
  std::vector<uint8_t> block(int subclass) {
    std::vector<uint8_t> b(32);
    gauge->flash().read(subclass, 0, b.data(), 32);
    return b;
  }
  std::optional<SimBus> bus;
};

// The voltage the gauge reports, little-endian as SMBus words are.
std::vector<uint8_t> voltageBytes(int mv) {
  return {static_cast<uint8_t>(mv & 0xFF), static_cast<uint8_t>(mv >> 8)};
}

TEST_F(SimBusTest, ACommandAndARepeatedStartReadTheCommandsRegisters) {
  auto reply = run({w(0x55, {0x08}), r(0x55, 2)});
  EXPECT_EQ(reply.outcome, Outcome::Ok);
  EXPECT_EQ(reply.done, 2);
  EXPECT_EQ(reply.bytes, voltageBytes(gauge->reportedVoltage()));
}

TEST_F(SimBusTest, ABareReadGoesOnFromWhereTheLastTransferLeftTheRegisterPointer) {
  // Subclass and block written, the pointer stands at the block's first byte.
  ASSERT_EQ(run({w(0x55, {0x3E, 104, 0})}).outcome, Outcome::Ok);
  EXPECT_EQ(run({r(0x55, 32)}).bytes, block(104));
  // A command alone, then its read in a transfer of its own, as i2cset and i2cget make it.
  ASSERT_EQ(run({w(0x55, {0x08})}).outcome, Outcome::Ok);
  EXPECT_EQ(run({r(0x55, 2)}).bytes, voltageBytes(gauge->reportedVoltage()));
}

TEST_F(SimBusTest, WritesReachTheGaugesRegisters) {
  EXPECT_EQ(run({w(0x55, {0x00, 0x01, 0x00})}).outcome, Outcome::Ok);  // device type
  EXPECT_EQ(run({w(0x55, {0x00}), r(0x55, 2)}).bytes, (std::vector<uint8_t>{0x50, 0x05}));
}

TEST_F(SimBusTest, TheAddressAloneIsAnsweredInTheModeItBelongsTo) {
  struct Case {
    uint8_t address;
    bool read;
    Outcome normal, rom;
  } cases[] = {{0x55, false, Outcome::Ok, Outcome::AddressNack},
               {0x55, true, Outcome::Ok, Outcome::AddressNack},
               {0x0B, false, Outcome::AddressNack, Outcome::Ok},
               {0x50, false, Outcome::AddressNack, Outcome::AddressNack}};
  for (const auto& c : cases)
    EXPECT_EQ(run({{c.address, c.read, 0, {}}}).outcome, c.normal) << int(c.address);
  sub(0x0414);
  sub(0x3672);
  sub(0x0F00);
  ASSERT_EQ(gauge->mode(), sim::Mode::Rom);
  for (const auto& c : cases)
    EXPECT_EQ(run({{c.address, c.read, 0, {}}}).outcome, c.rom) << int(c.address);
}

TEST_F(SimBusTest, FailuresSayWhereAndWhatAndGiveNoBytes) {
  struct Case {
    const char* name;
    std::function<void(sim::SimGauge&)> fault;
    std::vector<Message> messages;
    Outcome outcome;
    uint8_t done;
  } cases[] = {
      {"silent gauge",
       [](sim::SimGauge& g) { g.nackAll(); },
       {w(0x55, {0x08}), r(0x55, 2)},
       Outcome::AddressNack,
       0},
      {"refused command",
       [](sim::SimGauge& g) { g.nackCommand(0x08); },
       {w(0x55, {0x08}), r(0x55, 2)},
       Outcome::DataNack,
       0},
      {"short read",
       [](sim::SimGauge& g) { g.shortReads(1); },
       {w(0x55, {0x08}), r(0x55, 2)},
       Outcome::Fault,
       1},
      {"host error",
       [](sim::SimGauge& g) { g.queueHostError(8); },
       {w(0x55, {0x0C}), r(0x55, 2), w(0x55, {0x08}), r(0x55, 2)},
       Outcome::Fault,
       1},
      {"third message",
       [](sim::SimGauge& g) { g.nackCommand(0x0C); },
       {w(0x55, {0x08}), r(0x55, 2), w(0x55, {0x0C}), r(0x55, 2)},
       Outcome::DataNack,
       2},
      {"other address",
       [](sim::SimGauge&) {},
       {w(0x55, {0x08}), r(0x56, 2)},
       Outcome::AddressNack,
       1},
  };
  for (auto& c : cases) {
    gauge->clearFaults();
    c.fault(*gauge);
    auto reply = run(c.messages);
    EXPECT_EQ(reply.outcome, c.outcome) << c.name;
    EXPECT_EQ(reply.done, c.done) << c.name;
    EXPECT_TRUE(reply.bytes.empty()) << c.name;
  }
}

TEST_F(SimBusTest, EveryTransferIsCountedAndLoggedByTheGauge) {
  gauge->takeLog();
  const int64_t before = gauge->transferCount();
  run({{0x55, false, 0, {}}, w(0x55, {0x08}), r(0x55, 2)});
  EXPECT_EQ(gauge->transferCount() - before, 2);
  auto log = gauge->takeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].address, 0xAA);
  EXPECT_TRUE(log[0].bytes.empty());
  EXPECT_EQ(log[1].command, 0x08);
  EXPECT_FALSE(log[1].write);
}

}  // namespace
}  // namespace kv::app
