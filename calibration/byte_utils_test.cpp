/*
 * Checks that -1 splits like 65535, that a small word gets a zero high byte, and that joining
 * restores the sign.
 */
#include "calibration/byte_utils.h"

#include <gtest/gtest.h>

namespace kv::cal {
namespace {

TEST(ByteUtils, SplitAndJoin) {
  uint8_t hi = 0, lo = 0;
  WordToBytes(-1, hi, lo);
  EXPECT_EQ(hi, 0xFF);
  EXPECT_EQ(lo, 0xFF);
  WordToBytes(0x0081, hi, lo);
  EXPECT_EQ(hi, 0x00);
  EXPECT_EQ(lo, 0x81);
  int16_t w = 0;
  BytesToWord(0xFC, 0x18, w);
  EXPECT_EQ(w, -1000);
}

}  // namespace
}  // namespace kv::cal
