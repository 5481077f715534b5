// The block routines against the simulated gauge, over a plain bus that makes each transfer once.
#include "gauge/block_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gauge/commands.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::gauge {
namespace {

class PlainBus : public BlockBus {
 public:
  PlainBus(host::HostDevice& d, Clock& c, Selection s) : device(d), clock(c), how(s) {}
  int32_t write(Step step, uint8_t command, std::span<const uint8_t> bytes) override {
    steps.push_back({step, true, command});
    return device.I2CWriteBlock(command, static_cast<int16_t>(bytes.size()), bytes, kNormalAddress);
  }
  int32_t read(Step step, uint8_t command, std::span<uint8_t> bytes, int16_t& delivered) override {
    steps.push_back({step, false, command});
    delivered = static_cast<int16_t>(bytes.size());
    return device.I2CReadBlock_(command, host::byRef(delivered), bytes, kNormalAddress);
  }
  int32_t probe() override {
    ++probes;
    std::array<uint8_t, 1> b{};
    return device.I2CReadBlock_(cmd::kControl, 1, b, kNormalAddress);
  }
  void wait(int32_t ms) override { clock.sleepMs(ms); }
  Selection selection() const override { return how; }

  // Each transfer with the step it was made for: a plug-in paces its transfers by their step.
  struct Made {
    Step step;
    bool write;
    uint8_t command;
    bool operator==(const Made&) const = default;
  };
  std::vector<Made> steps;
  host::HostDevice& device;
  Clock& clock;
  Selection how;
  int probes = 0;
};

class BlockIo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/kv550_1_10.encr");
    ASSERT_TRUE(r.ok) << r.error;
    // Subclass 0 is where a gauge that lost power has its selection: a block written there by
    // mistake must show.
    r.model.classes.push_back({"Spare", {{"Spare", 0, {{"Byte", 0, "U1", "7", "7"}}}}});
    gauge = sim::SimGauge::create(clock, r.model, {});
    ASSERT_TRUE(gauge);
    plain = std::make_unique<PlainBus>(*gauge, clock, Selection::kSubclassThenBlock);
  }
  std::array<uint8_t, kBlockSize> stored(int subclass, int block) {
    std::array<uint8_t, kBlockSize> b{};
    gauge->flash().readBlock(subclass, block, b.data());
    return b;
  }
  // The selecting writes in the gauge's log, up to its first commit or all of them.
  int selections(const std::vector<sim::Transaction>& log, bool untilCommit) {
    int n = 0;
    for (const auto& t : log) {
      if (untilCommit && t.write && t.command == cmd::kBlockChecksum) break;
      n += t.write && t.command == cmd::kDataFlashSubclass;
    }
    return n;
  }
  int commits() {
    int n = 0;
    for (const auto& t : gauge->takeLog()) n += t.write && t.command == cmd::kBlockChecksum;
    return n;
  }

  VirtualClock clock;
  std::unique_ptr<sim::SimGauge> gauge;
  std::unique_ptr<PlainBus> plain;
};

TEST_F(BlockIo, ReadChangeWriteReadBackInBothSelections) {
  for (Selection how : {Selection::kSubclassThenBlock, Selection::kControlThenPair}) {
    plain->how = how;
    DFBlock b(121, 1);
    ASSERT_TRUE(readBlock(*plain, b).ok());
    EXPECT_EQ(b.bytes, stored(121, 1));
    // The value differs between the rounds, so the second cannot pass on what the first left in
    // the flash.
    ASSERT_TRUE(b.set(4, DFType::I2, how == Selection::kControlThenPair ? "-3" : "777"));
    gauge->takeLog();
    ASSERT_TRUE(writeBlock(*plain, b).ok());
    EXPECT_FALSE(b.dirty);
    EXPECT_EQ(stored(121, 1), b.bytes);
    EXPECT_EQ(commits(), 1);
  }
}

// The read left the block selected and proved it; the check before the checksum proves it still
// is. Whatever selected another block meanwhile, the checksum goes to this one's bytes only.
TEST_F(BlockIo, ACommitRightAfterItsReadSelectsTheBlockOnlyWhenTheGaugeLostIt) {
  struct {
    const char* meanwhile;
    std::function<void(sim::SimGauge&)> between;
    int selectionsBeforeCommit;
  } cases[] = {
      {"nothing", [](sim::SimGauge&) {}, 0},
      {"a power loss", [](sim::SimGauge& g) { g.powerCycle(); }, 1},
      {"another block selected",
       [](sim::SimGauge& g) {
         const uint8_t other = 120;
         g.I2CWriteBlock(cmd::kDataFlashSubclass, 1, {&other, 1}, kNormalAddress);
       },
       1},
  };
  for (Selection how : {Selection::kSubclassThenBlock, Selection::kControlThenPair}) {
    for (const auto& c : cases) {
      SetUp();
      plain->how = how;
      DFBlock b(121, 1);
      ASSERT_TRUE(readBlock(*plain, b).ok());
      const auto other = stored(120, 0);
      ASSERT_TRUE(b.set(4, DFType::I2, "-7"));
      c.between(*gauge);
      gauge->takeLog();
      ASSERT_TRUE(writeBlock(*plain, b).ok()) << c.meanwhile;
      EXPECT_EQ(stored(121, 1), b.bytes) << c.meanwhile;
      EXPECT_EQ(stored(120, 0), other) << c.meanwhile;
      const auto log = gauge->takeLog();
      EXPECT_EQ(selections(log, true), c.selectionsBeforeCommit) << c.meanwhile;
      EXPECT_EQ(selections(log, false), c.selectionsBeforeCommit + 1)
          << c.meanwhile << ": the read-back selects the block to read the flash, not the bytes "
          << "staged";
    }
  }
  DFBlock fresh(121, 0);
  ASSERT_TRUE(fresh.set(0, DFType::I2, "5"));
  PlainBus other(*gauge, clock, Selection::kSubclassThenBlock);
  gauge->takeLog();
  ASSERT_TRUE(writeBlock(other, fresh).ok());
  EXPECT_EQ(selections(gauge->takeLog(), true), 1) << "a block never read here is selected";
}

// The plug-ins pace their transfers by step: the checksum's pause is for the commit alone.
TEST_F(BlockIo, OnlyTheChecksumIsMadeAtTheChecksumStep) {
  DFBlock b(121, 0);
  ASSERT_TRUE(readBlock(*plain, b).ok());
  ASSERT_TRUE(b.set(0, DFType::I2, "99"));
  plain->steps.clear();
  ASSERT_TRUE(writeBlock(*plain, b).ok());
  std::vector<PlainBus::Made> atChecksum;
  for (const auto& made : plain->steps)
    if (made.step == Step::kChecksum) atChecksum.push_back(made);
  EXPECT_EQ(atChecksum,
            (std::vector<PlainBus::Made>{{Step::kChecksum, true, cmd::kBlockChecksum}}));
}

TEST_F(BlockIo, ACommitThatDoesNotTakeIsCommittedAgain) {
  DFBlock b(121, 0);
  ASSERT_TRUE(readBlock(*plain, b).ok());
  b.set(0, DFType::I2, "1234");
  gauge->takeLog();
  // The dropped commits still get a good status, so the read-back is what finds them. With two
  // retries there are three commits in all, and the third one lands.
  gauge->dropCommits(2);
  EXPECT_TRUE(writeBlock(*plain, b).ok()) << "twice dropped, the third commit takes";
  EXPECT_EQ(commits(), 3);

  b.set(0, DFType::I2, "4321");
  // Now all three commits are lost, so the mismatch is returned and the block stays dirty.
  gauge->dropCommits(3);
  BlockStatus s = writeBlock(*plain, b);
  EXPECT_EQ(s.status, kMismatch);
  EXPECT_EQ(s.step, Step::kReadBack);
  EXPECT_TRUE(b.dirty);
  EXPECT_EQ(commits(), 3) << "two retries, then the failure";
}

TEST_F(BlockIo, ASealedGaugeNeverHoldsTheBlock) {
  DFBlock b(120, 0);
  ASSERT_TRUE(readBlock(*plain, b).ok());
  b.set(0, DFType::H2, "9999");
  gauge->setSealed(true);
  // The sealed gauge accepts the transfers without an error; the mismatch on reading back is the
  // sole sign that nothing was stored.
  EXPECT_EQ(writeBlock(*plain, b).status, kMismatch);
  EXPECT_NE(stored(120, 0), b.bytes);
}

TEST_F(BlockIo, FailuresNameTheirStep) {
  struct {
    uint8_t command;
    Step step;
  } cases[] = {{cmd::kDataFlashSubclass, Step::kSelectSubclass},
               {cmd::kDataFlashBlock, Step::kSelectBlock},
               {cmd::kBlockData, Step::kWriteData},
               {cmd::kBlockChecksum, Step::kChecksum}};
  for (auto& c : cases) {
    DFBlock b(121, 0);
    // The fault hits the first transfer with that command. For the subclass register this is the
    // selecting write, not the later read that confirms it.
    gauge->nackCommand(c.command, 1);
    BlockStatus s = commitBlock(*plain, b);
    EXPECT_EQ(s.status, host::status::kNoAcknowledge);
    EXPECT_EQ(s.step, c.step);
    gauge->clearFaults();
  }
  DFBlock b(121, 0);
  // The read has a good status but is one byte short, so it is the delivered count that must
  // reject it.
  gauge->shortReads(31);
  EXPECT_EQ(readBlock(*plain, b).status, kShortRead) << "31 bytes are no block";
  // Here 0 means that no bytes arrive, not that the fault is off.
  gauge->shortReads(0);
  BlockStatus s = readBlock(*plain, b);
  EXPECT_EQ(s.status, kShortRead);
  EXPECT_EQ(s.step, Step::kReadData);
}

// A power loss between the selection and the data makes the gauge forget the selection: the
// data read then gives another block's bytes with a good status.
TEST_F(BlockIo, APowerLossAtAnyMomentNeverPassesOffOrWritesAnotherBlock) {
  for (Selection how : {Selection::kSubclassThenBlock, Selection::kControlThenPair}) {
    // An undisturbed write takes ten transfers: two to select, the data, the confirmation, the
    // checksum, one probe and four to read back. Sixteen moments therefore cover the whole
    // sequence and a few beyond its end.
    for (int at = 0; at < 16; ++at) {
      // Each round needs a fresh gauge, because the previous one has changed the flash and may
      // have left a power loss armed.
      SetUp();
      plain->how = how;
      DFBlock b(121, 1);
      ASSERT_TRUE(readBlock(*plain, b).ok());
      auto expected = gauge->flash().image();
      ASSERT_TRUE(b.set(4, DFType::I2, "-5"));
      // The expected image differs from the original in block 1 of subclass 121 alone. Comparing
      // the whole flash also exposes bytes written to a wrong block, such as subclass 0.
      std::copy(b.bytes.begin(), b.bytes.end(),
                expected.begin() + gauge->flash().subclassAddress(121) + kBlockSize);

      gauge->armAfter(at, [](sim::SimGauge& g) { g.powerCycle(); });
      EXPECT_TRUE(writeBlock(*plain, b).ok()) << at;
      EXPECT_EQ(gauge->flash().image(), expected) << "power lost before transfer " << at;

      // Starts with an empty block, so matching bytes must have come from the gauge.
      DFBlock again(121, 1);
      gauge->armAfter(at, [](sim::SimGauge& g) { g.powerCycle(); });
      EXPECT_TRUE(readBlock(*plain, again).ok()) << at;
      EXPECT_EQ(again.bytes, b.bytes) << "power lost before transfer " << at;
    }
  }
}

TEST_F(BlockIo, AGaugeThatKeepsLosingTheSelectionIsNoRead) {
  DFBlock b(121, 1);
  // Each attempt takes four transfers: subclass, block, data, confirmation. Losses before
  // transfers 1, 5 and 9 thus strike between subclass and block in all three attempts, and the
  // gauge ends up in subclass 0 each time.
  gauge->armAfter(1, [](sim::SimGauge& g) { g.powerCycle(); });
  gauge->armAfter(5, [](sim::SimGauge& g) { g.powerCycle(); });
  gauge->armAfter(9, [](sim::SimGauge& g) { g.powerCycle(); });
  BlockStatus s = readBlock(*plain, b);
  EXPECT_EQ(s.status, kNotSelected);
  EXPECT_EQ(s.step, Step::kReadData);
  EXPECT_EQ(b.bytes, (std::array<uint8_t, kBlockSize>{})) << "the block is left as it was";
}

TEST_F(BlockIo, ProgrammingIsWaitedForWithinTheLimit) {
  DFBlock b(121, 0);
  // The gauge stays silent until clearFaults.
  gauge->nackAll(-1);
  WriteOptions o;
  o.firstWaitMs = 200;
  o.pollMs = 200;
  o.limitMs = 1000;
  const int64_t start = clock.monotonicMs();
  BlockStatus s = waitProgrammed(*plain, o);
  EXPECT_EQ(s.step, Step::kProgramming);
  EXPECT_EQ(s.status, host::status::kNoAcknowledge);
  EXPECT_EQ(clock.monotonicMs() - start, 1000);
  // Probes fall at 200, 400, 600, 800 and 1000 ms; the fifth finds the limit reached and gives up
  // without another pause.
  EXPECT_EQ(plain->probes, 5);
  gauge->clearFaults();
  EXPECT_TRUE(waitProgrammed(*plain).ok());
}

}  // namespace
}  // namespace kv::gauge
