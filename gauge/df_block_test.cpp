/*
 * Checks the block checksum, the dirty flag and values that cross from one block into the next.
 */
#include "gauge/df_block.h"

#include <gtest/gtest.h>

namespace kv::gauge {
namespace {

TEST(DFBlock, ChecksumOfAllOnes) {
  DFBlock b(104, 0);
  // 32 times 255 is 8160, or 0x1FE0.
  b.bytes.fill(0xFF);
  EXPECT_EQ(b.checksum(), 0x1F) << "255 minus 0xE0, the low byte of the sum";
}

TEST(DFBlock, ASetThatChangesNothingLeavesTheBlockClean) {
  DFBlock b(120, 0);
  // 0x0BB8 is 3000, so setting 3000 writes the same bytes; 3001 is 0x0BB9 and changes one.
  b.bytes[2] = 0x0B;
  b.bytes[3] = 0xB8;
  EXPECT_TRUE(b.set(2, DFType::I2, "3000"));
  EXPECT_FALSE(b.dirty);
  EXPECT_TRUE(b.set(2, DFType::I2, "3001"));
  EXPECT_TRUE(b.dirty);
  EXPECT_EQ(b.get(2, DFType::I2), "3001");
  EXPECT_FALSE(b.set(31, DFType::I2, "1")) << "runs over the block's end";
}

TEST(DFBlock, AValueAtTheLastByteRunsIntoTheNextBlock) {
  // Two bytes at 31 end at 32, in block 1; at 30 they end at 31, still in block 0.
  EXPECT_EQ(placeOf(31, DFType::I2).blockCount, 2);
  EXPECT_EQ(placeOf(33, DFType::I2).firstBlock, 1);
  EXPECT_EQ(placeOf(33, DFType::I2).pos, 1);
  EXPECT_EQ(placeOf(30, DFType::I2).blockCount, 1);

  std::vector<DFBlock> blocks{DFBlock(121, 1), DFBlock(121, 0)};  // any order
  EXPECT_EQ(setValue(blocks, 31, DFType::I2, "-2"), SetResult::kOk);
  EXPECT_EQ(blocks[1].bytes[31], 0xFF) << "MSB at byte 31 of block 0";
  EXPECT_EQ(blocks[0].bytes[0], 0xFE) << "LSB at byte 0 of block 1";
  EXPECT_TRUE(blocks[0].dirty && blocks[1].dirty);
  EXPECT_EQ(getValue(blocks, 31, DFType::I2), "-2");

  // Block 1 is absent, so the second byte has no place and the first is not written either.
  std::vector<DFBlock> one{DFBlock(121, 0)};
  EXPECT_EQ(setValue(one, 31, DFType::I2, "1"), SetResult::kOutsideBlocks);
  EXPECT_FALSE(one[0].dirty) << "nothing is half set";
  EXPECT_EQ(setValue(one, 4, DFType::H2, "zz"), SetResult::kBadHex);
}

}  // namespace
}  // namespace kv::gauge
