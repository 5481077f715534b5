/*
 * Pins down a four-byte float format and the helpers that split and join words and longs. Encoding
 * is held to fixed hex texts, then undone again over a wide range, and unstorable values must come
 * back empty.
 */
#include "calibration/f4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calibration/byte_utils.h"

namespace kv::cal {
namespace {

TEST(F4, EncodesTheWorkedExamples) {
  // The first byte is the exponent plus 128 for a mantissa from 0.5 up to 1; the second byte's top
  // bit is the sign. So 1.0, being 0.5 times 2, starts with 81, and 0.99999999 rounds up to it.
  // Zero is stored as about 0.00001.
  struct {
    double value;
    const char* hex;
  } cases[] = {{0.0, "7027C5AC"},
               {1.0, "81000000"},
               {-1.0, "81800000"},
               {0.5, "80000000"},
               {0.9, "80666666"},
               {280.1, "890C0CCD"},
               {0.99999999, "81000000"},
               {0.50025012506253, "80001064"},
               {-0.49975012493753, "7FFFDF40"},
               {596821.41, "9411B557"}};
  for (auto& c : cases) EXPECT_EQ(DoubleToF4Hex(c.value).value_or("none"), c.hex) << c.value;
}

TEST(F4, DecodesAndRoundTrips) {
  EXPECT_FLOAT_EQ(static_cast<float>(F4ToDouble(0x89, 0x0C, 0x0C, 0xCD)), 280.1f);
  EXPECT_EQ(F4ToDouble(0x81, 0x80, 0, 0), -1.0);
  for (int k = -60; k <= 60; ++k) {
    const double v = (k % 2 ? -1 : 1) * 3.1 * std::pow(1.37, k);
    uint8_t b[4];
    ASSERT_TRUE(F4HexToBytes(DoubleToF4Hex(v).value(), b));
    double back = F4ToDouble(b[0], b[1], b[2], b[3]);
    // The tolerance is about 2 to the power -23, one unit of a 24-bit mantissa at its smallest,
    // 0.5.
    EXPECT_NEAR(back, v, std::fabs(v) * 1.2e-7) << v;
  }
}

TEST(F4, RefusesWhatItCannotStore) {
  EXPECT_FALSE(DoubleToF4Hex(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(DoubleToF4Hex(std::nan("")));
  EXPECT_FALSE(DoubleToF4Hex(1e60)) << "exponent past a byte";
  EXPECT_FALSE(DoubleToF4Hex(1e-60));
  // 127 plus 128 is 255, the largest exponent a byte holds.
  EXPECT_TRUE(DoubleToF4Hex(std::ldexp(0.75, 127)));
}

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
  // The low word must join as the bits 0xFFFE: added as a signed -2 it would give -65538.
  WordsToLong(h, l, back);
  EXPECT_EQ(back, -2);
}

}  // namespace
}  // namespace kv::cal
