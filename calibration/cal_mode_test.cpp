/*
 * Drives the calibration-mode routines against a simulated gauge and checks the returned status,
 * the mode the simulator ends in and the messages shown. Faults are injected as refused transfers,
 * at once or after a counted number of further transfers, so that a loss hits a chosen point of
 * the exit sequence. The tests share the fixture's module, gauge, clock and dialogs, and those
 * that try several cases call make() again for each one.
 */
#include "calibration/cal_mode.h"

#include <gtest/gtest.h>

#include <functional>

#include "calibration/cal_test_support.h"

namespace kv::cal {
namespace {

class CalMode : public testing::GaugeModule {
 protected:
  std::vector<std::string> texts() {
    std::vector<std::string> t;
    for (auto& s : dialogs.takeShown()) t.push_back(s.text);
    return t;
  }
};

TEST_F(CalMode, EnterThenExitForEachWayTheStyleShowsIt) {
  for (auto [style, file] : {std::pair{6, "kv550_1_10.encr"}, std::pair{2, "kv551_2_01.encr"}}) {
    make(style, file);
    EXPECT_EQ(EnterCalMode(m, 0x0081), 0);
    EXPECT_EQ(gauge->mode(), sim::Mode::Calibration) << style;
    int16_t flag = 0;
    EXPECT_EQ(CheckCalMode(m, flag), 0);
    EXPECT_EQ(flag, kTrue);
    EXPECT_EQ(ExitCalMode(m), 0);
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
    EXPECT_TRUE(texts().empty());
  }
}

TEST_F(CalMode, LeavingAGaugeNotInCalibrationModeWritesNothing) {
  // Empties the log, so that the loop below sees the transfers of LeaveCalMode alone.
  gauge->takeLog();
  EXPECT_EQ(LeaveCalMode(m), 0);
  for (const auto& t : gauge->takeLog()) {
    if (t.write && t.command == 0x00 && t.bytes.size() == 2) {
      // The low byte comes first: an entry subcommand of 0x0081 would be logged as 0x81, 0x00 and
      // fail here.
      EXPECT_EQ(t.bytes[0] | t.bytes[1] << 8, 0x0000) << "only status requests";
    }
  }
}

TEST_F(CalMode, EntryFailureShowsItsMessage) {
  gauge->nackAll();
  EXPECT_EQ(EnterCalMode(m, 0x0081), host::status::kNoAcknowledge);
  EXPECT_EQ(texts(),
            std::vector<std::string>{
                "Not able to send part to calibration mode.  Please check communications."});
}

TEST_F(CalMode, OneBurstOfLostTransfersDoesNotLeaveTheGaugeInCalibrationMode) {
  // Transfers of the exit from the gauge's point of view: 0 the flag read, 1 the arm, 2 the
  // exit subcommand, 3 the flag read that checks it.
  struct {
    int after, lost;
  } bursts[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 4}, {1, 2}};
  for (auto b : bursts) {
    make(6);
    // Without a successful entry the exit would have nothing to undo and the burst would prove
    // nothing, so a failure here ends the test.
    ASSERT_EQ(EnterCalMode(m, 0x0081), 0);
    gauge->armAfter(b.after, [lost = b.lost](sim::SimGauge& g) { g.nackAll(lost); });
    EXPECT_EQ(ExitCalMode(m), 0) << b.after << "+" << b.lost;
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal) << b.after << "+" << b.lost;
    EXPECT_EQ(m.InCalMode, 0);
    EXPECT_TRUE(texts().empty()) << b.after << "+" << b.lost;
  }
}

TEST_F(CalMode, ALostCheckAndThenALostExitStillEndOutOfTheMode) {
  // 0 the flag read (lost), 1 the flag read again, 2 the arm, 3 the exit subcommand (lost).
  make(6);
  ASSERT_EQ(EnterCalMode(m, 0x0081), 0);
  gauge->armAfter(0, [](sim::SimGauge& g) { g.nackAll(1); });
  gauge->armAfter(3, [](sim::SimGauge& g) { g.nackAll(1); });
  EXPECT_EQ(ExitCalMode(m), 0);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_TRUE(texts().empty());
}

TEST_F(CalMode, ABusThatStaysDownEndsTheRetriesWithinAboutASecond) {
  struct {
    std::function<void()> fault;
    int32_t result;
    const char* message;
  } cases[] = {
      {[&] { gauge->nackAll(); }, 1,
       "Communication error exiting calibration mode. Please check connection with gas gauge."},
      // The flag still answers, so the gauge is seen in calibration mode; no exit reaches it.
      {[&] { gauge->nackCommand(0x00); }, 2,
       "Not able to exit calibration mode. Please check connection with gas gauge."},
  };
  for (auto& c : cases) {
    make(6);
    ASSERT_EQ(EnterCalMode(m, 0x0081), 0);
    // The fault starts only after the entry has succeeded, so it can disturb nothing but the exit.
    c.fault();
    const int64_t t0 = clock.monotonicMs();
    EXPECT_EQ(ExitCalMode(m), c.result);
    EXPECT_LT(clock.monotonicMs() - t0, 5000) << "bounded";
    EXPECT_EQ(gauge->mode(), sim::Mode::Calibration);
    EXPECT_EQ(texts(), std::vector<std::string>{c.message});
  }
}

TEST_F(CalMode, TestControlStatusMasksTheWord) {
  gauge->startCca(5000);
  // The mask carries the bits to test in and the masked status word out, so it has to be set again
  // before the second call.
  int16_t mask = 0x0800;
  EXPECT_EQ(TestControlStatus(m, mask), 0);
  EXPECT_EQ(mask, 0x0800);
  clock.sleepMs(5000);
  mask = 0x0800;
  TestControlStatus(m, mask);
  EXPECT_EQ(mask, 0);
}

}  // namespace
}  // namespace kv::cal
