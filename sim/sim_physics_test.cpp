// The laws: a correct calibration, computed the way the calibration steps compute it from
// what the gauge reports, makes the gauge report the truth.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/gauge_float.h"
#include "sim/sim_test_support.h"

namespace kv::sim {
namespace {

// Calibrates a simulated gauge that has known errors and checks that it then reports the true pack
// values. A test reads the raw block at 0x79, works out a constant, patches it into a copy of the
// 32-byte row at subclass 104 and writes the row back before reading again. Offset constants reach
// that row through timed subcommands instead. The last test covers the four-byte float format of
// the gains.
class Physics : public testing::Bench {
 protected:
  std::vector<uint8_t> row1() { return dfRead(104, 0); }
  void putRow1(const std::vector<uint8_t>& r) { dfWrite(104, 0, r); }
  std::vector<uint8_t> raw() { return read(0x79, 16); }
  int rawBatteryVoltage() {
    auto r = raw();
    return r[3] | r[4] << 8;
  }
  double rawTemperatureC() {
    auto r = raw();
    // Raw temperature is in 0.1 K: 2966 gives (2966 - 2732) / 10 = 23.4 °C.
    return ((r[5] | r[6] << 8) - 2732) / 10.0;
  }
  int rawCounter() {
    auto r = raw();
    return static_cast<int16_t>(r[1] | r[2] << 8);
  }
  int reportedCurrent() { return static_cast<int16_t>(control(0x0018)); }
};

TEST_F(Physics, VoltageScaleWorkedExample) {
  gauge->setTruth({4000, 25, 0});
  gauge->setErrors({3990.0 / 4000.0, 0, 1, 0, 0});
  auto r = row1();
  ASSERT_EQ(r[14] << 8 | r[15], 20451);
  ASSERT_EQ(rawBatteryVoltage(), 3990);
  // The scale grows by true over raw voltage: 20451 x 4000 / 3990 = 20502.26, so 20502, stored
  // high byte first.
  long scale = std::lround(std::nearbyint(20451.0 * 4000 / rawBatteryVoltage()));
  EXPECT_EQ(scale, 20502);
  r[14] = static_cast<uint8_t>(scale >> 8);
  r[15] = static_cast<uint8_t>(scale & 0xFF);
  putRow1(r);
  EXPECT_NEAR(word(0x08), 4000, 1);
  gauge->setTruth({3000, 25, 0});
  EXPECT_NEAR(word(0x08), 3000, 1) << "the scale is right across the range";
}

TEST_F(Physics, TemperatureOffsetReplacesThePreviousOne) {
  gauge->setTruth({3800, 25.0, 0});
  gauge->setErrors({1, -1.6, 1, 0, 0});
  auto r = row1();
  r[12] = 0xF0;  // a stale offset of -1.6 °C must not count
  putRow1(r);
  EXPECT_NEAR(rawTemperatureC(), 23.4, 1e-9);
  // The raw reading leaves out the stored offset, so the new one is computed from scratch in
  // tenths of a degree, 25.0 - 23.4 giving 16, and overwrites the old.
  int c = static_cast<int>(std::nearbyint((25.0 - rawTemperatureC()) * 10));
  EXPECT_EQ(c, 16);
  r[12] = static_cast<uint8_t>(c);
  putRow1(r);
  EXPECT_EQ(word(0x0C), 2982) << "25.0 °C";
}

TEST_F(Physics, CoulombCounterGainFromTwoRawReadings) {
  gauge->setErrors({1, 0, 1.04, 3.5, 1.25});
  // Offsets first, with no load, as the screen asks.
  sub(0x000A);
  // The full 3000 ms must pass before 0x000B, which would abandon a calibration still running.
  clock.sleepMs(3000);
  control(0x0000);
  sub(0x000B);
  sub(0x0009);
  clock.sleepMs(3000);
  control(0x0000);
  sub(0x000B);
  EXPECT_NEAR(reportedCurrent(), 0, 1) << "no load reads zero after the offsets";

  gauge->setTruth({3800, 25, -2000});
  auto r = row1();
  int ccOffset = static_cast<int16_t>(r[8] << 8 | r[9]);
  int board = r[10];
  double average = (rawCounter() + rawCounter()) / 2.0;
  // Stored offsets are in sixteenths of a count: 3.5 and 1.25 counts are held as 56 and 20, so 76
  // / 16 = 4.75 comes off the average. Discharge raises the counter, hence the positive 2000.
  double gain = 2000.0 / (average - (ccOffset + board) / 16.0);
  auto g = encodeGaugeFloat(gain), d = encodeGaugeFloat(gain * 1193046);
  ASSERT_TRUE(g && d);
  std::copy(g->begin(), g->end(), r.begin());
  std::copy(d->begin(), d->end(), r.begin() + 4);
  putRow1(r);
  EXPECT_NEAR(reportedCurrent(), -2000, 1);
  gauge->setTruth({3800, 25, 1500});
  EXPECT_NEAR(reportedCurrent(), 1500, 1) << "charge reads right with a discharge calibration";
}

TEST_F(Physics, PackCurrentWorkedExample) {
  // A chip whose counter reads 4000 at -2000 mA over a CC offset of 2 counts.
  gauge->setErrors({1, 0, 2000.0 / 3998.0 / 0.9612, 2, 0});
  sub(0x000A);
  clock.sleepMs(3000);
  control(0x0000);
  auto r = row1();
  ASSERT_EQ(static_cast<int16_t>(r[8] << 8 | r[9]), 32);
  gauge->setTruth({3800, 25, -2000});
  ASSERT_EQ(rawCounter(), 4000);
  // 32 / 16 = 2 counts come off, leaving 2000 / 3998 = 0.50025.
  double gain = 2000.0 / (4000 - (32 + r[10]) / 16.0);
  auto g = encodeGaugeFloat(gain);
  EXPECT_EQ(g, (std::array<uint8_t, 4>{0x80, 0x00, 0x10, 0x64}));
  EXPECT_EQ(encodeGaugeFloat(gain * 1193046), (std::array<uint8_t, 4>{0x94, 0x11, 0xB5, 0x57}));
  std::copy(g->begin(), g->end(), r.begin());
  putRow1(r);
  EXPECT_NEAR(reportedCurrent(), -2000, 1);
}

TEST_F(Physics, ABoardOffsetCalibrationUnderLoadIsWrong) {
  gauge->setTruth({3800, 25, -500});
  // 0x0009 takes whatever current flows as the offset, so it must run without load.
  sub(0x0009);
  clock.sleepMs(3000);
  control(0x0000);
  gauge->setTruth({3800, 25, 0});
  EXPECT_GT(std::abs(reportedCurrent()), 10) << "the load was taken for an offset";
}

TEST_F(Physics, NoiseIsSeededAndOffByDefault) {
  gauge->setTruth({3800, 25, -1000});
  std::vector<int> quiet;
  for (int i = 0; i < 5; ++i) quiet.push_back(rawCounter());
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), quiet[0]), 5);
  auto sample = [&] {
    // Setting the noise again restarts the generator from seed 7, which makes the two samples
    // equal.
    gauge->setNoise(2.0, 3.0, 7);
    std::vector<int> v;
    for (int i = 0; i < 20; ++i) v.push_back(rawCounter());
    return v;
  };
  auto a = sample();
  EXPECT_EQ(sample(), a);
  EXPECT_GT(*std::max_element(a.begin(), a.end()) - *std::min_element(a.begin(), a.end()), 0);
}

TEST(GaugeFloat, WorkedEncodings) {
  struct {
    double value;
    std::array<uint8_t, 4> bytes;
  } cases[] = {{1.0, {0x81, 0x00, 0x00, 0x00}},   {-1.0, {0x81, 0x80, 0x00, 0x00}},
               {0.5, {0x80, 0x00, 0x00, 0x00}},   {0.9, {0x80, 0x66, 0x66, 0x66}},
               {280.1, {0x89, 0x0C, 0x0C, 0xCD}}, {0.99999999, {0x81, 0x00, 0x00, 0x00}},
               {0.0, {0x70, 0x27, 0xC5, 0xAC}}};
  // The first byte is the exponent, 0x81 for 1 up to 2, and the top bit of the second is the sign.
  // 280.1 = 256 x 1.0941 therefore starts with 0x89, while 0.99999999 rounds up into the next
  // exponent and encodes as 1.0.
  for (auto& c : cases) {
    EXPECT_EQ(encodeGaugeFloat(c.value), c.bytes) << c.value;
    if (c.value != 0) {
      EXPECT_NEAR(decodeGaugeFloat(c.bytes.data()), c.value, 1e-6 * std::fabs(c.value));
    }
  }
  // Values the format cannot hold come back as an empty optional, so callers must test before
  // dereferencing.
  EXPECT_FALSE(encodeGaugeFloat(std::nan("")));
  EXPECT_FALSE(encodeGaugeFloat(1e300));
}

}  // namespace
}  // namespace kv::sim
