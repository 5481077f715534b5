#include "gauge/cal_style.h"

#include <gtest/gtest.h>

namespace kv::gauge {
namespace {

TEST(CalStyle, CommandVariantsAndSecondRow) {
  for (int code : {2, 3}) {
    EXPECT_EQ(calStyle(code).voltageCommand, 0x04) << code;
    EXPECT_EQ(calStyle(code).temperatureCommand, 0x02) << code;
    EXPECT_EQ(calStyle(code).currentSubcommand, 0x0010) << code;
  }
  for (int code : {0, 1, 4, 5, 6, 7}) EXPECT_EQ(calStyle(code).voltageCommand, 0x08) << code;
  EXPECT_EQ(calStyle(2).probeCommand, 0x1C);
  EXPECT_EQ(calStyle(3).probeCommand, 0x2C);
  for (int code = 0; code <= 6; ++code)
    EXPECT_EQ(calStyle(code).writesSecondRow(), code == 0 || code == 3) << code;
  for (int code : {1, 4, 5, 6}) EXPECT_TRUE(calStyle(code).calModeInFlagsWord) << code;
  EXPECT_FALSE(calStyle(2).calModeInFlagsWord);
}

TEST(CalStyle, OnlyStyleSixHasBoardOffsetAndVoltageScale) {
  for (int code = -1; code <= 7; ++code) {
    const CalStyle& s = calStyle(code);
    EXPECT_EQ(s.voltScalePos >= 0, code == 6) << code;
    EXPECT_EQ(s.boardOffsetPos >= 0, code == 6) << code;
  }
  EXPECT_EQ(calStyle(6).voltScalePos, 14);
  EXPECT_EQ(calStyle(4).tempOffsetPos, 3);
  EXPECT_FALSE(calStyle(4).hasCurrentSteps);
  EXPECT_TRUE(calStyle(4).rawCounterIsByte);
  EXPECT_EQ(calStyle(9).tempOffsetPos, -1) << "an unknown style has no fields";
}

TEST(CalStyle, OnlyTheTableRowsAreKnownStyles) {
  const auto rows = calStyles();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(findCalStyle(rows[i].code), &rows[i]);
    if (i > 0) {
      EXPECT_LT(rows[i - 1].code, rows[i].code) << "in the order of their codes";
    }
  }
  for (int code : {-1, 7, 9, 32767}) EXPECT_EQ(findCalStyle(code), nullptr) << code;
}

}  // namespace
}  // namespace kv::gauge
