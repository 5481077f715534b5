/*
 * Checks the decoding of single items against hand-made bytes, then both readers against the
 * simulated gauge of the fixture. item reaches into the same tables that the readers fill. The
 * failure checks take a good reading first, so that an empty value afterwards shows the old one
 * was cleared.
 */
#include "calibration/acquisition.h"

#include <gtest/gtest.h>

#include "calibration/cal_test_support.h"

namespace kv::cal {
namespace {

class Acquisition : public testing::GaugeModule {
 protected:
  ModItem& item(int b, int i) { return m.tables.ModBlocks[size_t(b)].Items[size_t(i)]; }
};

TEST_F(Acquisition, DecoderExamples) {
  // Bytes are given low first. For T2, 0x0A8C is 2700 tenths of a kelvin, and (2700 - 2732) / 10
  // is -3.2.
  struct {
    const char* type;
    uint8_t lo, hi;
    const char* value;
  } cases[] = {{"T2", 0xA6, 0x0B, "25.0"}, {"T2", 0xAC, 0x0A, "00.0"},  {"T2", 0x8C, 0x0A, "-03.2"},
               {"T2", 0xDF, 0x0A, "05.1"}, {"I2", 0x18, 0xFC, "-1000"}, {"U2", 0x10, 0x0E, "3600"},
               {"U1", 0xFF, 0x00, "255"}};
  for (auto& c : cases) {
    ModItem& it = item(0, 0);
    it.DataType = c.type;
    it.Offset = "0";
    uint8_t buf[256] = {c.lo, c.hi};
    DecodeModItem(m, 0, 0, buf);
    EXPECT_EQ(it.Value, c.value) << c.type << " " << int(c.lo) << " " << int(c.hi);
  }
  // Left by the U2 case, 0x0E10; the U1 case after it does not touch UValue.
  EXPECT_EQ(item(0, 0).UValue, 3600);
  ModItem& i2 = item(3, 0);
  uint8_t buf[256] = {0x18, 0xFC};
  DecodeModItem(m, 3, 0, buf);
  EXPECT_EQ(i2.RawLow, 0x18);
  EXPECT_EQ(i2.RawHigh, 0xFC);
  EXPECT_EQ(i2.RawWord, -1000);
}

TEST_F(Acquisition, AnUnknownTypeSaysSoAndEmptiesTheValue) {
  item(0, 0).DataType = "F4";
  uint8_t buf[256] = {};
  DecodeModItem(m, 0, 0, buf);
  EXPECT_EQ(item(0, 0).Value, "");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].text, "Unknown data type");
}

TEST_F(Acquisition, GaugeModeValuesFromTheSimulator) {
  gauge->setTruth({3712, 31.4, -1500});
  ASSERT_EQ(ReadGGModeData(m), 0);
  EXPECT_EQ(item(0, 0).Value, "3712");
  EXPECT_EQ(item(1, 0).Value, "31.4");
  EXPECT_EQ(item(2, 0).Value, "-1500");
  EXPECT_GE(clock.monotonicMs(), 100) << "the current's subcommand settles for 100 ms";

  gauge->nackCommand(0x0C, 1);
  EXPECT_NE(ReadGGModeData(m), 0);
  EXPECT_EQ(item(1, 0).Value, "") << "a failed read leaves no stale value";
  EXPECT_EQ(item(0, 0).Value, "3712") << "the other reads go on";
}

TEST_F(Acquisition, RawBlockDecodesOrEmptiesWhole) {
  gauge->setTruth({4000, 25, -2000});
  ASSERT_EQ(ReadRawCalData(m), 0);
  EXPECT_EQ(item(4, 1).Value, "4000");
  EXPECT_EQ(item(4, 1).UValue, 4000);
  EXPECT_EQ(item(4, 2).Value, "25.0");
  // 2000 / 0.9612 is 2080.7, which rounds to 2081; the count is positive although the true current
  // is negative.
  EXPECT_EQ(item(4, 0).RawWord, 2081) << "2000 mA over the chip's 0.9612 mA per count";

  gauge->nackCommand(121, 1);
  EXPECT_EQ(ReadRawCalData(m), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(item(4, i).Value, "");

  for (int delivered : {4, 15}) {
    // Lifting the limit and reading whole refills the values, so the empty one below comes from
    // this round's short read.
    gauge->shortReads(-1);
    ASSERT_EQ(ReadRawCalData(m), 0);
    gauge->shortReads(delivered);
    EXPECT_EQ(ReadRawCalData(m), 1) << delivered << " bytes of 16 are no reading";
    EXPECT_EQ(item(4, 1).Value, "");
  }
}

TEST_F(Acquisition, StyleFourReadsTheCounterAsOneByte) {
  make(4);
  gauge->setErrors({1, 0, 1, 255, 0});
  ASSERT_EQ(ReadRawCalData(m), 0);
  // 255 is the largest value that one byte holds.
  EXPECT_EQ(item(4, 0).Value, "255");
}

}  // namespace
}  // namespace kv::cal
