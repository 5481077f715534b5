/*
 * Checks that a VirtualClockOnRealDate moves its time of day and monotonic time with the waits
 * while now() stays with the system's date.
 */
#include "platform/clock/wall_time.h"

#include <gtest/gtest.h>

#include <tuple>

namespace kv {
namespace {

// Tuples compare from the year down to the second, which orders two dates in time.
auto fields(const DateTime& d) {
  return std::make_tuple(d.year, d.month, d.day, d.hour, d.minute, d.second);
}

TEST(VirtualClockOnRealDate, WaitsAreVirtualTheDateAPersonReadsIsReal) {
  VirtualClockOnRealDate clock;
  const float timeOfDay = clock.secondsSinceMidnight();
  const DateTime before = localDateTime();
  // Whole days leave the time of day unchanged, so only the 1.234 s show there.
  clock.sleepMs(3 * 86400 * 1000LL + 1234);
  const DateTime shown = clock.now();
  const DateTime after = localDateTime();

  EXPECT_EQ(clock.monotonicMs(), 3 * 86400 * 1000LL + 1234);
  EXPECT_NEAR(clock.secondsSinceMidnight(), timeOfDay + 1.234f, 0.01f)
      << "the plug-ins' time of day moves with the waits";
  EXPECT_LE(fields(before), fields(shown));
  EXPECT_LE(fields(shown), fields(after)) << "not three days ahead";
}

}  // namespace
}  // namespace kv
