#include "chemistry/core/description.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "chemistry/core/df_value.h"
#include "chemistry/core/testing/core_bench.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::chem {
namespace {

using Description = CoreBench;

TEST_F(Description, LocatesTheDevicesFileThroughItsTarget) {
  EXPECT_EQ(LocateDeviceEncr(m), 0);
  EXPECT_EQ(m.gEncrFile, "kv550_1_10.encr");
  EXPECT_TRUE(texts().empty());

  // An unknown key fails before any file name is read, which is why gEncrFile still names the
  // earlier device's file.
  m.gDeviceKey = "999_9_99";
  EXPECT_EQ(LocateDeviceEncr(m), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "Cannot find the search string 999_9_99 in kvValmo.ini. "
                         "Make sure Valmo for this particular device is installed probably"});
  EXPECT_EQ(m.gEncrFile, "kv550_1_10.encr") << "kept";

  // The key is still the unknown one here, so a result of 0 without a message shows that the
  // lookup did not run.
  m.gCommFailed = true;
  EXPECT_EQ(LocateDeviceEncr(m), 0) << "skipped after the question";
  EXPECT_TRUE(texts().empty());
}

TEST_F(Description, AFileThatDoesNotLoadLeavesNg) {
  m.hostFolder = dir.path() + "/";
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("kvValmo.ini"), "[Targets]\n550_1_10=t.ini\n"));
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("t.ini"), "[DataFlash]\nDefaults=missing.encr\n"));
  EXPECT_EQ(LocateDeviceEncr(m), kShownFailure);
  EXPECT_EQ(m.gEncrFile, "NG");
  EXPECT_EQ(texts(),
            std::vector<std::string>{
                "Unrecognized device or kvChem cannot find the .encr file "
                "for the connected device. This file is needed to configure the dataflash."});
}

TEST_F(Description, AReaderOthersCouldReplaceIsNamedAsTheHostNamesAPlugin) {
  const std::string plugins = dir.file("Plugins"), copy = plugins + "/libxCfgReader.so";
  ASSERT_TRUE(std::filesystem::create_directory(plugins));
  std::filesystem::copy_file(KV_READER_LIBRARY, copy);
  ASSERT_EQ(::chmod(plugins.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(copy.c_str(), 0775), 0);
  host::CfgReader refused(copy);
  m.reader = &refused;
  EXPECT_EQ(LocateDeviceEncr(m), kShownFailure);
  EXPECT_EQ(m.gEncrFile, "NG");
  EXPECT_EQ(texts(),
            std::vector<std::string>{copy + " is writable by others (mode 0775): not loaded"});
}

TEST_F(Description, TellsTheTableLayoutAndLocatesTheTables) {
  ASSERT_EQ(LocateDeviceEncr(m), 0);
  EXPECT_FALSE(HasSplitRbTables(m));
  EXPECT_TRUE(texts().empty()) << "a single-table device is no error";
  EXPECT_EQ(LocateChemTables(m, false), 0);
  EXPECT_EQ(m.tables.OCVa, 120);
  EXPECT_EQ(m.tables.OCVb, 121);
  EXPECT_EQ(m.tables.Rb, 124);
  EXPECT_EQ(m.tables.Ra0, 130);
  EXPECT_EQ(m.tables.Ra0x, 131);

  // The second device has the split layout, so its R_b data is found at two subclasses, 125 and
  // 126, and not at one.
  m.gDeviceKey = "551_2_01";
  ASSERT_EQ(LocateDeviceEncr(m), 0);
  EXPECT_TRUE(HasSplitRbTables(m));
  EXPECT_EQ(LocateChemTables(m, true), 0);
  EXPECT_EQ(m.tables.RbHi, 125);
  EXPECT_EQ(m.tables.RbLo, 126);
  EXPECT_TRUE(texts().empty());
}

TEST_F(Description, ASingleLayoutWithoutItsTableSaysWhichOne) {
  ASSERT_EQ(LocateDeviceEncr(m), 0);
  m.gDeviceKey = "551_2_01";
  ASSERT_EQ(LocateDeviceEncr(m), 0);
  // Asks a split-table device for the single layout, so the search for "R_b Table" has to miss.
  EXPECT_EQ(LocateChemTables(m, false), kShownFailure);
  auto t = texts();
  // The first message is the item search's own; the second names the table.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1], "Cannot locate R_b Table from device encr file");
}

TEST_F(Description, SearchesLaterClassesOfTheSameName) {
  std::string f = dir.file("two.encr");
  ASSERT_FALSE(fs::writeFileAtomic(f,
                                   "kvcfg 1\nclass: OCV Table\nsubclass: OCVa Table, 120\n"
                                   "item: Voltage_a 0, 2, I2, 3000, 3000\n"
                                   "class: OCV Table\nsubclass: OCVb Table, 121\n"
                                   "item: Voltage_b 0, 0, I2, 2990, 2990\n"));
  ASSERT_EQ(reader.LoadCfgFile(f), 0);
  DataItem found;
  EXPECT_EQ(FindDataItem(m, "OCV Table", "OCVb Table", "Voltage_b 0", found, false), 1);
  EXPECT_EQ(found.subclassId, 121);
  EXPECT_EQ(found.value, "2990");
  EXPECT_EQ(found.type, "I2");
  EXPECT_EQ(found.cls, 1);
  EXPECT_EQ(found.sub, 0) << "indices of the match, so that a table is read where it was found";
  EXPECT_EQ(FindDataItem(m, "OCV Table", "OCVb Table", "nope", found, true), kShownFailure);
  EXPECT_TRUE(texts().empty()) << "a silent search shows nothing";
  reader.UnloadCfgFile();
}

}  // namespace
}  // namespace kv::chem
