/*
 * Checks INI reading and writing, mostly against real files in a temporary folder. A test writes
 * its starting text with writeFileAtomic, whose result is false on success, calls the function
 * under test, then compares the returned value or the file's exact text. Comparing the whole text
 * is what shows that other lines and line endings were kept. One sample text serves both reading
 * and writing tests.
 */
#include "platform/ini/profile.h"

#include <gtest/gtest.h>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::ini {
namespace {

// The entries cover blanks around the '=', blanks inside a value, an empty value, and text after a
// semicolon that belongs to the value. Long holds 70 digits, more than the 59 that a buffer of 60
// lets through.
const char* const kSample =
    "; installation settings\r\n"
    "[File]\r\n"
    "Name=kvCHEM.ini\r\n"
    "\r\n"
    "[Misc Globals]\r\n"
    "MAC_ADDRESS = 0 ; written back at start-up\r\n"
    "Padded=  spaced out  \r\n"
    "Empty=\r\n"
    "Long="
    "0123456789012345678901234567890123456789012345678901234567890123456789\r\n"
    "Number=  -42abc\r\n"
    "Text=abc\r\n"
    "[Targets]\r\n"
    "550_1_10=kv550.ini\r\n";

struct ReadCase {
  const char* what;
  const char* section;
  const char* key;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description in place of
// the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, ReadsAsAPrivateProfile) {
  fs::TempDir dir;
  std::string file = dir.file("kvCHEM.ini");
  ASSERT_FALSE(fs::writeFileAtomic(file, kSample));
  const ReadCase& c = GetParam();
  EXPECT_EQ(readString(c.section, c.key, "dflt", file, 60), c.expected) << c.what;
}

// Test names may hold only letters, digits and underscores, so the cases are named by index; the
// descriptions contain blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"plain value", "File", "Name", "kvCHEM.ini"},
        ReadCase{"section and key ignore case", "misc GLOBALS", "mac_address",
                 " 0 ; written back at start-up"},
        ReadCase{"blanks around the value are kept", "Misc Globals", "Padded", "  spaced out  "},
        ReadCase{"an empty value is a value", "Misc Globals", "Empty", ""},
        ReadCase{"missing key gives the default", "Misc Globals", "Nope", "dflt"},
        ReadCase{"missing section gives the default", "Nope", "Name", "dflt"},
        ReadCase{"a key of another section is not found", "File", "MAC_ADDRESS", "dflt"},
        ReadCase{"buffer of 60 keeps 59 characters", "Misc Globals", "Long",
                 "01234567890123456789012345678901234567890123456789012345678"},
        ReadCase{"comment line is not a key", "File", "; installation settings", "dflt"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(IniReadFile, MissingBinaryOrTruncatedFilesReadAsDefaults) {
  fs::TempDir dir;
  EXPECT_EQ(readString("File", "Name", "dflt", dir.file("missing.ini"), 60), "dflt");
  EXPECT_EQ(readInt("File", "Name", 7, dir.file("missing.ini")), 7);

  std::string binary = dir.file("binary.ini");
  // The explicit length of 17 takes in the 14 bytes of text and the three bytes after them;
  // without it the string would end at the NUL and the file would be plain text.
  ASSERT_FALSE(fs::writeFileAtomic(binary, std::string("[File]\nName=x\n\0\x01\xff", 17)));
  EXPECT_EQ(readString("File", "Name", "dflt", binary, 60), "dflt");

  std::string truncated = dir.file("truncated.ini");
  ASSERT_FALSE(fs::writeFileAtomic(truncated, "[File]\nName=kvCHEM.ini\n[Misc Glo"));
  EXPECT_EQ(readString("Misc Globals", "MAC_ADDRESS", "dflt", truncated, 60), "dflt");
  EXPECT_EQ(readString("File", "Name", "dflt", truncated, 60), "kvCHEM.ini");

  EXPECT_EQ(readString("File", "Name", "dflt", dir.path(), 60), "dflt") << "a folder";
}

TEST(IniReadFile, BufferBoundsApplyToDefaultsToo) {
  fs::TempDir dir;
  EXPECT_EQ(readString("S", "K", "abcdef", dir.file("none.ini"), 4), "abc");
  // Size 0 is a case of its own: 0 - 1 in size_t would wrap to a huge limit instead of giving an
  // empty text.
  EXPECT_EQ(readString("S", "K", "abcdef", dir.file("none.ini"), 0), "");
}

TEST(IniReadKeys, KeysOfTheFirstSectionOfThatName) {
  fs::TempDir dir;
  std::string file = dir.file("t.ini");
  ASSERT_FALSE(fs::writeFileAtomic(file, "[Targets]\n550_1_10=a.ini\n; note\n551_2_01 = b.ini\n"
                                         "[Other]\nx=1\n[targets]\nlater=c.ini\n"));
  // The blank before the '=' is not part of the second key, and later is absent because it stands
  // under a second header of the same name.
  EXPECT_EQ(readKeys("TARGETS", file), (std::vector<std::string>{"550_1_10", "551_2_01"}));
  EXPECT_TRUE(readKeys("None", file).empty());
  EXPECT_TRUE(readKeys("Targets", dir.file("missing.ini")).empty());
}

TEST(IniReadInt, LeadingDecimalNumber) {
  fs::TempDir dir;
  std::string file = dir.file("t.ini");
  ASSERT_FALSE(fs::writeFileAtomic(file, kSample));
  struct {
    const char* key;
    int32_t expected;
  } cases[] = {{"MAC_ADDRESS", 0}, {"Number", -42}, {"Text", 0}, {"Empty", 0}, {"Nope", 99}};
  // The default 99 is expected only for the missing key; a value that is present without a leading
  // number gives 0, and -42abc stops at the letter.
  for (auto& c : cases) EXPECT_EQ(readInt("Misc Globals", c.key, 99, file), c.expected) << c.key;
}

TEST(IniWrite, CreatesFileSectionAndKey) {
  fs::TempDir dir;
  std::string file = dir.file("new.ini");
  ASSERT_TRUE(writeString("Misc Globals", "MAC_ADDRESS", "0", file));
  EXPECT_EQ(fs::readFile(file).value(), "[Misc Globals]\nMAC_ADDRESS=0\n");
  ASSERT_TRUE(writeString("Misc Globals", "Other", "1", file));
  ASSERT_TRUE(writeString("Chemistry", "NumChemFiles", "1", file));
  EXPECT_EQ(fs::readFile(file).value(),
            "[Misc Globals]\nMAC_ADDRESS=0\nOther=1\n[Chemistry]\nNumChemFiles=1\n");
}

TEST(IniWrite, ReplacesValueAndKeepsEveryOtherLine) {
  fs::TempDir dir;
  std::string file = dir.file("t.ini");
  ASSERT_FALSE(fs::writeFileAtomic(file, kSample));
  ASSERT_TRUE(writeString("misc globals", "mac_address", "17", file));
  std::string expected = kSample;
  // The key keeps the file's capitals though the call uses lower case, while the blanks around the
  // '=' and the text after the old number go.
  expected.replace(expected.find("MAC_ADDRESS = 0 ; written back at start-up"),
                   std::string("MAC_ADDRESS = 0 ; written back at start-up").size(),
                   "MAC_ADDRESS=17");
  EXPECT_EQ(fs::readFile(file).value(), expected);
  EXPECT_EQ(readInt("Misc Globals", "MAC_ADDRESS", 0, file), 17);
}

TEST(IniWrite, NewKeyGoesAtTheEndOfItsSectionBeforeBlankLines) {
  fs::TempDir dir;
  std::string file = dir.file("t.ini");
  ASSERT_FALSE(fs::writeFileAtomic(file, "[A]\r\nx=1\r\n\r\n[B]\r\ny=2"));
  ASSERT_TRUE(writeString("A", "z", "3", file));
  ASSERT_TRUE(writeString("B", "w", "4", file));
  // z follows x=1 and leaves the blank line between the sections. y=2 had no line break, so one is
  // added before w, and both new lines take the file's CRLF.
  EXPECT_EQ(fs::readFile(file).value(), "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\nw=4\r\n");
}

TEST(IniWrite, ALastLineWithoutNewlineGetsOneBeforeWhatFollows) {
  // A lone CR at the end does not survive as part of the line, so both texts give the same result.
  for (std::string content : {"x=1", "x=1\r"}) {
    auto out = withValue(content, "S", "k", "v");
    ASSERT_TRUE(out);
    EXPECT_EQ(valueIn(*out, "S", "k"), "v") << content;
    EXPECT_EQ(*out, "x=1\n[S]\nk=v\n");
  }
}

TEST(IniWrite, RefusesWhatWouldCorruptTheFile) {
  fs::TempDir dir;
  std::string file = dir.file("t.ini");
  ASSERT_FALSE(fs::writeFileAtomic(file, "[A]\nx=1\n"));
  EXPECT_FALSE(writeString("A", "x", "two\nlines", file));
  // Written out, this line would be k=v=1 and read back as key k with value v=1.
  EXPECT_FALSE(writeString("A", "k=v", "1", file));
  EXPECT_FALSE(writeString("A", "", "1", file));
  EXPECT_FALSE(writeString("A]", "k", "1", file));
  EXPECT_EQ(fs::readFile(file).value(), "[A]\nx=1\n");

  std::string binary = dir.file("binary.ini");
  const std::string bytes("[A]\nx=1\n\0\0", 10);
  ASSERT_FALSE(fs::writeFileAtomic(binary, bytes));
  EXPECT_FALSE(writeString("A", "x", "2", binary));
  EXPECT_EQ(fs::readFile(binary).value(), bytes);

  EXPECT_FALSE(writeString("A", "x", "2", dir.file("no/such/folder/t.ini")));
}

TEST(IniWrite, FailedWriteLeavesTheOldFileIntact) {
  fs::TempDir dir;
  std::string file = dir.file("t.ini");
  ASSERT_FALSE(fs::writeFileAtomic(file, kSample));
  {
    // The sample alone is longer than 64 bytes, so the new text cannot be written in full; the
    // block ends the limit before the file is compared.
    fs::FileSizeLimit limit(64);
    EXPECT_FALSE(writeString("File", "Name", std::string(50, 'x'), file));
  }
  EXPECT_EQ(fs::readFile(file).value(), kSample);
}

}  // namespace
}  // namespace kv::ini
