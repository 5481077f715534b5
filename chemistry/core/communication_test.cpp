#include "chemistry/core/communication.h"

#include <gtest/gtest.h>

#include "chemistry/core/df_value.h"
#include "chemistry/core/testing/core_bench.h"
#include "gauge/block_io.h"
#include "gauge/commands.h"
#include "sim/sim_gauge.h"

namespace kv::chem {
namespace {

// Stands in for the plug-in's reporter and keeps reports and log lines in the order they arrive,
// so a test can check counts as well as texts.
class Recorder : public ChemReporting {
 public:
  std::vector<int32_t> reports;
  std::vector<std::string> lines;
  void ReportCommError(int32_t code) override { reports.push_back(code); }
  void WriteUILog(const std::string& text) override { lines.push_back(text); }
};

class Comm : public CoreBench {
 protected:
  void wire() override { m.reporting = &rec; }
  Recorder rec;
};

TEST_F(Comm, AByteReadThatSucceedsOnItsThirdAttemptReportsNothing) {
  // Two refusals use up the first two of the three attempts; the three set further down use up all
  // of them.
  gauge->nackCommand(gauge::cmd::kControl, 2);
  int16_t v = -1;
  EXPECT_EQ(ReadI2CByte(m, gauge::cmd::kControl, v, gauge::kNormalAddress), 0);
  EXPECT_TRUE(rec.reports.empty());
  gauge->nackCommand(gauge::cmd::kControl, 3);
  EXPECT_EQ(ReadI2CByte(m, gauge::cmd::kControl, v, gauge::kNormalAddress),
            host::status::kNoAcknowledge);
  EXPECT_EQ(rec.reports, std::vector<int32_t>{772}) << "only the last attempt is reported";
}

TEST_F(Comm, WriteIntegerOfMinusOne) {
  gauge->takeLog();
  EXPECT_EQ(WriteI2CInteger(m, gauge::cmd::kDataFlashSubclass, -1, gauge::kNormalAddress), 0);
  auto log = gauge->takeLog();
  // An integer goes out as two one-byte transfers, low byte at command 62 and high byte at 63.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].command, gauge::cmd::kDataFlashSubclass);
  EXPECT_EQ(log[0].bytes, std::vector<uint8_t>{255});
  EXPECT_EQ(log[1].command, gauge::cmd::kDataFlashSubclass + 1);
  EXPECT_EQ(log[1].bytes, std::vector<uint8_t>{255});
  EXPECT_EQ(rec.lines.back(), "WriteI2CInteger : Command :62 MSB: 255 LSB: 255");
}

TEST_F(Comm, AFailedOneByteWriteReachesTheReporterTwice) {
  gauge->nackAll();
  EXPECT_EQ(WriteI2CByte(m, gauge::cmd::kDataFlashSubclass, 1, gauge::kNormalAddress),
            host::status::kNoAcknowledge);
  // The block writer reports the failure once and the byte writer on top of it reports it again.
  EXPECT_EQ(rec.reports, (std::vector<int32_t>{772, 772}));
}

TEST_F(Comm, WordsAreLowByteFirst) {
  EXPECT_EQ(
      WriteI2CWord(m, gauge::cmd::kControl, 0x00, gauge::sub::kDeviceType, gauge::kNormalAddress),
      0);
  uint8_t msb = 0, lsb = 0;
  EXPECT_EQ(ReadI2CWord(m, gauge::cmd::kControl, msb, lsb, gauge::kNormalAddress), 0);
  EXPECT_EQ(msb, 0x05);
  EXPECT_EQ(lsb, 0x50) << "device type 0x0550";
  // The log is decimal, so 0x50 shows as 80. The write's line carries only the high byte, hence
  // its Data:0.
  EXPECT_EQ(rec.lines.back(), "ReadI2CWord : Command:0 MSB 5 LSB 80");
  EXPECT_NE(std::find(rec.lines.begin(), rec.lines.end(), "Writing I2C Word : Command:0 Data:0"),
            rec.lines.end());
}

TEST_F(Comm, LogLinesListTheBuffersBytesButItsLast) {
  // One byte longer than the 32 read, because the log leaves out the buffer's last index.
  std::array<uint8_t, 33> row{};
  int16_t count = 32;
  ASSERT_EQ(WriteI2CByte(m, gauge::cmd::kDataFlashSubclass, 104, gauge::kNormalAddress), 0);
  ASSERT_EQ(ReadI2CByteArray(m, gauge::cmd::kBlockData, row, count, gauge::kNormalAddress), 0);
  // The byte writer's buffer has three bytes, the value and two zeros, of which the log shows two.
  EXPECT_EQ(rec.lines.front(), "Write I2C Byte Array :Command :62 Data :104  0  ");
  std::string expected = "Read I2C Byte Array : Command :64 Data :";
  for (int i = 0; i < 32; ++i) expected += std::to_string(row[static_cast<size_t>(i)]) + "  ";
  EXPECT_EQ(rec.lines.back(), expected);
}

TEST_F(Comm, AReadThatDeliversFewerBytesThanAskedFails) {
  using gauge::kNormalAddress;
  // The host reports success but delivers nothing, which must still count as a failure.
  gauge->shortReads(0);
  int16_t value = -1;
  EXPECT_EQ(ReadI2CByte(m, gauge::cmd::kControl, value, kNormalAddress), gauge::kShortRead);
  uint8_t msb = 0, lsb = 0;
  EXPECT_EQ(ReadI2CWord(m, gauge::cmd::kControl, msb, lsb, kNormalAddress), gauge::kShortRead);
  gauge->shortReads(31);
  std::array<uint8_t, 33> row{};
  int16_t count = 32;
  EXPECT_EQ(ReadI2CByteArray(m, gauge::cmd::kBlockData, row, count, kNormalAddress),
            gauge::kShortRead);
  EXPECT_EQ(count, 31) << "the count says what arrived";
  // One report for each call, not for each attempt. The word read stops after its first byte, so
  // it adds only one.
  EXPECT_EQ(rec.reports, (std::vector<int32_t>{772, 772, 772}));
}

TEST_F(Comm, AWordAtCommand255IsRefusedBeforeItWrapsToCommandZero) {
  gauge->takeLog();
  uint8_t msb = 0, lsb = 0;
  EXPECT_EQ(WriteI2CWord(m, 255, 0x00, gauge::sub::kDeviceType, gauge::kNormalAddress),
            kShownFailure);
  EXPECT_EQ(WriteI2CInteger(m, 255, gauge::sub::kRomModeEnter, gauge::kNormalAddress),
            kShownFailure);
  EXPECT_EQ(ReadI2CWord(m, 255, msb, lsb, gauge::kNormalAddress), kShownFailure);
  EXPECT_TRUE(gauge->takeLog().empty()) << "no transfer at all";
  std::vector<std::string> texts;
  for (auto& s : dialogs.takeShown()) texts.push_back(s.text);
  const std::string written =
      "Command 255 cannot take a 16-bit word: its second byte would go to command 0. Check the "
      "manufacturer-access command (MAC_ADDRESS). Nothing was written.";
  const std::string read =
      "Command 255 cannot give a 16-bit word: its second byte would come from command 0. Check "
      "the manufacturer-access command (MAC_ADDRESS). Nothing was read.";
  EXPECT_EQ(texts, (std::vector<std::string>{written, written, read}));
}

TEST_F(Comm, AProbeThatFindsNoAnswerIsNoReportedError) {
  // Exactly three refusals: a probe that retried would use them up in its first call and the loop
  // would fail.
  gauge->nackAll(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ProbeGauge(m, gauge::kNormalAddress), 772);
  EXPECT_EQ(ProbeGauge(m, gauge::kNormalAddress), 0);
  EXPECT_TRUE(rec.reports.empty()) << "three misses would have asked the question";
  EXPECT_EQ(rec.lines.back(), "Probe : Command :0 Status :0");
}

TEST_F(Comm, PauseDelaysThenWaitsAndAWaitEndsAtMidnight) {
  int64_t t0 = clock.monotonicMs();
  Pause(m, 0.5f);
  // Half a second of host delay plus half a second of waiting.
  EXPECT_GE(clock.monotonicMs() - t0, 1000);
  // One second before midnight, so the 30-second wait has to end after about one second.
  clock.setTimeOfDay(86399.0);
  t0 = clock.monotonicMs();
  WaitSeconds(m, 30);
  EXPECT_LT(clock.monotonicMs() - t0, 1500);
}

// At the polled pace the gauge's answers set the time: a settling pause ends when the gauge
// answers, a word needs no pause between its bytes, and a gauge that never answers costs the
// pause and no more.
TEST_F(Comm, AtThePolledPaceASettlingPauseLastsAsLongAsTheGaugeIsSilent) {
  struct {
    const char* gauge;
    int silentTransfers;  // -1: never answers
    int64_t elapsedMs;
  } cases[] = {{"answering", 0, 0}, {"silent for three probes", 3, 15}, {"silent", -1, 100}};
  for (const auto& c : cases) {
    gauge->clearFaults();
    if (c.silentTransfers != 0) gauge->nackAll(c.silentTransfers);
    const int64_t t0 = clock.monotonicMs();
    Settle(m, Pace::kPolled, 0.1f, gauge::kNormalAddress);
    EXPECT_EQ(clock.monotonicMs() - t0, c.elapsedMs) << c.gauge;
  }
  gauge->clearFaults();
  const int64_t t0 = clock.monotonicMs();
  uint8_t msb = 0, lsb = 0;
  ASSERT_EQ(ReadI2CWord(m, gauge::cmd::kControl, msb, lsb, gauge::kNormalAddress, Pace::kPolled),
            0);
  EXPECT_EQ(clock.monotonicMs(), t0) << "both bytes at once";
  Settle(m, Pace::kSettled, 0.1f, gauge::kNormalAddress);
  ASSERT_EQ(ReadI2CWord(m, gauge::cmd::kControl, msb, lsb, gauge::kNormalAddress), 0);
  EXPECT_GE(clock.monotonicMs() - t0, 300) << "the settled pace keeps its pauses, each twice";
  EXPECT_TRUE(rec.reports.empty()) << "a probe's miss is no reported error";
}

}  // namespace
}  // namespace kv::chem
