// The data-flash and register routines against the simulated gauge.
#include "calibration/df_access.h"

#include <gtest/gtest.h>

#include "calibration/cal_test_support.h"
#include "gauge/block_io.h"

namespace kv::cal {
namespace {

// Adds a view of the gauge's log, so tests can tell which rows were committed, how often and in
// what order.
class DfAccess : public testing::GaugeModule {
 protected:
  // Follows the log: a write to 0x3E selects a subclass by its first byte, and a write to 0x60
  // commits whatever was selected last. A commit without a selection shows as -1. Taking the log
  // also serves to drop earlier entries before the call under test.
  std::vector<int> committedSubclasses() {
    std::vector<int> out;
    int selected = -1;
    for (const auto& t : gauge->takeLog()) {
      if (t.write && t.command == 0x3E && !t.bytes.empty()) selected = t.bytes[0];
      if (t.write && t.command == 0x60) out.push_back(selected);
    }
    return out;
  }
};

TEST_F(DfAccess, AShortWordReadIsNoAcknowledge) {
  int16_t w = 0;
  EXPECT_EQ(ReadWordCmd(m, 0x08, w), 0);
  gauge->shortReads(1);
  EXPECT_EQ(ReadWordCmd(m, 0x08, w), host::status::kNoAcknowledge);
}

TEST_F(DfAccess, ReadCalRowsFillsBothImages) {
  ASSERT_EQ(ReadCalRows(m), 0);
  uint8_t b[2];
  gauge->flash().read(104, 14, b, 2);
  EXPECT_EQ(m.CalRow1.bytes[14], b[0]);
  EXPECT_EQ(m.CalRow1.bytes[15], b[1]);
  // Rows hold the high byte first: -2000 is 0xF830, so byte 0 is 0xF8.
  EXPECT_EQ(m.CalRow2.bytes[0], 0xF8) << "Cal Current -2000 in the second row";

  auto before = m.CalRow1.bytes;
  // The single refusal hits the read of the first row, which must give 1 and leave the image as it
  // was.
  gauge->nackCommand(0x40, 1);
  EXPECT_EQ(ReadCalRows(m), 1);
  EXPECT_EQ(m.CalRow1.bytes, before) << "a failed first read changes nothing";
  // The flash now differs from the image, so a short read wrongly taken over would show 0x11
  // instead of 0xF8.
  ASSERT_TRUE(gauge->poke(105, 0, {0x11}));
  gauge->shortReads(31);
  EXPECT_EQ(ReadDFRow(m, m.CalRow2), gauge::kShortRead);
  EXPECT_EQ(m.CalRow2.bytes[0], 0xF8) << "31 bytes of 32 are no row";
}

TEST_F(DfAccess, WriteCalRowsWritesOneRowOrTwoByStyle) {
  struct {
    int style;
    std::vector<int> rows;
  } cases[] = {{2, {104}}, {6, {104}}, {0, {104, 105}}, {3, {104, 105}}};
  for (auto& c : cases) {
    // A new gauge and module for each style, so no dirty mark or flash content carries over.
    make(c.style);
    ASSERT_EQ(ReadCalRows(m), 0);
    // Both rows are made dirty, which leaves the style as the only reason for skipping the second.
    m.CalRow1.setBytes(30, std::array<uint8_t, 1>{0x5A});
    m.CalRow2.setBytes(30, std::array<uint8_t, 1>{0xA5});
    gauge->takeLog();
    EXPECT_EQ(WriteCalRows(m), 0) << c.style;
    EXPECT_EQ(committedSubclasses(), c.rows) << c.style;
    uint8_t b = 0;
    gauge->flash().read(104, 30, &b, 1);
    EXPECT_EQ(b, 0x5A);
  }
}

TEST_F(DfAccess, AWriteThatDoesNotTakeIsCommittedAgainThenFails) {
  ASSERT_EQ(ReadCalRows(m), 0);
  m.CalRow1.setBytes(31, std::array<uint8_t, 1>{0x33});
  // One lost commit makes the read-back differ; the retry then succeeds, hence 104 twice in the
  // log.
  gauge->dropCommits(1);
  gauge->takeLog();
  EXPECT_EQ(WriteCalRows(m), 0);
  EXPECT_EQ(committedSubclasses(), (std::vector<int>{104, 104}));
  EXPECT_FALSE(m.CalRow1.dirty);

  m.CalRow1.setBytes(31, std::array<uint8_t, 1>{0x34});
  gauge->dropCommits(3);
  EXPECT_EQ(WriteCalRows(m), gauge::kMismatch);
  gauge->setSealed(true);
  // The row must still be dirty after the failure above, or WriteCalRows would skip it and return
  // 0.
  EXPECT_EQ(WriteCalRows(m), gauge::kMismatch) << "a sealed gauge refuses the row";
}

TEST_F(DfAccess, OnlyChangedRowsAreWrittenAndAShortReadBackFails) {
  make(0);
  ASSERT_EQ(ReadCalRows(m), 0);
  gauge->takeLog();
  EXPECT_EQ(WriteCalRows(m), 0);
  EXPECT_TRUE(committedSubclasses().empty()) << "nothing changed";
  m.CalRow1.setBytes(31, std::array<uint8_t, 1>{0x44});
  // The write goes out, but its read-back delivers no bytes.
  gauge->shortReads(0);
  EXPECT_EQ(WriteCalRows(m), gauge::kShortRead) << "a row not read back is not proven";
}

TEST_F(DfAccess, CalibrationModeFlagByStyle) {
  for (int style : {6, 2}) {
    make(style, style == 2 ? "kv551_2_01.encr" : "kv550_1_10.encr");
    // A value the routine never returns, so the 0 checked below must have been written by it.
    int16_t flag = 5;
    EXPECT_EQ(ReadCalModeFlag(m, flag), 0);
    EXPECT_EQ(flag, 0);
    // After these three control words, sent in this order, the simulated gauge reports calibration
    // mode.
    for (int32_t w : {0x0013, 0x002D, 0x0081}) WriteWordCmd(m, 0x00, w);
    ReadCalModeFlag(m, flag);
    EXPECT_EQ(flag, 1) << style;
    gauge->nackAll();
    EXPECT_NE(ReadCalModeFlag(m, flag), 0) << "a gauge not asked is not out of calibration mode";
    // The flag was 1 before the failed read, so this shows that a failure clears it.
    EXPECT_EQ(flag, 0);
    gauge->clearFaults();
    gauge->shortReads(1);
    EXPECT_NE(ReadCalModeFlag(m, flag), 0) << style;
    gauge->clearFaults();
  }
}

TEST_F(DfAccess, ProbeReportsTheFirstFailure) {
  EXPECT_EQ(ProbeDevice(m), 0);
  // Only the second probing read uses 0x2C in style 6, so its failure must come through although
  // the first read succeeded.
  gauge->nackCommand(0x2C);
  EXPECT_EQ(ProbeDevice(m), host::status::kNoAcknowledge);
  gauge->clearFaults();
  // One byte still satisfies the control read; only the two-byte read falls short.
  gauge->shortReads(1);
  EXPECT_NE(ProbeDevice(m), 0) << "one byte of two is no answer";
  gauge->clearFaults();
  make(2, "kv551_2_01.encr");
  gauge->nackCommand(0x2C);
  EXPECT_EQ(ProbeDevice(m), 0) << "style 2 probes 0x1C";
  CalModule unbound;
  EXPECT_NE(ProbeDevice(unbound), 0);
}

TEST_F(DfAccess, DecodesTheDebugTableFromTheStylesPlacesOnly) {
  // 0xEE tells the types apart: 238 as an unsigned byte, 238 - 256 = -18 as a signed one.
  m.CalRow1.bytes.fill(0xEE);
  // The F4 bytes of 0.9, placed at the start of row 1 where style 6 keeps the gain.
  const uint8_t gain[4] = {0x80, 0x66, 0x66, 0x66};
  std::copy(gain, gain + 4, m.CalRow1.bytes.begin());
  DecodeCalDFTable(m);
  const auto& items = m.tables.CalDFTable.Items;
  EXPECT_EQ(items[0].Value, "0.900");
  EXPECT_EQ(items[9].Value, "238") << "the board offset is one unsigned byte";
  EXPECT_EQ(items[10].Value, "-18");
  m.CalStyle = 9;
  DecodeCalDFTable(m);
  for (int i = 0; i < m.tables.CalDFTable.ItemCount; ++i)
    EXPECT_EQ(items[size_t(i)].Value, "n/a") << "a style that places nothing shows nothing";
}

TEST_F(DfAccess, WaitsRunOnTheClockAndEndAtMidnight) {
  WaitSeconds(m, 1.5f);
  EXPECT_NEAR(clock.monotonicMs(), 1500, 20);
  // Half a second before midnight, so the 20 s wait must end early, well within the 1000 ms
  // allowed.
  clock.setTimeOfDay(86399.5);
  int64_t t0 = clock.monotonicMs();
  WaitSeconds(m, 20);
  EXPECT_LT(clock.monotonicMs() - t0, 1000);
  // One second up to midnight plus two after it makes 3.
  float start = 86399.0f;
  clock.setTimeOfDay(2.0);
  EXPECT_NEAR(ElapsedSeconds(m, start), 3.0f, 0.01f);
  t0 = clock.monotonicMs();
  Pause(m, 100);
  EXPECT_EQ(clock.monotonicMs() - t0, 100);
}

}  // namespace
}  // namespace kv::cal
