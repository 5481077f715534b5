/*
 * Runs readCalSettings on real files in a temporary directory. One test covers a file with a known
 * style, the other goes through each way to have none and compares the whole message. The expected
 * texts hold the placeholders INI and RANGE, which are filled in for each case because the path
 * and the style table are known only at run time.
 */
#include "calibration/cal_settings.h"

#include <gtest/gtest.h>

#include "gauge/cal_style.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::cal {
namespace {

// The blank before the 2 and the comment after it belong to the test: both must be stripped before
// the number is parsed.
TEST(CalSettings, AKnownStyleAndTheDebugSwitch) {
  fs::TempDir dir;
  const std::string ini = dir.file("t.ini");
  ASSERT_FALSE(
      fs::writeFileAtomic(ini, "[SoftwareCalibration]\nCalStyle= 2 ; style two\nCalDebug=1\n"));
  const CalSettings s = readCalSettings(ini);
  EXPECT_EQ(s.style, 2);
  EXPECT_EQ(s.debug, 1);
  EXPECT_EQ(s.problem, "");
}

// A style the table does not know is no style at all: not 0, not the nearest.
TEST(CalSettings, NoStyleNamesTheFileAndTheKey) {
  fs::TempDir dir;
  const std::string ini = dir.file("t.ini");
  // The last case matters because -1 is also what `style` holds when there is none; written in the
  // file it must still be refused with a message.
  const struct {
    const char* content;  // null: the file does not exist
    const char* problem;
  } cases[] = {
      {nullptr,
       "The target settings file \"INI\" does not exist, so the calibration style "
       "([SoftwareCalibration] CalStyle) is not known. No calibration step can run "
       "until it names the device's style (RANGE)."},
      {"[SoftwareCalibration]\nCalDebug=0\n",
       "The target settings file \"INI\" has no calibration style ([SoftwareCalibration] "
       "CalStyle). No calibration step can run until it names the device's style (RANGE)."},
      {"[SoftwareCalibration]\nCalStyle=\n",
       "The target settings file \"INI\" has no calibration style ([SoftwareCalibration] "
       "CalStyle). No calibration step can run until it names the device's style (RANGE)."},
      {"[Other]\nCalStyle=6\n",
       "The target settings file \"INI\" has no calibration style ([SoftwareCalibration] "
       "CalStyle). No calibration step can run until it names the device's style (RANGE)."},
      {"[SoftwareCalibration]\nCalStyle=9\n",
       "The calibration style in \"INI\" ([SoftwareCalibration] CalStyle=9) is not one this "
       "plug-in knows. No calibration step can run until it names the device's style (RANGE)."},
      {"[SoftwareCalibration]\nCalStyle=6x\n",
       "The calibration style in \"INI\" ([SoftwareCalibration] CalStyle=6x) is not one this "
       "plug-in knows. No calibration step can run until it names the device's style (RANGE)."},
      {"[SoftwareCalibration]\nCalStyle=-1\n",
       "The calibration style in \"INI\" ([SoftwareCalibration] CalStyle=-1) is not one this "
       "plug-in knows. No calibration step can run until it names the device's style (RANGE)."},
  };
  for (const auto& k : cases) {
    // Removes the file of the case before, so that a null content really means a missing file.
    fs::removeFile(ini);
    if (k.content) {
      ASSERT_FALSE(fs::writeFileAtomic(ini, k.content));
    }
    const CalSettings s = readCalSettings(ini);
    std::string expected = k.problem;
    // INI is replaced first, at its first occurrence; each text has both placeholders exactly
    // once.
    expected.replace(expected.find("INI"), 3, ini);
    expected.replace(expected.find("RANGE"), 5, gauge::calStyleRange());
    EXPECT_EQ(s.problem, expected) << (k.content ? k.content : "no file");
    EXPECT_EQ(s.style, -1);
  }
  // An empty path has its own message, since there is no file to name.
  EXPECT_NE(readCalSettings("").problem.find("No target settings file was given"),
            std::string::npos);
}

}  // namespace
}  // namespace kv::cal
