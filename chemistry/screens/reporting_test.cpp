/*
 * Checks how ini values are read with their defaults, how a device key is built, and how
 * communication errors and user actions are reported. The reporting tests share a fixture whose
 * module points at scripted dialogs, a virtual clock and a status label, so a reported code can be
 * followed to its caption and its box. State kept in the module carries over between calls inside
 * one test, which makes the order of the calls part of what is checked. The tests that need files
 * build them in a temporary folder.
 */
#include <gtest/gtest.h>

#include "chemistry/core/ini_value.h"
#include "chemistry/screens/error_reporting.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"

namespace kv::chem {
namespace {

TEST(ReadIniValue, CommentsBlanksAndDefaults) {
  fs::TempDir dir;
  std::string f = dir.file("kvCHEM.ini");
  ASSERT_FALSE(fs::writeFileAtomic(
      f, "[S]\nword=kvCHEM.ini ; the name\nspaced=  a b  \nempty=\nlong=" + std::string(70, 'x') +
             "\n"));
  struct {
    const char *key, *def, *expected;
  } cases[] = {{"word", "", "kvCHEM.ini"},
               {"spaced", "", "  a b  "},
               {"empty", "7", "7"},
               {"missing", "", ""},
               {"missing2", "0", "0"},
               {"long", "", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}};
  // The cases run in order and change the file: reading "empty" with default 7 and "missing2" with
  // default 0 stores those defaults, which the checks below rely on.
  for (auto& c : cases) EXPECT_EQ(ReadIniValue("S", c.key, c.def, f), c.expected) << c.key;
  // The "?" default tells the two outcomes apart: 7 can come back only if the earlier read stored
  // it.
  EXPECT_EQ(ini::readString("S", "empty", "?", f, 60), "7")
      << "the default is written over the empty value";
  EXPECT_EQ(ini::readString("S", "missing2", "?", f, 60), "0");
  EXPECT_EQ(ini::readString("S", "missing", "?", f, 60), "?") << "an empty default is not written";
}

// Strings of zeros alone depend on their length: "0" and "00" both give "0", but "000" gives an
// empty string. A plain strip-all loop would break the first two, and one that keeps a last digit
// would break the third.
TEST(StripLeadingZeros, Cases) {
  struct {
    const char *in, *out;
  } cases[] = {{"0550", "550"}, {"00", "0"},    {"0", "0"}, {"000", ""},
               {"550", "550"},  {"0010", "10"}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(StripLeadingZeros(c.in), c.out) << c.in;
}

class Reporter : public ::testing::Test {
 protected:
  // The module holds plain pointers to its neighbours here. It is declared after them, so it is
  // destroyed before the objects it points to.
  void SetUp() override {
    m.dialogs = &dialogs;
    m.clock = &clock;
    m.gStatusLabel = &status;
  }
  ui::ScriptedDialogs dialogs;
  // Seconds since midnight, giving 08:05:07, the time the log test expects in its lines.
  VirtualClock clock{8 * 3600 + 5 * 60 + 7, DateTime{2026, 12, 22}};
  ui::Label status{"lblStatus"};
  ChemModule m;
};

TEST_F(Reporter, CodesGiveTheirStatusTextAndBox) {
  struct {
    int32_t code;
    const char *status, *box;
  } cases[] = {
      {1, "Lost Sync Byte", nullptr},
      {3, "No RS-232 Response", "Can't communicate with target device! Please check connections"},
      {7, "USB Incorrect Parameter",
       "Can't communicate with target device! Please check connections"},
      {8, "USB Timeout",
       "USB Timeout! Please check connections. For DFI read problem, verify device was never "
       "sealed"},
      {260, "SMBC Locked Low or clock stretch timeout", nullptr},
      {1284, "Bus locked before trying to transmit", nullptr},
      {4, "Target Board Not Responding ", nullptr},
      {-5, "Target Board Not Responding ", nullptr},
  };
  for (auto& c : cases) {
    ReportCommError(m, c.code);
    EXPECT_EQ(status.caption(), c.status) << c.code;
    // Taking the boxes also empties the list, so each code is judged on its own box. A null box in
    // the table means that the caption alone changes.
    auto shown = dialogs.takeShown();
    ASSERT_EQ(shown.size(), c.box ? 1u : 0u) << c.code;
    if (c.box) {
      EXPECT_EQ(shown[0].text, c.box);
      EXPECT_EQ(shown[0].style, 0);
    }
  }
}

TEST_F(Reporter, ThreeNoAcknowledgesAskOnceAndYesSilencesTheQuestion) {
  // Two misses in a row stay silent; the third raises the question.
  for (int i = 0; i < 2; ++i) ReportCommError(m, 772);
  EXPECT_TRUE(dialogs.shown().empty());
  ReportCommError(m, 772);
  auto shown = dialogs.takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "WARNING!");
  // 276 is 4 + 16 + 256: Yes and No buttons, the critical icon, and the second button as default,
  // which is why an unscripted answer is No.
  EXPECT_EQ(shown[0].style, 276);
  EXPECT_EQ(shown[0].text,
            "Communication with the target device cannot be established. Please check the "
            "connections. kvChem cannot operate without an I2C connection to the device. Do you "
            "wish to ignore future errors?");
  EXPECT_EQ(shown[0].answer, ui::mb::kNo) << "No is the default";
  EXPECT_TRUE(m.gCommFailed);
  for (int i = 0; i < 3; ++i) ReportCommError(m, 772);
  ASSERT_EQ(dialogs.takeShown().size(), 1u) << "the sixth asks again after a No";

  // A single code 2 is enough to bring the question up here, and the queued Yes sets IgnoreErrors.
  dialogs.queueAnswer(ui::mb::kYes);
  ReportCommError(m, 2);
  EXPECT_TRUE(m.IgnoreErrors);
  dialogs.takeShown();
  status.setCaption("");
  ReportCommError(m, 2);
  for (int i = 0; i < 3; ++i) ReportCommError(m, 772);
  EXPECT_TRUE(dialogs.takeShown().empty()) << "no question after Yes";
  // IgnoreErrors silences the question, not the plain boxes, so a USB timeout is still shown.
  ReportCommError(m, 8);
  EXPECT_EQ(dialogs.takeShown().size(), 1u) << "boxes of other codes go on";
}

TEST_F(Reporter, TheUiLogFollowsTheTargetsSwitch) {
  fs::TempDir dir;
  m.hostFolder = dir.path() + "/";
  m.gTargetInfo = "550.1.10";
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("kvValmo.ini"), "[Targets]\n550_1_10=t.ini\n"));
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("t.ini"), "[UILogging]\nLog=0\n"));
  const std::string log = dir.file("kvValmo_uilog.log");
  WriteUILog(m, " kvCHEM : Read DFI from device clicked");
  EXPECT_FALSE(fs::exists(log)) << "logging off";
  // The switch is changed between two calls on the same module, so the setting has to be read
  // again at each call and not remembered from the first.
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("t.ini"), "[UILogging]\nLog=1\n"));
  WriteUILog(m, " kvCHEM : Read DFI from device clicked");
  WriteUILog(m, "second");
  EXPECT_EQ(fs::readFile(log).value(),
            "2026-12-22 08:05:07  :   kvCHEM : Read DFI from device clicked\r\n"
            "2026-12-22 08:05:07  :  second\r\n");
  // The dots are replaced in the module's own field, not in a copy, to match the key under
  // [Targets].
  EXPECT_EQ(m.gTargetInfo, "550_1_10");
}

TEST_F(Reporter, TheSecondDeviceKeyFindsTheTargetToo) {
  fs::TempDir dir;
  m.hostFolder = dir.path() + "/";
  m.gDeviceType = "0550";
  m.gFwVersion = {1, 10};
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("kvValmo.ini"), "[Targets]\n550_1_10=t.ini\n"));
  EXPECT_EQ(secondDeviceKey(m), "550_1_10");
  // The key passed in has no entry, so the lookup falls back to the second key, made from the
  // device type without its leading zero and the firmware version.
  EXPECT_EQ(targetIniRel(m, "123_4_56"), "t.ini");
}

}  // namespace
}  // namespace kv::chem
