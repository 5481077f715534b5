// The update by block against the update value by value, on the simulated gauge: the same
// flash, each block committed once, and the faults the value path survives survived here too.
#include "chemistry/core/block_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "chemistry/core/programming.h"
#include "chemistry/core/testing/core_bench.h"
#include "gauge/commands.h"
#include "sim/sim_gauge.h"

namespace kv::chem {
namespace {

// Keeps every SetProgress() value in the order it came, so that a test can check the whole
// sequence and not only where it ended.
struct ProgressLog : ChemProgress {
  void DoProgress(const std::string&, const std::string&) override {}
  void SetProgress(int16_t value) override { values.push_back(value); }
  void StopProgress() override {}
  std::vector<int> values;
};

// Commits the gauge took, per (subclass, block), from its transfer log.
std::map<std::pair<int, int>, int> commitsPerBlock(const std::vector<sim::Transaction>& log) {
  std::map<std::pair<int, int>, int> n;
  int subclass = -1, block = 0;
  for (const auto& t : log) {
    // A read selects nothing, and a write that failed was not taken, so neither may move the
    // selection or count as a commit.
    if (!t.write || t.status != 0) continue;
    // A new subclass starts at block 0, so a commit with no block command after the subclass is
    // counted under block 0. The comma keeps both assignments under the one condition.
    if (t.command == gauge::cmd::kDataFlashSubclass) subclass = t.bytes[0], block = 0;
    if (t.command == gauge::cmd::kDataFlashBlock) block = t.bytes[0];
    // The checksum is the write that makes the gauge program the block, so counting checksums
    // counts commits.
    if (t.command == gauge::cmd::kBlockChecksum) ++n[{subclass, block}];
  }
  return n;
}

int commits(const std::vector<sim::Transaction>& log) {
  int n = 0;
  for (auto& [block, count] : commitsPerBlock(log)) n += count;
  return n;
}

// Sets up the batched path by default. A test that wants the value-by-value path clears
// fastProgramming itself before it updates.
class ByBlock : public CoreBench {
 protected:
  void wire() override {
    m.progress = &progress;
    m.fastProgramming = true;
  }
  bool verified() { return !(gauge->controlStatus() & gauge::status::kVerifyFailed); }
  // Returned by value, so that an image taken earlier stays as it was while the gauge is written
  // or replaced.
  std::array<uint8_t, 1024> image() { return gauge->flash().image(); }

  ProgressLog progress;
};

// Every sample chemistry, the companions being read through the files that name them.
std::vector<std::string> sampleChemistries() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(sampleData() + "/Plugins/Chemistry")) {
    const std::string name = e.path().filename().string();
    // A companion is no update of its own, so a name with "_Rb2" in it is left out of the list.
    if (e.path().extension() == ".chem" && name.find("_Rb2") == std::string::npos)
      files.push_back(e.path().string());
  }
  // A directory is iterated in no particular order; sorting makes the runs and their failure
  // messages come in the same order each time.
  std::sort(files.begin(), files.end());
  return files;
}

// The whole flash, not only the tables: nothing else may move either. A chemistry without the
// split device's companion fails the same way on both paths, before any write.
TEST_F(ByBlock, LeavesTheFlashAsTheValueByValueUpdateDoes) {
  const auto files = sampleChemistries();
  // Without this an empty folder would let the loops below pass with nothing compared.
  ASSERT_GE(files.size(), 7u);
  int updated = 0;
  for (const SampleDevice* sample : {&kSingleRb, &kSplitRb}) {
    for (const std::string& file : files) {
      const std::string what = std::string(sample->key) + " " + file;
      make(*sample);
      const auto before = image();
      // Switched off for this run only: the make() further down sets up a fresh device, on which
      // the same file is updated by block.
      m.fastProgramming = false;
      const int32_t oneByOneResult = update(file);
      const auto oneByOne = image();
      const auto oneByOneTexts = texts();

      make(*sample);
      EXPECT_EQ(update(file), oneByOneResult) << what;
      EXPECT_EQ(image(), oneByOne) << what;
      EXPECT_EQ(texts(), oneByOneTexts) << what;
      if (oneByOneResult == 0) {
        ++updated;
        EXPECT_TRUE(verified()) << what;
        EXPECT_TRUE(oneByOneTexts.empty()) << what << ": a good update shows no box";
      } else {
        // A refused file must fail before the first write, so the flash has to equal the image
        // taken before the update.
        EXPECT_EQ(oneByOne, before) << what;
      }
    }
  }
  // With 7 files there are 14 runs over the two devices, and at least 13 of them must succeed.
  // This keeps the comparison above from passing on failures alone.
  EXPECT_GE(updated, 2 * static_cast<int>(files.size()) - 1) << "only 9101 lacks a companion";
}

// Value by value the gauge programs a block only once its checksum arrives: the block its read
// left selected takes the bytes, and the check of the selection before the checksum waits for
// nothing.
TEST_F(ByBlock, TheValuePathSelectsABlockOnlyToReadItAndPausesOnlyAfterTheChecksum) {
  m.fastProgramming = false;
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  const auto log = gauge->takeLog();
  int selections = 0, blockReads = 0, checksums = 0, unchecked = 0, paused = 0;
  // Starts at 1 because each checksum is compared with the transfer just before it.
  for (size_t i = 1; i < log.size(); ++i) {
    const sim::Transaction& t = log[i];
    selections += t.write && t.command == gauge::cmd::kDataFlashSubclass;
    blockReads += !t.write && t.command == gauge::cmd::kBlockData;
    if (!t.write || t.command != gauge::cmd::kBlockChecksum) continue;
    ++checksums;
    const sim::Transaction& check = log[i - 1];
    // The transfer before a checksum must be a read of the subclass command, which is how
    // askSelection() asks what is selected; a write or another command there counts as unchecked.
    unchecked += check.write || check.command != gauge::cmd::kDataFlashSubclass;
    // Equal times on the simulated clock mean that no pause ran between the check and the
    // checksum.
    paused += t.timeMs != check.timeMs;
  }
  // The two zero counts below would also hold if nothing had been committed, so a large number of
  // commits is required first.
  EXPECT_GT(checksums, 100);
  EXPECT_EQ(unchecked, 0) << "each checksum right after a check of the selection";
  EXPECT_EQ(paused, 0) << "checksums that waited after their check";
  EXPECT_EQ(selections, blockReads) << "a selection for each read and read-back, none to commit";
}

TEST_F(ByBlock, CommitsEachBlockOnceAndNothingWhenTheGaugeHoldsTheChemistry) {
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  const auto perBlock = commitsPerBlock(gauge->takeLog());
  EXPECT_EQ(perBlock.size(), 10u) << "the blocks the 550's tables lie in";
  for (auto& [block, n] : perBlock)
    EXPECT_EQ(n, 1) << "subclass " << block.first << " block " << block.second;

  // The same chemistry again: every block read already holds the bytes to be set, so none has
  // changed and none may be committed. The log of the first run was taken above and does not count
  // here.
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  EXPECT_EQ(commits(gauge->takeLog()), 0);
}

TEST_F(ByBlock, ProgressMovesWithEachBlockAndEndsAtOneHundred) {
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  const auto& v = progress.values;
  // Ten blocks give 10 steps for reading and 10 for writing; with the closing 100 that makes 21
  // values.
  ASSERT_EQ(v.size(), 2 * 10u + 1) << "each block read and written, then 100";
  for (size_t i = 1; i < v.size(); ++i) EXPECT_GT(v[i], v[i - 1]) << i;
  EXPECT_EQ(v.front(), 0);
  EXPECT_EQ(v.back(), 100);
}

// A fault somewhere in the update, struck at the n-th transfer of the fault-free run.
TEST_F(ByBlock, SurvivesWhatTheValuePathSurvivesAndSaysWhatItCannot) {
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  const auto log = gauge->takeLog();
  // Positions of the commits in the fault-free log. A fresh device given the same file repeats the
  // same transfers, so these positions tell where to strike: commitAt[3] is the fourth commit,
  // commitAt[5] + 1 the transfer after the sixth.
  std::vector<int> commitAt;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].write && log[i].command == gauge::cmd::kBlockChecksum)
      commitAt.push_back(static_cast<int>(i));
  ASSERT_EQ(commitAt.size(), 10u);
  struct Case {
    const char* name;
    int at;
    std::function<void(sim::SimGauge&)> fault;
    int32_t result;
    std::string message;  // the last box; empty: none
  } cases[] = {
      {"a commit that does not take", commitAt[3], [](sim::SimGauge& g) { g.dropCommits(1); }, 0,
       ""},
      {"a power loss while a block programs", commitAt[5] + 1,
       [](sim::SimGauge& g) { g.powerCycle(); }, 0, ""},
      {"a gauge that refuses every commit", commitAt[0],
       [](sim::SimGauge& g) { g.setSealed(true); }, kShownFailure,
       "The gauge did not store data flash subclass 120 block 0: it holds other bytes than were "
       "written, after 3 tries."},
      {"a read that never answers, before any write", commitAt[0] - 20,
       [](sim::SimGauge& g) { g.nackAll(); }, host::status::kNoAcknowledge,
       "Error selecting subclass ID 124"},
  };
  for (const Case& c : cases) {
    // A fresh device for each case: one that already held the chemistry would make fewer
    // transfers, and the fault would strike elsewhere or not at all.
    make(kSingleRb);
    // Discards boxes left from before, so that only those of this update are judged.
    texts();
    gauge->armAfter(c.at, c.fault);
    EXPECT_EQ(WriteChemistry(m, chem("1210"), ""), c.result) << c.name;
    const auto shown = texts();
    if (c.message.empty()) {
      // front() is evaluated only when the check fails, that is when there is a box to show.
      EXPECT_TRUE(shown.empty()) << c.name << ": " << shown.front();
      // The checks that follow talk to the gauge too and must not meet a leftover fault.
      gauge->clearFaults();
      EXPECT_EQ(WriteChemID(m, chem("1210")), 0) << c.name;
      EXPECT_EQ(VerifyChemChecksum(m, chem("1210")), 0) << c.name;
      EXPECT_TRUE(verified()) << c.name;
    } else {
      ASSERT_FALSE(shown.empty()) << c.name;
      EXPECT_EQ(shown.back(), c.message) << c.name;
      // Of the cases with a message, only the one struck at commitAt[0] - 20 comes before the
      // first commit; there the whole flash must be left alone.
      if (c.at < commitAt[0]) {
        EXPECT_EQ(commits(gauge->takeLog()), 0) << c.name;
      }
    }
  }
}

TEST_F(ByBlock, ReadsEveryBlockBeforeTheFirstCommit) {
  int readsLeft = 0;
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  bool committed = false;
  for (const auto& t : gauge->takeLog()) {
    // Stays true from the first checksum on, so the next line counts only the block reads that
    // come after it. Ten blocks committed once and read back once give 10; a block first read late
    // would make it more.
    committed = committed || (t.write && t.command == gauge::cmd::kBlockChecksum);
    if (committed && !t.write && t.command == gauge::cmd::kBlockData) ++readsLeft;
  }
  EXPECT_EQ(readsLeft, 10) << "after the first commit only the read-backs";
}

TEST_F(ByBlock, AStopRequestEndsItBetweenTwoBlocks) {
  host::BusLease lease(gauge.get(), &m);
  // The request has to come after the first commit and before the last, which the two bounds on
  // the commit count below confirm: 1 to 9 of the 10 blocks.
  gauge->armAfter(60, [](sim::SimGauge& g) { g.requestStop(); });
  EXPECT_EQ(WriteChemistry(m, chem("1210"), ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "The update was stopped on request between two blocks: the gauge holds "
                         "part of the new chemistry. Program it again before using the gauge."});
  const int n = commits(gauge->takeLog());
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 10);
}

// Values given directly: over a block's end, overlapping, and ones that cannot be written.
TEST_F(ByBlock, PlacesEachValueInTheBlocksItLiesIn) {
  const std::vector<ValueWrite> values = {
      {121, 31, "4660", "I2"},  // 0x1234: byte 31 of block 0, byte 0 of block 1
      {121, 10, "100", "I2"},
      {121, 10, "200", "I2"},  // the later wins
  };
  ASSERT_EQ(WriteValuesByBlock(m, values), 0);
  uint8_t b[2] = {0, 0};
  gauge->flash().read(121, 31, b, 2);
  // The high byte is stored first: 0x12 at offset 31 and 0x34 at offset 32, which is byte 0 of the
  // next block.
  EXPECT_EQ(b[0] << 8 | b[1], 0x1234);
  EXPECT_EQ(word(121, 10), 200);
  // Three values but two commits: both writes at offset 10 and the first half of 4660 share block
  // 0, the other half lies in block 1.
  EXPECT_EQ(commitsPerBlock(gauge->takeLog()),
            (std::map<std::pair<int, int>, int>{{{121, 0}, 1}, {{121, 1}, 1}}));

  struct {
    ValueWrite value;
    const char* message;
  } refused[] = {{{121, 0, "12", "X9"}, "unknown data type"},
                 {{120, 0, "12G0", "H2"}, "Bad Hex Entry!"}};
  for (const auto& c : refused) {
    // The good value comes first in the list, so a batch that wrote as it went would leave 300 at
    // offset 10 instead of the 200 stored above.
    EXPECT_EQ(WriteValuesByBlock(m, std::vector<ValueWrite>{{121, 10, "300", "I2"}, c.value}),
              kShownFailure)
        << c.message;
    EXPECT_EQ(texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(commits(gauge->takeLog()), 0) << "the good value before it is not written either";
    EXPECT_EQ(word(121, 10), 200);
  }
}

}  // namespace
}  // namespace kv::chem
