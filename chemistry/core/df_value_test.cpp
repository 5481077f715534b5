#include "chemistry/core/df_value.h"

#include <gtest/gtest.h>

#include "chemistry/core/testing/core_bench.h"
#include "gauge/commands.h"
#include "sim/sim_gauge.h"

namespace kv::chem {
namespace {

class DfValue : public CoreBench {
 protected:
  uint8_t at(int subclass, int offset) {
    uint8_t b = 0;
    gauge->flash().read(subclass, offset, &b, 1);
    return b;
  }
  void poke(int subclass, int offset, std::vector<uint8_t> bytes) {
    gauge->poke(subclass, offset, bytes);
  }
  int32_t write(int subclass, int offset, std::string v, const char* type) {
    return ReadWriteDFValue(m, static_cast<int16_t>(subclass), static_cast<int16_t>(offset), v,
                            type, kWrite);
  }
  std::string read(int subclass, int offset, const char* type, int32_t* st = nullptr) {
    std::string v = "untouched";
    int32_t r = ReadWriteDFValue(m, static_cast<int16_t>(subclass), static_cast<int16_t>(offset), v,
                                 type, 0);
    if (st) *st = r;
    return v;
  }
};

// Out-of-range numbers clamp to the type's limit (300 as U1 gives 0xFF, -200 as I1 gives 0x80),
// and halves go to the even neighbour (2.5 to 2, 3.5 to 4). Text that is no finite number is
// stored as 0, so an infinity does not clamp. Short hex fills from the left: 12 as H2 becomes 0x12
// 0x00.
TEST_F(DfValue, WritesEveryTypeClampedAndRounded) {
  struct {
    const char *text, *type;
    int offset;
    std::vector<uint8_t> bytes;
  } cases[] = {{"300", "U1", 40, {0xFF}},
               {"-5", "U1", 40, {0x00}},
               {"-200", "I1", 40, {0x80}},
               {"12", "H2", 40, {0x12, 0x00}},
               {"2.5", "U1", 40, {0x02}},
               {"3.5", "U1", 40, {0x04}},
               {"x9", "I2", 40, {0x00, 0x00}},
               {"-1", "I2", 40, {0xFF, 0xFF}},
               {"40000", "I2", 40, {0x7F, 0xFF}},
               {"ab", "H1", 40, {0xAB}},
               {"70000", "U2", 40, {0xFF, 0xFF}},
               {"inf", "I2", 40, {0x00, 0x00}},
               {"Infinity", "I2", 40, {0x00, 0x00}},
               {"-inf", "I2", 40, {0x00, 0x00}},
               {"nan", "U1", 40, {0x00}},
               {"NaN", "I2", 40, {0x00, 0x00}}};
  for (auto& c : cases) {
    // No case expects 0x55, so a write that did nothing cannot pass, not even where the result is
    // 0x00.
    poke(121, 40, {0x55, 0x55});
    EXPECT_EQ(write(121, c.offset, c.text, c.type), 0) << c.text << " " << c.type;
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(at(121, c.offset + int(i)), c.bytes[i]) << c.text << " " << c.type << " byte " << i;
  }
  EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(DfValue, ReadsEveryTypeAsText) {
  poke(121, 33, {0xFE, 0x01, 0x02});
  EXPECT_EQ(read(121, 33, "I1"), "-2") << "offset 33 is block 1, position 1";
  EXPECT_EQ(read(121, 33, "U1"), "254");
  EXPECT_EQ(read(121, 33, "H1"), "FE");
  EXPECT_EQ(read(121, 34, "U2"), "258");
  EXPECT_EQ(read(121, 33, "H2"), "FE01");
  // 0xFC18 is 64536 unsigned, and 64536 - 65536 = -1000.
  poke(121, 50, {0xFC, 0x18});
  EXPECT_EQ(read(121, 50, "I2"), "-1000");
}

TEST_F(DfValue, AWordAtPositionThirtyOneSpansTwoBlocks) {
  gauge->takeLog();
  // Blocks are 32 bytes, so the high byte is the last of block 0 and the low byte the first of
  // block 1.
  EXPECT_EQ(write(121, 31, "4660", "I2"), 0);  // 0x1234
  EXPECT_EQ(at(121, 31), 0x12);
  EXPECT_EQ(at(121, 32), 0x34);
  int commits = 0, lastBlock = -1;
  for (const auto& t : gauge->takeLog()) {
    if (t.write && t.command == gauge::cmd::kBlockChecksum) ++commits;
    if (t.write && t.command == gauge::cmd::kDataFlashBlock) lastBlock = t.bytes[0];
  }
  EXPECT_EQ(commits, 2) << "each block with its own checksum";
  EXPECT_EQ(lastBlock, 0) << "the first block is selected at the end";
  EXPECT_EQ(read(121, 31, "I2"), "4660");
}

TEST_F(DfValue, BadEntriesSayWhyWriteNothingAndFail) {
  poke(121, 40, {0x55, 0x55});
  gauge->takeLog();
  EXPECT_EQ(write(121, 40, "1G", "H1"), kShownFailure);
  EXPECT_EQ(write(121, 40, "12G4", "H2"), kShownFailure);
  EXPECT_EQ(write(121, 40, "1", "Q9"), kShownFailure);
  std::vector<std::string> texts;
  for (auto& s : dialogs.takeShown()) texts.push_back(s.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Bad Hex Entry!", "Bad Hex Entry!", "unknown data type"}));
  EXPECT_EQ(at(121, 40), 0x55);
  // The byte check alone is not enough: committing the block with its old contents would leave
  // 0x55 in place too.
  for (const auto& t : gauge->takeLog())
    EXPECT_NE(t.command, gauge::cmd::kBlockChecksum) << "nothing committed";
  int32_t st = 0;
  // An unknown type empties the value and is reported, while an empty type leaves the value alone
  // and returns 100.
  EXPECT_EQ(read(121, 40, "Q9", &st), "");
  EXPECT_EQ(st, kShownFailure);
  EXPECT_EQ(read(121, 40, "", &st), "untouched");
  EXPECT_EQ(st, 100);
}

TEST_F(DfValue, FailedTransfersAreRetriedOnceThenReported) {
  gauge->nackCommand(gauge::cmd::kDataFlashSubclass, 1);
  EXPECT_EQ(write(121, 40, "7", "U1"), 0) << "one failure is retried";
  // Two refusals use up the first try and its retry, so none is left over to disturb the checksum
  // case below.
  gauge->nackCommand(gauge::cmd::kDataFlashSubclass, 2);
  EXPECT_EQ(write(121, 40, "7", "U1"), host::status::kNoAcknowledge);
  EXPECT_EQ(dialogs.takeShown().back().text, "Error selecting subclass ID 121");
  gauge->nackCommand(gauge::cmd::kBlockChecksum, 1);
  EXPECT_EQ(write(121, 40, "8", "U1"), host::status::kNoAcknowledge) << "a checksum is not retried";
  EXPECT_EQ(dialogs.takeShown().back().text, "Error Writing Checksum");
}

TEST_F(DfValue, ARowReadIsRetriedOnceThenReported) {
  gauge->nackCommand(gauge::cmd::kBlockData, 1);
  EXPECT_EQ(read(121, 0, "U1"), std::to_string(at(121, 0)));
  gauge->nackCommand(gauge::cmd::kBlockData, 2);
  int32_t st = 0;
  read(121, 0, "U1", &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge);
  EXPECT_EQ(dialogs.takeShown().back().text, "Error reading first block");
}

TEST_F(DfValue, AHostErrorThatNeverClearsIsTheFailure) {
  // More errors than the access will clear, so status 8 becomes its result. clearFaults then drops
  // what is left, so that the second access meets just one stale error.
  for (int i = 0; i < 150; ++i) gauge->queueHostError(8);
  std::string v;
  EXPECT_EQ(ReadWriteDFValue(m, 121, 0, v, "U1", 0), 8);
  gauge->clearFaults();
  gauge->queueHostError(8);
  EXPECT_EQ(ReadWriteDFValue(m, 121, 0, v, "U1", 0), 0) << "a stale error is cleared first";
}

TEST_F(DfValue, AWrittenBlockIsReadBackAndCommittedAgainUntilTheGaugeHoldsIt) {
  gauge->dropCommits(2);
  EXPECT_EQ(write(121, 40, "1234", "I2"), 0) << "the third commit takes";
  EXPECT_EQ(word(121, 40), 1234);
  EXPECT_TRUE(dialogs.takeShown().empty());

  // Three dropped commits use up every try. The flash still holds the 1234 of the first half, so
  // the failed write changed nothing.
  gauge->dropCommits(3);
  EXPECT_EQ(write(121, 40, "4321", "I2"), kShownFailure);
  const std::string notStored =
      "The gauge did not store data flash subclass 121 block 1: it holds other bytes than were "
      "written, after 3 tries.";
  EXPECT_EQ(dialogs.takeShown().back().text, notStored);
  EXPECT_EQ(word(121, 40), 1234);

  // With the faults cleared, only the seal can make the next write fail.
  gauge->clearFaults();
  gauge->setSealed(true);
  EXPECT_EQ(write(121, 40, "555", "I2"), kShownFailure) << "a sealed gauge keeps its flash";
  EXPECT_EQ(dialogs.takeShown().back().text, notStored);
}

// The gauge forgets the selection when the power goes: the block read next is another one's.
TEST_F(DfValue, APowerLossBetweenSelectionAndDataNeverWritesAnotherBlocksBytes) {
  // These bytes share block 1 (offsets 32 to 63) with the word at 40 and are written back with it,
  // so they would change if the block were built from another one's data.
  poke(121, 32, {0x11, 0x22, 0x33, 0x44});
  gauge->armAfter(2, [](sim::SimGauge& g) { g.powerCycle(); });  // before the data read
  EXPECT_EQ(write(121, 40, "1234", "I2"), 0);
  EXPECT_EQ(word(121, 40), 1234);
  EXPECT_EQ(word(121, 32), 0x1122) << "the rest of the block is kept";
  EXPECT_EQ(word(121, 34), 0x3344);
}

TEST_F(DfValue, ABlockTornByAPowerLossIsWrittenAgain) {
  sim::SimConfig slow;
  slow.flashWriteMs = 800;  // still programming when the next transfer comes
  make(kSingleRb, slow);
  poke(121, 40, {0x00, 0x07});
  gauge->takeLog();
  ASSERT_EQ(write(121, 40, "1234", "I2"), 0);
  // The same write again, with the power lost at the first transfer after its commit.
  auto log = gauge->takeLog();
  int afterCommit = 0;
  while (!(log[size_t(afterCommit)].write &&
           log[size_t(afterCommit)].command == gauge::cmd::kBlockChecksum))
    ++afterCommit;
  ++afterCommit;
  poke(121, 40, {0x00, 0x07});
  gauge->armAfter(afterCommit, [](sim::SimGauge& g) { g.powerCycle(); });
  EXPECT_EQ(write(121, 40, "1234", "I2"), 0);
  EXPECT_EQ(word(121, 40), 1234);
  uint8_t tail = 0;
  gauge->flash().read(121, 63, &tail, 1);
  EXPECT_NE(tail, 0xFF) << "no torn bytes left";
  EXPECT_TRUE(dialogs.takeShown().empty());
}

}  // namespace
}  // namespace kv::chem
