/*
 * Checks the float format against fixed hex words, by a round trip over many magnitudes, and at
 * the limits of the exponent.
 */
#include "gauge/f4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::gauge {
namespace {

TEST(F4, EncodesTheWorkedExamples) {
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
    // Odd k gives the negative values, so both signs are covered.
    const double v = (k % 2 ? -1 : 1) * 3.1 * std::pow(1.37, k);
    uint8_t b[4];
    ASSERT_TRUE(F4HexToBytes(DoubleToF4Hex(v).value(), b));
    double back = F4ToDouble(b[0], b[1], b[2], b[3]);
    // Rounding to 24 mantissa bits costs at most about 6e-8 of the value; the tolerance is twice
    // that.
    EXPECT_NEAR(back, v, std::fabs(v) * 1.2e-7) << v;
  }
}

TEST(F4, RefusesWhatItCannotStore) {
  EXPECT_FALSE(DoubleToF4Hex(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(DoubleToF4Hex(std::nan("")));
  EXPECT_FALSE(DoubleToF4Hex(1e60)) << "exponent past a byte";
  // The exponent would be -199, and -199 + 128 lies below 0.
  EXPECT_FALSE(DoubleToF4Hex(1e-60));
  // Exponent 127 gives 255, the highest a byte holds.
  EXPECT_TRUE(DoubleToF4Hex(std::ldexp(0.75, 127)));
}

}  // namespace
}  // namespace kv::gauge
