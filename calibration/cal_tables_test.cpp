/*
 * Checks the tables InitModTables builds for styles 4 and 6, and that a second call refills the
 * same CalTables in place, so a block reference taken earlier still reads the new layout.
 */
#include "calibration/cal_tables.h"

#include <gtest/gtest.h>

namespace kv::cal {
namespace {

TEST(CalTables, RawCalLayoutOfStyleFour) {
  CalTables t;
  InitModTables(t, 4);
  const ModBlock& raw = *findBlock(t, "Raw Cal");
  EXPECT_EQ(raw.Items[0].DataType, "U1");
  EXPECT_EQ(raw.Items[0].Offset, "0");
  EXPECT_EQ(raw.Items[1].DataType, "I2");
  EXPECT_EQ(raw.Items[2].Offset, "3");
  InitModTables(t, 6);
  EXPECT_EQ(raw.Items[0].DataType, "I2");
  EXPECT_EQ(raw.Items[0].Offset, "1");
  EXPECT_EQ(raw.Items[2].Offset, "5");
}

TEST(CalTables, InitialValuesAndARebuildInPlace) {
  CalTables t;
  InitModTables(t, 6);
  for (const ModBlock& b : t.ModBlocks) {
    for (int i = 0; i < b.ItemCount; ++i) {
      const ModItem& it = b.Items[static_cast<size_t>(i)];
      // Unnamed slots are gaps in a block, like index 3 of ModBlocks[5], and carry no expected
      // value.
      if (!it.Name.empty()) {
        EXPECT_EQ(it.Value, "0") << b.Name;
      }
    }
  }
  EXPECT_EQ(t.CalDFTable.BlockId, 760);
  EXPECT_EQ(t.CalDFTable.ItemCount, 15);
  EXPECT_EQ(t.CalDFTable.Items[8].Name, "Coulomb Cnt Offset");
  EXPECT_EQ(t.CalDFTable.Items[8].Value, "-7204");
  EXPECT_EQ(t.CalDFTable.Items[0].Value, "0.9");
  EXPECT_EQ(t.CalDFTable.Items[6].Offset, "17") << "offset 16 belongs to no item";
  EXPECT_EQ(t.ModBlocks[5].ItemCount, 14);
  EXPECT_TRUE(t.ModBlocks[5].Items[3].Name.empty());

  // The grid code stores GridRow when it lays out a block and later skips items whose row is 0, so
  // a rebuild that cleared it would stop their live updates.
  t.ModBlocks[0].Items[0].GridRow = 2;
  t.ModBlocks[0].Items[0].Value = "3600";
  InitModTables(t, 6);
  EXPECT_EQ(t.ModBlocks[0].Items[0].GridRow, 2) << "a field the build does not set is kept";
  EXPECT_EQ(t.ModBlocks[0].Items[0].Value, "0");
  EXPECT_EQ(t.EnterDelay, 0.02);
}

}  // namespace
}  // namespace kv::cal
