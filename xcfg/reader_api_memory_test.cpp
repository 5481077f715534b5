// The reader library when memory runs out: every call that allocates is run with each of its
// allocations failing in turn (the library uses this program's operator new).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/cfg_reader.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "xcfg/testing/failing_allocator.h"

namespace {

using kv::host::CfgReader;
using ::testing::HasSubstr;

const char* const kFile =
    "kvcfg 1\n"
    "class: OCV Table\n"
    "  subclass: OCVa Table, 120\n"
    "    item: Chem ID, 0, H2, 1210, 0100\n"
    "    item: Voltage_a 0, 2, I2, 3000, 2990\n";

// Runs `call` with its first, second, ... allocation failing until it succeeds; each failed
// run must return non-zero, not throw. Gives the number of runs that failed.
template <class Call>
int failEachAllocation(Call call) {
  for (int n = 0; n < 10000; ++n) {
    kv::testing::failAllocationAfter(n);
    int32_t rc = call();
    const bool failedAllocation = kv::testing::allocationFailed();
    kv::testing::failAllocationAfter(-1);
    if (!failedAllocation) {
      EXPECT_EQ(rc, 0) << "with no allocation failing";
      return n;
    }
    EXPECT_NE(rc, 0) << "allocation " << n << " failed";
  }
  ADD_FAILURE() << "never succeeded";
  return 0;
}

class ReaderOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kv::fs::writeFileAtomic(path, kFile));
    ASSERT_EQ(reader.ShowErrorMsgs(0), 0);
    // Bind every function used below before allocations start to fail.
    ASSERT_EQ(reader.LoadCfgFile(path), 0) << reader.GetLoadError();
    reader.SetValue(0, 0, 0, "1210");
    reader.WriteXcfgFileE(out);
  }
  void TearDown() override { reader.UnloadCfgFile(); }

  kv::fs::TempDir dir;
  std::string path = dir.file("dev.encr"), out = dir.file("out.encr");
  const std::string longValue = std::string(100, '7');
  CfgReader reader{KV_READER_LIBRARY};
};

TEST_F(ReaderOutOfMemory, ALoadFailsWithAReasonAndLeavesNothingLoaded) {
  int failures = failEachAllocation([&] {
    int32_t rc = reader.LoadCfgFile(path);
    if (rc != 0 && reader.GetNumClasses() != 0) ADD_FAILURE() << "a failed load left a model";
    return rc;
  });
  EXPECT_GT(failures, 5) << "the allocations of a load must reach this operator new";
  EXPECT_EQ(reader.GetNumClasses(), 1);
  kv::testing::failAllocationAfter(0);
  EXPECT_NE(reader.LoadCfgFile(path), 0);
  kv::testing::failAllocationAfter(-1);
  EXPECT_THAT(reader.GetLoadError(), HasSubstr("out of memory"));
}

TEST_F(ReaderOutOfMemory, SetAndWriteFailWithoutThrowing) {
  ASSERT_EQ(reader.LoadCfgFile(path), 0);
  EXPECT_GT(failEachAllocation([&] { return reader.SetValue(0, 0, 1, longValue); }), 0);
  EXPECT_GT(failEachAllocation([&] { return reader.WriteXcfgFileE(out); }), 0);
  ASSERT_EQ(reader.LoadCfgFile(out), 0);
  std::string value;
  reader.GetValue(0, 0, 1, value);
  EXPECT_EQ(value, longValue);
}

}  // namespace
