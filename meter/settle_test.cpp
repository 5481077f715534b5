// The settle rule over sequences of readings.
#include "meter/settle.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kv::meter {
namespace {

struct SettleCase {
  const char* name;
  std::vector<double> readings;
  int inARow;
  double spread;
  std::optional<double> value;
  int readingsTaken;
};

TEST(Settle, TheFirstRunWithinTheSpreadGivesItsMean) {
  // The drift row settles at its fifth reading: the last three span 9 after three readings, 5
  // after four and 2 after five, and 3799, 3800, 3801 average 3800. 1e300 * 1e300 overflows to
  // infinity, and infinity less infinity is NaN, which is within no spread.
  const SettleCase cases[] = {
      {"three alike at once", {3800, 3800, 3800}, 3, 2, 3800, 3},
      {"a drift before it settles", {3790, 3795, 3799, 3800, 3801}, 3, 2, 3800, 5},
      {"a spread exactly met", {10, 12, 11}, 3, 2, 11, 3},
      {"just beyond the spread", {10, 12.001, 11}, 3, 2, std::nullopt, 3},
      {"too few readings", {3800, 3800}, 3, 2, std::nullopt, 2},
      {"an outlier breaks a run", {5, 5, 9, 5, 5, 5}, 3, 1, 5, 6},
      {"noise that never settles", {1, 4, 1, 4, 1, 4}, 2, 2, std::nullopt, 6},
      {"one reading is enough when asked for one", {7}, 1, 0, 7, 1},
      {"no readings", {}, 3, 2, std::nullopt, 0},
      {"an overload never settles", {1e300 * 1e300, 1e300 * 1e300}, 2, 2, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    const auto s = settle(c.readings, c.inARow, c.spread);
    EXPECT_EQ(s.value.has_value(), c.value.has_value()) << c.name;
    // EXPECT carries on after a mismatch, so both are tested before either is dereferenced.
    if (s.value && c.value) {
      EXPECT_DOUBLE_EQ(*s.value, *c.value) << c.name;
    }
    EXPECT_EQ(s.readings, c.readingsTaken) << c.name;
  }
}

TEST(Settle, OnlyTheTailCountsForAReadingInProgress) {
  const std::vector<double> readings{1, 100, 3800, 3801, 3800};
  // The last three span 1. A fourth takes in the 100 and the span becomes 3701; a run of 0 is
  // refused outright.
  EXPECT_EQ(settledTail(readings, 3, 2), (3800 + 3801 + 3800) / 3.0);
  EXPECT_FALSE(settledTail(readings, 4, 2));
  EXPECT_FALSE(settledTail(readings, 0, 2));
}

}  // namespace
}  // namespace kv::meter
