#include "calibration/byte_utils.h"

#include <gtest/gtest.h>

namespace kv::cal {
namespace {

TEST(ByteUtils, SplitAndJoin) {
  uint8_t hi = 0, lo = 0;
  WordToBytes(-1, hi, lo);
  EXPECT_EQ(hi, 0xFF);
  EXPECT_EQ(lo, 0xFF);
  int16_t w = 0;
  BytesToWord(0xFC, 0x18, w);
  EXPECT_EQ(w, -1000);
  const uint8_t buf[] = {0x00, 0x00, 0x50, 0x16};
  EXPECT_EQ(BytesToLong(buf, 0), 20502);
  int16_t h = 0, l = 0;
  SplitLong(-2, h, l);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(l, -2);
  int32_t back = 0;
  WordsToLong(h, l, back);
  EXPECT_EQ(back, -2);
}

}  // namespace
}  // namespace kv::cal
