// The reader library as a plug-in sees it: bound by name from its shared object.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/cfg_reader.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "xcfg/model.h"

namespace {

using kv::host::CfgReader;
using ::testing::HasSubstr;

// Each class has one subclass, so index 1 is valid for a class but not for a subclass. The item
// fields are name, offset, type, value and default. Chem ID has value 1210 and default 0100, so a
// getter that returned the wrong one of the two would show.
const char* const kFile =
    "kvcfg 1\n"
    "class: OCV Table\n"
    "  subclass: OCVa Table, 120\n"
    "    item: Chem ID, 0, H2, 1210, 0100\n"
    "    item: Voltage_a 0, 2, I2, 3000, 2990\n"
    "class: Ra Table\n"
    "  subclass: R_a0, 130\n"
    "    item: Cell0 R_a flag, 0, H2, 0055, 0055\n";

// The library keeps its state in one static object, which can outlive a test's reader. SetUp
// therefore switches error printing off and TearDown unloads, so that no test depends on the one
// before.
class ReaderLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("dev.encr");
    // The result converts to true on failure, so ASSERT_FALSE means the file was written.
    ASSERT_FALSE(kv::fs::writeFileAtomic(path, kFile));
    ASSERT_EQ(reader.ShowErrorMsgs(0), 0);
  }
  void TearDown() override { reader.UnloadCfgFile(); }

  kv::fs::TempDir dir;
  std::string path;
  CfgReader reader{KV_READER_LIBRARY};
};

TEST_F(ReaderLibrary, AnswersQueriesByIndex) {
  ASSERT_EQ(reader.LoadCfgFile(path), 0) << reader.lastError();
  EXPECT_EQ(reader.GetNumClasses(), 2);
  EXPECT_EQ(reader.GetNumSubClasses(0), 1);
  EXPECT_EQ(reader.GetNumData(0, 0), 2);
  std::string text;
  reader.GetClass(1, text);
  EXPECT_EQ(text, "Ra Table");
  int32_t id = 0;
  reader.GetNextSubClass(1, 0, id, text);
  EXPECT_EQ(text, "R_a0");
  EXPECT_EQ(id, 130);
  reader.GetName(0, 0, 1, text);
  EXPECT_EQ(text, "Voltage_a 0");
  EXPECT_EQ(reader.GetOffset(0, 0, 1), 2);
  reader.GetDataType(0, 0, 1, text);
  EXPECT_EQ(text, "I2");
  reader.GetValue(0, 0, 0, text);
  EXPECT_EQ(text, "1210");
  reader.GetDefValue(0, 0, 0, text);
  EXPECT_EQ(text, "0100");
}

TEST_F(ReaderLibrary, IndicesOutOfRangeGiveEmptyTextOrANegativeNumber) {
  ASSERT_EQ(reader.LoadCfgFile(path), 0);
  struct {
    // Class 0 has one subclass with two items, so {2, 0, 0}, {0, 1, 0} and {0, 0, 2} are each one
    // past the end at their level. The lookup goes class, subclass, item and stops at the first
    // bad index.
    int32_t cls, sub, item;
  } bad[] = {{-1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 2}, {0, 0, -5}, {99999, 9, 9}};
  for (auto& b : bad) {
    // A text that starts non-empty shows that the call clears it rather than leaving it alone.
    std::string text = "stale";
    reader.GetName(b.cls, b.sub, b.item, text);
    EXPECT_EQ(text, "");
    EXPECT_LT(reader.GetOffset(b.cls, b.sub, b.item), 0);
    EXPECT_NE(reader.SetValue(b.cls, b.sub, b.item, "1"), 0);
  }
  EXPECT_LT(reader.GetNumSubClasses(7), 0);
  EXPECT_LT(reader.GetNumData(0, 7), 0);
  std::string text = "stale";
  int32_t id = 5;
  reader.GetNextSubClass(0, 3, id, text);
  EXPECT_EQ(text, "");
  EXPECT_LT(id, 0);
}

TEST_F(ReaderLibrary, OneFileAtATime) {
  std::string other = dir.file("other.chem");
  ASSERT_FALSE(kv::fs::writeFileAtomic(other, "kvcfg 1\nclass: Gas Gauging\n"));
  ASSERT_EQ(reader.LoadCfgFile(path), 0);
  ASSERT_EQ(reader.LoadCfgFile(other), 0);
  EXPECT_EQ(reader.GetNumClasses(), 1) << "a load replaces the loaded file";
  EXPECT_NE(reader.LoadCfgFile(dir.file("missing.encr")), 0);
  EXPECT_EQ(reader.GetNumClasses(), 0) << "a failed load leaves nothing loaded";
  EXPECT_EQ(reader.UnloadCfgFile(), 0);
  EXPECT_EQ(reader.UnloadCfgFile(), 0) << "unloading with nothing loaded is harmless";
  EXPECT_NE(reader.WriteXcfgFileE(dir.file("out.encr")), 0) << "nothing to write";
  // With no model the library returns before it touches the path, so not even an empty file may
  // appear.
  EXPECT_FALSE(kv::fs::exists(dir.file("out.encr")));
}

TEST_F(ReaderLibrary, SetValueAndWriteLoadBack) {
  ASSERT_EQ(reader.LoadCfgFile(path), 0);
  EXPECT_EQ(reader.SetValue(0, 0, 1, "3012"), 0);
  // The text is checked before the assignment, so the refused call must leave 3012 in place, as
  // the read back below confirms.
  EXPECT_NE(reader.SetValue(0, 0, 1, "30,12"), 0) << "a comma cannot be stored";
  std::string out = dir.file("read back.chem");
  ASSERT_EQ(reader.WriteXcfgFileE(out), 0);
  ASSERT_EQ(reader.LoadCfgFile(out), 0);
  std::string text;
  reader.GetValue(0, 0, 1, text);
  EXPECT_EQ(text, "3012");
  reader.GetDefValue(0, 0, 1, text);
  EXPECT_EQ(text, "2990");
}

TEST_F(ReaderLibrary, AFailedWriteKeepsTheOldFile) {
  ASSERT_EQ(reader.LoadCfgFile(path), 0);
  std::string out = dir.file("out.encr");
  ASSERT_FALSE(kv::fs::writeFileAtomic(out, "old"));
  {
    // The sample text passes 64 bytes within its first four lines, so the write fails partway. The
    // limit is held for this block only.
    kv::fs::FileSizeLimit limit(64);
    EXPECT_NE(reader.WriteXcfgFileE(out), 0);
  }
  EXPECT_EQ(kv::fs::readFile(out).value(), "old");
  EXPECT_NE(reader.WriteXcfgFileE(dir.file("no/such/dir/x.encr")), 0);
}

// A device grows without end and a FIFO blocks its reader: neither is read, and nor is a file
// too large to be a parameter file.
TEST_F(ReaderLibrary, LoadsOnlyARegularFileOfBoundedSize) {
  std::string fifo = dir.file("fifo.encr"), huge = dir.file("huge.chem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the size to 16777217, one byte over the cap, without writing any data.
  ASSERT_EQ(::ftruncate(fd, kv::xcfg::kMaxFileSize + 1), 0);
  ::close(fd);
  struct {
    std::string path;
    const char* why;
  } cases[] = {
      {"/dev/zero", "not a regular file"},        {fifo, "not a regular file"},
      {dir.path(), "not a regular file"},         {huge, "larger than 16777216 bytes"},
      {dir.file("missing.encr"), "No such file"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A good file is loaded before each bad one, so the zero class count below proves that the
    // failed load dropped it.
    ASSERT_EQ(reader.LoadCfgFile(path), 0);
    EXPECT_NE(reader.LoadCfgFile(c.path), 0);
    EXPECT_EQ(reader.GetNumClasses(), 0);
    EXPECT_THAT(reader.GetLoadError(), HasSubstr(c.path + ": cannot be read"));
    EXPECT_THAT(reader.GetLoadError(), HasSubstr(c.why));
  }
  // The head is 9 bytes, so 16777206 spaces and a newline make exactly 16777216: the largest size
  // still accepted. The padding sits on a line that starts with #.
  std::string atTheCap = "kvcfg 1\n#";
  atTheCap += std::string(kv::xcfg::kMaxFileSize - atTheCap.size() - 1, ' ') + "\n";
  ASSERT_FALSE(kv::fs::writeFileAtomic(huge, atTheCap));
  EXPECT_EQ(reader.LoadCfgFile(huge), 0) << reader.GetLoadError();
  // A successful load clears the reason left by the failures above.
  EXPECT_EQ(reader.GetLoadError(), "");
}

TEST_F(ReaderLibrary, TextsStopAt127Characters) {
  // The library copies at most 127 characters and adds the NUL, so 500 digits come back as the
  // first 127.
  std::string longValue(500, '7');
  std::string file = dir.file("long.chem");
  ASSERT_FALSE(kv::fs::writeFileAtomic(
      file, "kvcfg 1\nclass: C\nsubclass: S, 1\nitem: x, 0, U1, " + longValue + ", 1\n"));
  ASSERT_EQ(reader.LoadCfgFile(file), 0);
  std::string text;
  reader.GetValue(0, 0, 0, text);
  EXPECT_EQ(text, std::string(127, '7'));
}

TEST_F(ReaderLibrary, ReportsLoadErrorsOnlyWhenAsked) {
  std::string bad = dir.file("bad.encr");
  ASSERT_FALSE(kv::fs::writeFileAtomic(bad, "kvcfg 1\nclass: C\nsubclass: S, 300\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_NE(reader.LoadCfgFile(bad), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  reader.ShowErrorMsgs(1);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(reader.LoadCfgFile(bad), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(bad + ":3:"), std::string::npos);
  // The switch belongs to the library, not to the loaded file, so unloading would not reset it.
  reader.ShowErrorMsgs(0);
}

}  // namespace
