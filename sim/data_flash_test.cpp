/*
 * Parses small in-memory descriptions into flash images and checks block placement, refusal of an
 * oversized layout and the stored bytes of each value type.
 */
#include "sim/data_flash.h"

#include <gtest/gtest.h>

namespace kv::sim {
namespace {

// A failed parse is recorded without stopping the test, so the model is returned either way.
xcfg::Model description(const char* text) {
  auto r = xcfg::parse(text, "test");
  EXPECT_TRUE(r.ok) << r.error;
  return r.model;
}

// The text lists 90 before 3 and 10, so the ascending result cannot come from file order. Subclass
// 10 has no items and still takes a block, which moves 90 to address 64.
TEST(DataFlash, SubclassesTakeWholeBlocksInIdOrder) {
  auto m = description(
      "kvcfg 1\nclass: B\nsubclass: Late, 90\nitem: x, 40, I2, 258, 0\n"
      "class: A\nsubclass: Early, 3\nitem: y, 0, U1, 7, 0\n"
      "subclass: Empty, 10\n");
  std::string error;
  auto flash = DataFlash::fromDescription(m, &error);
  ASSERT_TRUE(flash) << error;
  EXPECT_EQ(flash->subclasses(), (std::vector<int>{3, 10, 90}));
  EXPECT_EQ(flash->subclassAddress(3), 0);
  EXPECT_EQ(flash->subclassAddress(10), 32);
  EXPECT_EQ(flash->subclassAddress(90), 64);
  EXPECT_EQ(flash->subclassSize(90), 64) << "42 bytes need two blocks";
  EXPECT_EQ(flash->image()[0], 7);
  // 258 is 0x0102, stored at offsets 40 and 41 of the subclass that starts at 64.
  EXPECT_EQ(flash->image()[64 + 40], 0x01);
  EXPECT_EQ(flash->image()[64 + 41], 0x02) << "most significant byte first";
}

TEST(DataFlash, RefusesADescriptionThatDoesNotFit) {
  std::string text = "kvcfg 1\nclass: C\n";
  // 33 empty subclasses at one block each need 1056 bytes, one block more than the 1024 available.
  for (int id = 0; id < 33; ++id)
    text += "subclass: S" + std::to_string(id) + ", " + std::to_string(id) + "\n";
  std::string error;
  EXPECT_FALSE(DataFlash::fromDescription(description(text.c_str()), &error));
  EXPECT_NE(error.find("does not fit"), std::string::npos);
}

TEST(DataFlash, EncodesEveryTypeMostSignificantFirst) {
  using Bytes = std::vector<uint8_t>;
  // An empty optional marks text that must be refused: out of range, not a number, or of an
  // unknown type.
  struct {
    const char *type, *text;
    std::optional<Bytes> bytes;
  } cases[] = {{"U1", "255", Bytes{0xFF}},
               {"U1", "256", std::nullopt},
               {"I1", "-2", Bytes{0xFE}},
               {"I2", "-1", Bytes{0xFF, 0xFF}},
               {"U2", "258", Bytes{0x01, 0x02}},
               {"H2", "31a9", Bytes{0x31, 0xA9}},
               {"H1", "1G", std::nullopt},
               {"I4", "-2", Bytes{0xFF, 0xFF, 0xFF, 0xFE}},
               {"F4", "1.0", Bytes{0x81, 0, 0, 0}},
               {"F4", "x", std::nullopt},
               {"Q2", "1", std::nullopt}};
  for (auto& c : cases) EXPECT_EQ(DataFlash::encode(c.type, c.text), c.bytes) << c.type << c.text;
}

}  // namespace
}  // namespace kv::sim
