/*
 * Pins down the conversions between text and bytes, mostly through tables of a text and its
 * expected result. Similar entries run through integerFor and holdsText, which shows where the
 * lenient conversion and the strict check part: "40000" is stored in an I2 as 32767, while
 * holdsText refuses "32768".
 */
#include "gauge/df_types.h"

#include <gtest/gtest.h>

namespace kv::gauge {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(DFTypes, CodesAndSizes) {
  EXPECT_EQ(parseDFType("I2"), DFType::I2);
  EXPECT_EQ(parseDFType("F4"), DFType::F4);
  EXPECT_FALSE(parseDFType("i2")) << "codes compare exactly";
  EXPECT_FALSE(parseDFType(""));
  EXPECT_EQ(sizeOf(DFType::H4), 4);
  EXPECT_STREQ(codeOf(DFType::U1), "U1");
}

TEST(DFTypes, OnlyFiniteDecimalNumbersAreNumbers) {
  struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"3100.6", 3100.6},
               {" +12", 12},
               {"-7abc", -7},
               {".5", 0.5},
               {"1e3", 1000},
               {"inf", {}},
               {"Infinity", {}},
               {"nan", {}},
               {"-inf", {}},
               {"abc", {}},
               {"-", {}},
               {"", {}},
               {"1e400", 1.7976931348623157e308},
               {"1e-400", 0}};
  // An empty optional is no match for 0, so a text wrongly read as 0 would fail. 1e400 and 1e-400
  // do count as numbers, one as the largest double and one as 0.
  for (auto& c : cases) EXPECT_EQ(leadingNumber(c.text), c.value) << c.text;
}

TEST(DFTypes, IntegersRoundHalfToEvenAndClamp) {
  struct {
    DFType type;
    const char* text;
    int64_t stored;
  } cases[] = {{DFType::I2, "3100.6", 3101},
               {DFType::U1, "2.5", 2},
               {DFType::U1, "3.5", 4},
               {DFType::U1, "300", 255},
               {DFType::U1, "-5", 0},
               {DFType::I1, "-200", -128},
               {DFType::I2, "40000", 32767},
               {DFType::U2, "70000", 65535},
               {DFType::I2, "x9", 0},
               {DFType::I2, "inf", 0},
               {DFType::I2, "nan", 0},
               {DFType::I2, "1e400", 32767},
               {DFType::I4, "-3000000000", -2147483648LL}};
  // 2.5 and 3.5 lie halfway and go to their even neighbours 2 and 4. "inf" is no number and stores
  // 0, while 1e400 is a number out of range and is clamped to 32767.
  for (auto& c : cases) EXPECT_EQ(integerFor(c.type, c.text), c.stored) << c.text;
}

TEST(DFTypes, HoldsTextIsTheCheckBeforeAWrite) {
  EXPECT_TRUE(holdsText(DFType::I2, "3100.6"));
  // Blanks on both sides are allowed, and -32768 is the lowest I2; 32768 is one past the highest.
  EXPECT_TRUE(holdsText(DFType::I2, " -32768 "));
  EXPECT_FALSE(holdsText(DFType::I2, "32768"));
  EXPECT_FALSE(holdsText(DFType::I2, "12abc"));
  EXPECT_FALSE(holdsText(DFType::I2, "inf"));
  EXPECT_FALSE(holdsText(DFType::U1, "-1"));
  // Refused here, although integerFor would store 0 for it.
  EXPECT_FALSE(holdsText(DFType::I2, ""));
  EXPECT_TRUE(holdsText(DFType::H2, "0315"));
  // Two digits fill the first byte, and the second becomes 00.
  EXPECT_TRUE(holdsText(DFType::H2, "12"));
  EXPECT_FALSE(holdsText(DFType::H2, "03150")) << "more digits than bytes";
  EXPECT_FALSE(holdsText(DFType::H1, "G1"));
}

TEST(DFTypes, HexBytesAndTheirText) {
  // encodeText needs 0 here for the bytes a short hex text leaves out.
  EXPECT_EQ(HexByteValue(""), 0);
  EXPECT_EQ(HexByteValue("fE"), 0xFE);
  EXPECT_EQ(HexByteValue("1G"), -1);
  EXPECT_EQ(HexByteValue("123"), -1);
  EXPECT_EQ(ByteToHex2(0x0A), "0A");
}

TEST(DFTypes, EncodesAndFormatsEveryType) {
  struct {
    DFType type;
    const char* text;
    // Empty where encodeText must refuse; 1e60 would need the exponent byte 200 + 128 = 328.
    std::optional<Bytes> bytes;
    const char* back;
  } cases[] = {
      {DFType::I2, "-1", Bytes{0xFF, 0xFF}, "-1"},
      {DFType::U2, "258", Bytes{0x01, 0x02}, "258"},
      {DFType::I1, "-2", Bytes{0xFE}, "-2"},
      {DFType::U1, "254", Bytes{0xFE}, "254"},
      {DFType::H1, "fe", Bytes{0xFE}, "FE"},
      {DFType::H2, "12", Bytes{0x12, 0x00}, "1200"},
      {DFType::H2, "0315", Bytes{0x03, 0x15}, "0315"},
      {DFType::H4, "DEADBEEF", Bytes{0xDE, 0xAD, 0xBE, 0xEF}, "DEADBEEF"},
      {DFType::I4, "-2", Bytes{0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
      {DFType::F4, "1", Bytes{0x81, 0x00, 0x00, 0x00}, "1"},
      {DFType::H1, "1G", std::nullopt, ""},
      {DFType::H1, "123", std::nullopt, ""},
      {DFType::H2, "12X4", std::nullopt, ""},
      {DFType::F4, "1e60", std::nullopt, ""},
  };
  for (auto& c : cases) {
    auto bytes = encodeText(c.type, c.text);
    EXPECT_EQ(bytes, c.bytes) << c.text;
    // The text comes back normalised, not as typed: "fe" as "FE", "12" in H2 as "1200".
    if (bytes) {
      EXPECT_EQ(formatBytes(c.type, *bytes), c.back) << c.text;
    }
  }
}

}  // namespace
}  // namespace kv::gauge
