/*
 * Checks how time, timers and posted events behave, mostly on a VirtualClock, where sleeps and
 * message processing move time by known amounts and tick times can be compared exactly. A typical
 * test arms a ClockTimer whose handler counts or records, drives the clock with runFor or
 * waitSeconds, and then compares. Handlers that change their own timer reach it through a pointer
 * filled in after construction, because the lambda is built before the timer exists.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

// The wait loop that the plug-ins write on the clock: until the time of day has moved on by
// `seconds`, or has gone back (midnight passed).
void waitSeconds(Clock& clock, float seconds) {
  // Near midnight the target may never be reached: from 86395 a wait of 20 aims at 86415, but the
  // time wraps to 0 at 86400, and only the comparison with `start` ends the loop.
  const float start = clock.secondsSinceMidnight();
  do {
    clock.doEvents();
  } while (clock.secondsSinceMidnight() < start + seconds && clock.secondsSinceMidnight() >= start);
}

TEST(VirtualClock, TimeOfDayWrapsAtMidnightAndTheDateMovesOn) {
  // The start is 86395 s, five seconds before midnight. The two sleeps add 6.5 s, so the time
  // passes 86400 and reads 1.5 on the first day of the next year.
  VirtualClock clock(23 * 3600 + 59 * 60 + 55, DateTime{2026, 12, 31});
  EXPECT_FLOAT_EQ(clock.secondsSinceMidnight(), 86395.f);
  clock.sleepMs(4000);
  EXPECT_FLOAT_EQ(clock.secondsSinceMidnight(), 86399.f);
  clock.sleepMs(2500);
  EXPECT_NEAR(clock.secondsSinceMidnight(), 1.5f, 0.01f);
  DateTime d = clock.now();
  EXPECT_EQ(d.year, 2027);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.second, 1);
  EXPECT_EQ(clock.monotonicMs(), 6500);
}

TEST(VirtualClock, AWaitAcrossMidnightEnds) {
  VirtualClock clock(86395);
  // Five seconds remain until midnight, so the wait ends just after 5000 ms; the upper bound
  // leaves room for the clock's step.
  waitSeconds(clock, 20);
  EXPECT_LT(clock.monotonicMs(), 6000) << "ends at midnight, not 20 s later";
  EXPECT_GE(clock.monotonicMs(), 5000);
}

TEST(VirtualClock, SetTimeOfDayKeepsMonotonicTime) {
  VirtualClock clock;
  clock.sleepMs(1234);
  // Timers run on the monotonic time, so moving the time of day must not disturb it.
  clock.setTimeOfDay(100);
  EXPECT_EQ(clock.monotonicMs(), 1234);
  EXPECT_FLOAT_EQ(clock.secondsSinceMidnight(), 100.f);
}

TEST(ClockTimer, SleepRunsNoEventsButAWaitDoes) {
  VirtualClock clock;
  int ticks = 0, posted = 0;
  ClockTimer timer(clock, [&] { ++ticks; });
  timer.setInterval(100);
  timer.setEnabled(true);
  clock.post([&] { ++posted; });

  // The sleep passes ten due times, 100 to 1000, and still runs neither the timer nor the posted
  // event.
  clock.sleepMs(1000);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(posted, 0);

  waitSeconds(clock, 0.05f);
  EXPECT_EQ(ticks, 1) << "ten missed intervals tick once, not ten times";
  EXPECT_EQ(posted, 1);

  // One more second holds ten more intervals, so the count goes from 1 to 11.
  waitSeconds(clock, 1.0f);
  EXPECT_EQ(ticks, 11);
}

TEST(ClockTimer, DisabledInsideItsTickStops) {
  VirtualClock clock;
  int ticks = 0;
  ClockTimer* self = nullptr;
  ClockTimer timer(clock, [&] {
    ++ticks;
    self->setEnabled(false);
  });
  self = &timer;
  timer.setInterval(2000);
  timer.setEnabled(true);
  // The run has room for five ticks, at 2000 to 10000; the first one disables the timer.
  clock.runFor(10000);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.enabled());
}

TEST(ClockTimer, ReenabledInsideItsTickCountsFromTheEnable) {
  VirtualClock clock;
  std::vector<int64_t> at;
  ClockTimer* self = nullptr;
  ClockTimer timer(clock, [&] {
    at.push_back(clock.monotonicMs());
    self->setEnabled(false);
    clock.sleepMs(500);
    self->setEnabled(true);
  });
  self = &timer;
  timer.setInterval(2000);
  timer.setEnabled(true);
  clock.runFor(5000);
  // The first tick sleeps from 2000 to 2500 and re-enables there, so the next is due at 2500 +
  // 2000 = 4500. That one re-enables at 5000, which puts a third at 7000, after the run.
  EXPECT_EQ(at, (std::vector<int64_t>{2000, 4500}));
}

TEST(ClockTimer, NeverReentersItsOwnTickButOthersRunInside) {
  VirtualClock clock;
  int depth = 0, maxDepth = 0, ticks = 0, otherTicks = 0;
  ClockTimer slow(clock, [&] {
    ++ticks;
    maxDepth = std::max(maxDepth, ++depth);
    waitSeconds(clock, 1.0f);  // ten of its own intervals
    --depth;
  });
  ClockTimer other(clock, [&] { ++otherTicks; });
  slow.setInterval(100);
  other.setInterval(100);
  slow.setEnabled(true);
  other.setEnabled(true);
  // The first slow tick starts at 100 and waits until about 1100, past the end of the run. Its own
  // due times in between must not nest, while the other timer keeps ticking inside the wait.
  clock.runFor(1000);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_GE(otherTicks, 9);
  EXPECT_LE(ticks, 2);
}

TEST(ClockTimer, MayBeDestroyedInsideItsTick) {
  VirtualClock clock;
  int ticks = 0;
  std::unique_ptr<ClockTimer> timer;
  timer = std::make_unique<ClockTimer>(clock, [&] {
    ++ticks;
    // This destroys the timer whose handler is still running, so the clock cannot rely on the
    // timer existing once the handler returns.
    timer.reset();
  });
  timer->setInterval(10);
  timer->setEnabled(true);
  clock.runFor(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(timer, nullptr);
}

TEST(ClockTimer, IntervalZeroNeverTicksAndIntervalChangeRestarts) {
  VirtualClock clock;
  std::vector<int64_t> at;
  ClockTimer timer(clock, [&] { at.push_back(clock.monotonicMs()); });
  timer.setEnabled(true);
  clock.runFor(1000);
  EXPECT_TRUE(at.empty());
  timer.setInterval(300);  // counts from t = 1000
  // The run ends at 1700, so ticks fall at 1300 and 1600 and the one due at 1900 stays out.
  clock.runFor(700);
  EXPECT_EQ(at, (std::vector<int64_t>{1300, 1600}));
}

TEST(Clock, AFailingTickIsReportedAndTheClockGoesOn) {
  VirtualClock clock;
  std::vector<std::string> reports;
  clock.setErrorReporter([&](const std::string& r) { reports.push_back(r); });
  int ticks = 0;
  ClockTimer timer(clock, [&] {
    ++ticks;
    throw std::runtime_error("boom");
  });
  timer.setInterval(100);
  timer.setEnabled(true);
  // Ticks fall at 100 and 200. The second shows that an exception neither stops the timer nor
  // escapes runFor.
  clock.runFor(250);
  EXPECT_EQ(ticks, 2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("boom"), std::string::npos);
}

TEST(Clock, EventsPostedWhileProcessingRunAtTheNextPass) {
  VirtualClock clock;
  std::vector<int> order;
  clock.post([&] {
    order.push_back(1);
    clock.post([&] { order.push_back(2); });
  });
  // An event posted by a running event waits for the next pass, so one that keeps posting itself
  // cannot hold a single doEvents call forever.
  clock.doEvents();
  EXPECT_EQ(order, std::vector<int>{1});
  clock.doEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RealClock, SleepAndTimeOfDayMove) {
  RealClock clock;
  int64_t t0 = clock.monotonicMs();
  clock.sleepMs(20);
  EXPECT_GE(clock.monotonicMs() - t0, 20);
  float s = clock.secondsSinceMidnight();
  EXPECT_GE(s, 0.f);
  EXPECT_LT(s, 86400.f);
  int ticks = 0;
  ClockTimer timer(clock, [&] { ++ticks; });
  timer.setInterval(5);
  timer.setEnabled(true);
  clock.runFor(40);
  // Real time depends on the machine's load, so one tick is enough here although eight intervals
  // fit into the run.
  EXPECT_GE(ticks, 1);
}

}  // namespace
}  // namespace kv
