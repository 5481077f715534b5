// The chemistry control shown on a copy of the sample installation, against the simulated
// gauge on the virtual clock.
#include "chemistry/screens/chem_control.h"
#include "chemistry/screens/screen_bench.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {
namespace {

namespace stdfs = std::filesystem;

class ChemScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = fs::currentDirectory();
    copySampleInstallation(dir.path());
    auto r = xcfg::loadFile(dir.file("kv550_1_10.encr"));
    ASSERT_TRUE(r.ok);
    gauge = sim::SimGauge::create(bench.clock_, r.model, {});
    bench.device = gauge.get();
    module.pluginFolder = dir.file("Plugins");
    module.hostFolder = dir.path() + "/";
    control = std::make_unique<ChemControl>(bench, module);
    control->setProperty("TargetInfo", host::Value(std::string("550.1.10")));
  }
  void TearDown() override {
    control.reset();
    fs::setCurrentDirectory(saved);
  }
  template <class T>
  T& c(const char* name, int index = -1) {
    return control->surface().get<T>(name, index);
  }
  std::string lastShown() {
    return bench.dialogs_.shown().empty() ? "" : bench.dialogs_.shown().back().text;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> t;
    for (auto& s : bench.dialogs_.takeShown()) t.push_back(s.text);
    return t;
  }
  int visiblePanels() {
    int n = 0;
    for (int p = 0; p < 4; ++p) n += c<ui::PictureBox>("picTask", p).visible();
    return n;
  }
  // Another gauge of the sample tree in place of the 550, for example the split-table 551.
  void useDevice(const char* encr, uint16_t type, uint16_t firmware, const char* targetInfo) {
    auto r = xcfg::loadFile(dir.file(encr));
    ASSERT_TRUE(r.ok);
    sim::SimConfig config;
    config.deviceType = type;
    config.firmware = firmware;
    gauge = sim::SimGauge::create(bench.clock_, r.model, config);
    bench.device = gauge.get();
    control->setProperty("TargetInfo", host::Value(std::string(targetInfo)));
  }
  // Every table value and the Chem ID of the chemistry file, as the gauge holds them (R_a0x is
  // written from R_a0, the voltage limits live elsewhere).
  void expectGaugeHolds(const std::string& chemFile) {
    auto r = xcfg::loadFile(chemFile);
    ASSERT_TRUE(r.ok) << r.error;
    for (const auto& cls : r.model.classes) {
      if (cls.name == "Gas Gauging") continue;
      for (const auto& sub : cls.subclasses) {
        if (sub.name == "R_a0x") continue;
        for (const auto& item : sub.items) {
          uint8_t b[2] = {};
          ASSERT_TRUE(gauge->flash().read(sub.id, item.offset, b, 2)) << sub.name;
          const auto held = static_cast<int16_t>(b[0] << 8 | b[1]);
          const long meant = std::stol(item.value, nullptr, item.type == "H2" ? 16 : 10);
          EXPECT_EQ(held, static_cast<int16_t>(meant)) << sub.name << "." << item.name;
        }
      }
    }
  }

  std::string saved;
  fs::TempDir dir;
  // Declaration order matters, as members are destroyed in reverse: the gauge runs on the bench's
  // clock, and the control refers to the bench and the module, so both have to be declared after
  // what they use.
  ScreenBench bench;
  std::unique_ptr<sim::SimGauge> gauge;
  ChemModule module;
  std::unique_ptr<ChemControl> control;
};

// One identity appears in several forms: the type as the digits 0550, the firmware as the numbers
// 1 and 10 and as the digits 0110, and the pair as 550_1_10, which also names the description file
// kv550_1_10.encr.
TEST_F(ChemScreen, ShowIdentifiesTheGaugeAndLocatesItsDescription) {
  control->show();
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(module.gDeviceType, "0550");
  EXPECT_EQ(module.gFwVersion[0], 1);
  EXPECT_EQ(module.gFwVersion[1], 10);
  EXPECT_EQ(control->m_sDevice, "0550");
  EXPECT_EQ(control->m_sFwVersion, "0110");
  EXPECT_EQ(control->m_sDeviceInfo, "550_1_10");
  EXPECT_EQ(control->m_sEncrFile, "kv550_1_10.encr");
  // A repeated call has to give the same string again, neither appending to the earlier result nor
  // converting it twice.
  control->getDevicestring();
  EXPECT_EQ(control->m_sDeviceInfo, "550_1_10");
  EXPECT_EQ(fs::currentDirectory(), dir.file("Plugins"));
  EXPECT_EQ(gauge->powerValue(), 0);
}

// The INI file starts with 9, a value this gauge does not use, so finding 0 afterwards shows that
// the show stored the value itself and did not merely leave a default alone.
TEST_F(ChemScreen, TheAccessRegisterOfTheTargetIsWrittenBack) {
  const std::string ini = dir.file("Plugins/kvCHEM.ini");
  ini::writeString("Misc Globals", "MAC_ADDRESS", "9", ini);
  control->show();
  EXPECT_EQ(ini::readString("Misc Globals", "MAC_ADDRESS", "", ini, 60), "0");
  EXPECT_EQ(module.gMacCmd, 0);
}

TEST_F(ChemScreen, AnAccessRegisterNoWordFitsIsRefusedOnceAndNothingIsWritten) {
  ini::writeString("Misc Globals", "MAC_ADDRESS", "255", dir.file("Plugins/kvCHEM.ini"));
  // Whatever was logged before the show is dropped, so the loop below judges the show's own
  // transactions.
  gauge->takeLog();
  control->show();
  int refusals = 0;
  // rfind with position 0 tests for a prefix: it compares at the start of the text alone. The
  // boolean result adds 1 for each refusal, and a second message for the same setting would make
  // the total 2.
  for (const auto& text : messages()) refusals += text.rfind("Command 255", 0) == 0;
  EXPECT_EQ(refusals, 1);
  for (const auto& t : gauge->takeLog())
    EXPECT_FALSE(t.write && t.command == 0x00) << "no word at 0";
}

// The property contradicts the gauge on purpose: the host says 123.4.56 while the simulator still
// answers as a 550. The label and the device string follow the property, and the description is
// still found through what the gauge reported.
TEST_F(ChemScreen, TheDeviceLabelComesFromTargetInfo) {
  control->setProperty("TargetInfo", host::Value(std::string("123.4.56")));
  control->show();
  EXPECT_EQ(c<ui::Label>("lblDeviceInfo").caption(), "Device :123 Version :4.56");
  EXPECT_EQ(control->m_sDeviceInfo, "123_4_56");
  EXPECT_EQ(control->m_sEncrFile, "kv550_1_10.encr") << "found under the second key";
}

// The description is removed before the show, which is when it is looked up. The value "NG" in
// m_sEncrFile marks a failed lookup, and the single critical box is all the user gets.
TEST_F(ChemScreen, AMissingDescriptionGivesItsCriticalMessage) {
  fs::removeFile(dir.file("kv550_1_10.encr"));
  control->show();
  auto shown = bench.dialogs_.takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            "Unrecognized device or kvChem cannot find the .encr file for the connected device. "
            "This file is needed to configure dataflash. Please do not proceed to use this tool to "
            "program Chemistry tables until this issue is resolved.");
  EXPECT_EQ(shown[0].style, ui::mb::kCritical);
  EXPECT_EQ(control->m_sEncrFile, "NG");
}

TEST_F(ChemScreen, AReaderLibraryThatIsMissingFailsLikeAFile) {
  fs::removeFile(dir.file("Plugins/libxCfgReader.so"));
  // The control from SetUp was built while the library was still there, so a new one is made after
  // the removal. It is constructed before the assignment destroys the old one, so both exist for a
  // moment. TargetInfo belongs to the control and has to be set again.
  control = std::make_unique<ChemControl>(bench, module);
  control->setProperty("TargetInfo", host::Value(std::string("550.1.10")));
  control->show();
  EXPECT_EQ(control->m_sEncrFile, "NG");
}

// Held to the plug-ins' rule by its mode bits (the tests run as root too), and said as the host
// says it of a plug-in.
TEST_F(ChemScreen, AReaderLibraryOthersCouldReplaceIsNotLoadedAndSaysWhy) {
  const std::string hostFolder = dir.path(), plugins = dir.file("Plugins"),
                    reader = plugins + "/libxCfgReader.so";
  struct {
    const char* what;
    std::string path;
    mode_t mode;
    std::string shown;
  } cases[] = {
      {"the library", reader, 0775, reader + " is writable by others (mode 0775): not loaded"},
      {"the plug-in folder", plugins, 0757,
       plugins + ", the folder of " + reader + ", is writable by others (mode 0757): not loaded"},
      {"the host folder", hostFolder, 0775,
       hostFolder + ", the host folder of " + reader +
           ", is writable by others (mode 0775): not loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    control = std::make_unique<ChemControl>(bench, module);
    control->setProperty("TargetInfo", host::Value(std::string("550.1.10")));
    control->show();
    auto shown = bench.dialogs_.takeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.shown);
    EXPECT_EQ(shown[0].style, ui::mb::kCritical);
    EXPECT_EQ(control->m_sEncrFile, "NG");
    ASSERT_EQ(::chmod(c.path.c_str(), 0755), 0);
  }
}

// The first tab owns panels 0 and 1, the second panel 2 and the third panel 3. A tab remembers its
// step: after one advance to panel 1, leaving the first tab and coming back shows panel 1 again,
// not 0.
TEST_F(ChemScreen, TabsTasksAndAdvancingNavigate) {
  // The setting has to be in the file before the show; the second and third tabs used below depend
  // on it.
  ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini"));
  control->show();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 0).visible());
  EXPECT_EQ(visiblePanels(), 1);
  control->AdvanceTask();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 1).visible());
  ASSERT_TRUE(c<ui::TextBox>("txtTaskGroup", 1).visible());
  c<ui::TextBox>("txtTaskGroup", 1).userClick();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 2).visible());
  EXPECT_TRUE(c<ui::TextBox>("txtTaskGroup", 1).fontBold());
  EXPECT_FALSE(c<ui::TextBox>("txtTaskGroup", 0).fontBold());
  c<ui::TextBox>("txtTaskGroup", 2).userClick();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 3).visible());
  c<ui::TextBox>("txtTaskGroup", 0).userClick();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 1).visible()) << "the step reached";
  EXPECT_EQ(visiblePanels(), 1);

  // The flag is set by hand to stand for a running operation, without needing one whose waits
  // would have to be timed.
  control->m_bBusy = true;
  c<ui::TextBox>("txtTaskGroup", 1).userClick();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 1).visible()) << "ignored while busy";
  control->m_bBusy = false;

  control->show();
  EXPECT_EQ(visiblePanels(), 1) << "a second show leaves one panel";
  EXPECT_EQ(control->m_iTask, 0);
  // From panel 0, three advances reach panel 3; the remaining three must leave it there, as there
  // is no panel 4 to index.
  for (int i = 0; i < 6; ++i) control->AdvanceTask();
  EXPECT_EQ(control->m_iTask, 3) << "never past the last panel";
}

TEST_F(ChemScreen, OneRedTabAtATime) {
  ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini"));
  control->show();
  c<ui::TextBox>("txtTaskGroup", 0).userMouseMove(10, 10);
  c<ui::TextBox>("txtTaskGroup", 1).userMouseMove(10, 10);
  int red = 0;
  // The low byte of a colour is its red part, so 0x0000FF is pure red. Moving from the first tab
  // to the second has to take the colour off the first, or the count would be 2.
  for (int g = 0; g < 3; ++g) red += c<ui::TextBox>("txtTaskGroup", g).foreColor() == 0x0000FF;
  EXPECT_EQ(red, 1);
  EXPECT_EQ(c<ui::TextBox>("txtTaskGroup", 1).foreColor(), 0x0000FFu);
}

// The original procedure is kept in the window property PrevWndProc. A second hook on top of the
// first would store the hook itself there, so messages would be passed back to it without end and
// teardown could not restore the original. The property is therefore checked after the second show
// and again, as gone, after terminate().
TEST_F(ChemScreen, TwoShowsHookTheWindowOnceAndTeardownRestoresIt) {
  auto& w = bench.windows_;
  const ui::Hwnd h = control->surface().hwnd();
  const ui::WindowProcId original = w.windowProc(h);
  control->show();
  const ui::WindowProcId hooked = w.windowProc(h);
  EXPECT_NE(hooked, original);
  control->show();
  EXPECT_EQ(w.windowProc(h), hooked);
  EXPECT_EQ(w.getProp(h, "PrevWndProc"), original);
  control->terminate();
  EXPECT_EQ(w.windowProc(h), original);
  EXPECT_EQ(w.getProp(h, "PrevWndProc"), 0);
}

// Nine known cells and the header give 10 rows. Chemistry 1210 has three of them in rows 1 to 3,
// and asking for the range from the middle row must return the whole block, not just the row asked
// for.
TEST_F(ChemScreen, TheChemistryListMergesEachChemistrysCells) {
  control->show();
  auto& g = c<ui::FlexGrid>("grdChemistry");
  EXPECT_EQ(g.textMatrix(0, 0), "ID");
  EXPECT_EQ(g.rows(), 10) << "a header and one row per known cell";
  EXPECT_EQ(g.mergedRange(2, 0).top, 1);
  EXPECT_EQ(g.mergedRange(2, 0).bottom, 3) << "three cells of 1210";
  EXPECT_EQ(g.textMatrix(6, 0), "4402");
  EXPECT_EQ(c<ui::Label>("lblChemistry", 2).caption(), "CellPack v2.14");
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

// Starts with the control shown and the chemistry list in front. Dialogs from getting there are
// dropped, so that a test sees just those its own clicks cause.
class ChemList : public ChemScreen {
 protected:
  void SetUp() override {
    ChemScreen::SetUp();
    control->show();
    control->AdvanceTask();  // step 1B, where the list is
    bench.dialogs_.takeShown();
  }
  ui::FlexGrid& grid() { return c<ui::FlexGrid>("grdChemistry"); }
  // A cell counts as selected when it has this highlight background; the tests have no other sign
  // of the selection in the grid apart from the bold text.
  bool lit(int r, int col) { return grid().cellFormat(r, col).backColor == 0x10F447u; }
};

TEST_F(ChemList, AClickOnAnyCellOfAChemistryHighlightsAllOfItsRows) {
  // The clicks follow one another without a reset, so they cover the first, middle and last row of
  // the block and also a new click on a chemistry that is already highlighted. Row 4 belongs to
  // the next chemistry and has to stay plain.
  for (int clicked : {1, 2, 3}) {
    grid().userClickCell(clicked, 3);
    for (int r = 1; r <= 3; ++r)
      for (int col = 1; col <= 3; ++col)
        EXPECT_TRUE(lit(r, col)) << clicked << ": " << r << "," << col;
    EXPECT_FALSE(lit(4, 1));
    EXPECT_TRUE(grid().cellFormat(clicked, 0).bold);
    EXPECT_EQ(control->m_sChemFile, module.pluginFolder + "/Chemistry/1210.chem");
  }
  EXPECT_TRUE(c<ui::CommandButton>("cmdChemistry", 2).enabled());
  // Row 9 is the last of the grid, so the search for where the chemistry ends finds no different
  // ID below it and has to stop at the row count.
  grid().userClickCell(9, 1);
  EXPECT_TRUE(lit(9, 1)) << "the last chemistry: the search stops at the grid's end";
}

// The layouts put the ID in different columns, 0 when sorted by ID and 2 when sorted by
// manufacturer, so the chemistry file's name has to come from the column of the current layout.
// The button's caption names the order the next click will give.
TEST_F(ChemList, SortingAlternatesTheLayouts) {
  auto& sort = c<ui::CommandButton>("cmdChemSort");
  sort.userClick();
  EXPECT_EQ(grid().textMatrix(0, 0), "Manufacturer");
  EXPECT_EQ(sort.caption(), "Sort by ChemID");
  grid().userClickCell(2, 0);
  EXPECT_TRUE(lit(2, 1));
  EXPECT_FALSE(lit(3, 1)) << "only the clicked row in this layout";
  EXPECT_TRUE(grid().cellFormat(2, 2).bold);
  EXPECT_EQ(control->m_sChemFile,
            module.pluginFolder + "/Chemistry/" + grid().textMatrix(2, 2) + ".chem");
  sort.userClick();
  EXPECT_EQ(grid().textMatrix(0, 0), "ID");
  std::vector<std::string> ids;
  for (int r = 1; r < grid().rows(); ++r) ids.push_back(grid().textMatrix(r, 0));
  // As text, 1210 would come before 315; compared through std::stoi, 315 comes first. The
  // comparison also needs the ID in every row of a merged block, since std::stoi throws on an
  // empty string.
  EXPECT_TRUE(std::is_sorted(
      ids.begin(), ids.end(),
      [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }))
      << "sorted by ID, numbers as numbers";
}

// The gauge keeps the chemistry's ID at the start of subclass 120 with its decimal digits as
// hexadecimal ones, so 315 is stored as 0x0315.
TEST_F(ChemList, UpdatingProgramsTheGaugeAndSaysHowItWent) {
  grid().userClickCell(4, 0);  // 315
  c<ui::CommandButton>("cmdChemistry", 2).userClick();
  EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), "Chemistry update is completed");
  uint8_t b[2];
  gauge->flash().read(120, 0, b, 2);
  EXPECT_EQ(b[0] << 8 | b[1], 0x0315);

  // The selection is still in place, so the same button runs a second update. The label already
  // says that the first went well, and this run has to replace that text.
  gauge->failVerify(true);
  c<ui::CommandButton>("cmdChemistry", 2).userClick();
  EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), "Fail to update the chemistry")
      << "a failed verify never leaves the earlier success";
}

// The note under the list is red for a failure only: a success in red reads as one more
// failure, and a failure after a success (or the reverse) takes its own colour.
TEST_F(ChemScreen, AnUpdatesOutcomeIsRedOnlyWhenItFailed) {
  ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini"));
  control->show();
  c<ui::CommandButton>("cmdChemistry", 1).userClick();
  c<ui::CheckBox>("chkCustomChem").userClick();
  const struct {
    const char* how;
    bool custom;
    bool verifyFails;
    const char* caption;
  } cases[] = {
      {"from the list", false, false, "Chemistry update is completed"},
      {"from the list, the verify failing", false, true, "Fail to update the chemistry"},
      {"from the list again", false, false, "Chemistry update is completed"},
      {"a custom file", true, false, "Chemistry update is completed"},
      {"a custom file, the verify failing", true, true, "Failed to update the chemistry"},
      {"a custom file again", true, false, "Chemistry update is completed"},
  };
  auto& note = c<ui::Label>("lblChemistry", 0);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.how);
    gauge->failVerify(k.verifyFails);
    if (k.custom) {
      bench.dialogs_.queueFile(dir.file("Plugins/Chemistry/9101.chem"));
      c<ui::CommandButton>("btnWriteCusChm").userClick();
      c<ui::CommandButton>("btnWriteChemistry").userClick();
    } else {
      c<ui::FlexGrid>("grdChemistry").userClickCell(4, 0);  // 315
      c<ui::CommandButton>("cmdChemistry", 2).userClick();
    }
    bench.dialogs_.takeShown();
    EXPECT_TRUE(note.visible());
    EXPECT_EQ(note.caption(), k.caption);
    EXPECT_EQ(note.foreColor() == ui::color::kRed, k.verifyFails)
        << std::hex << "colour 0x" << note.foreColor();
  }
  // Back at step 1A after a success, its warning is red again.
  c<ui::Label>("lblTaskList", 0).userClick();
  c<ui::CommandButton>("cmdChemistry", 1).userClick();
  EXPECT_EQ(note.caption().rfind("Make sure the device data flash", 0), 0u) << note.caption();
  EXPECT_EQ(note.foreColor(), ui::color::kRed);
}

// A list entry's file that holds another chemistry (a read-back saved over it) is refused,
// both Chem IDs named, before anything is written.
TEST_F(ChemList, AnEntryWhoseFileHoldsAnotherChemIdIsRefused) {
  const std::string file = module.pluginFolder + "/Chemistry/1210.chem";
  ASSERT_FALSE(fs::copyFile(module.pluginFolder + "/Chemistry/4402.chem", file, true));
  uint8_t id[2];
  gauge->flash().read(120, 0, id, 2);
  grid().userClickCell(1, 0);  // 1210
  c<ui::CommandButton>("cmdChemistry", 2).userClick();
  EXPECT_EQ(lastShown(),
            "Cannot program " + file +
                ": it holds Chem ID 4402, not 1210, the Chem ID of the entry chosen in the list. "
                "Nothing was written.");
  EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), "Fail to update the chemistry");
  uint8_t after[2];
  gauge->flash().read(120, 0, after, 2);
  EXPECT_EQ(after[0] << 8 | after[1], id[0] << 8 | id[1]);
}

// The setting is read at each show and, when missing, written back as 0: the value path.
TEST_F(ChemScreen, FastProgrammingIsASettingThatBatchesTheUpdate) {
  const std::string ini = dir.file("Plugins/kvCHEM.ini");
  std::string text = fs::readFile(ini).value();
  // If the sample file did not hold this text, find would return npos and erase would throw, so
  // the test cannot go on with the setting still present.
  text.erase(text.find("FastProgramming=0"), std::string("FastProgramming=0").size());
  ASSERT_FALSE(fs::writeFileAtomic(ini, text));
  control->show();
  EXPECT_EQ(ini::readString("Misc Globals", "FastProgramming", "", ini, 60), "0");
  EXPECT_FALSE(module.fastProgramming);

  ini::writeString("Misc Globals", "FastProgramming", "1", ini);
  // A second show is needed because the setting is taken over into the module at a show, not when
  // an update starts.
  control->show();
  ASSERT_TRUE(module.fastProgramming);
  control->AdvanceTask();
  c<ui::FlexGrid>("grdChemistry").userClickCell(4, 0);  // 315
  // Log and start time are taken after the selection and right before the click, so that both
  // limits below measure the update alone.
  gauge->takeLog();
  const int64_t start = bench.clock_.monotonicMs();
  c<ui::CommandButton>("cmdChemistry", 2).userClick();
  EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), "Chemistry update is completed");
  expectGaugeHolds(module.pluginFolder + "/Chemistry/315.chem");
  int commits = 0;
  // Writes to command 0x60 are counted if the gauge accepted them, with status 0. expectGaugeHolds
  // has already compared the values, so a low count cannot come from values left out.
  for (const auto& t : gauge->takeLog()) commits += t.write && t.command == 0x60 && t.status == 0;
  EXPECT_LE(commits, 12) << "each block once, then the Chem ID and the checksum";
  // Time is read from the virtual clock, so the limit measures the waits the update asks for and
  // does not depend on the speed of the machine.
  EXPECT_LT(bench.clock_.monotonicMs() - start, 10000) << "no fixed pause after each value";
}

// The same button is clicked twice with just the busy flag changed in between, so the missing
// reaction to the first click can be put down to the flag.
TEST_F(ChemScreen, StepOneAButtonsAdvanceButDoNothingWhileBusy) {
  control->show();
  control->m_bBusy = true;
  c<ui::CommandButton>("cmdChemistry", 1).userClick();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 0).visible());
  EXPECT_FALSE(c<ui::Label>("lblChemistry", 0).visible());
  control->m_bBusy = false;
  c<ui::CommandButton>("cmdChemistry", 1).userClick();
  EXPECT_TRUE(c<ui::PictureBox>("picTask", 1).visible());
  EXPECT_EQ(
      c<ui::Label>("lblChemistry", 0).caption(),
      "Make sure the device data flash matches with the firmware before doing chemistry update");
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

TEST_F(ChemScreen, ACellEntryWithoutAColonIsReportedAndKeepsItsRow) {
  const std::string chemIni = dir.file("Plugins/Chemistry/Chem.ini");
  ini::writeString("6_Chem", "2", "Keswick Cells KC34X", chemIni);
  // The count has to be raised too, or the new entry 2 would not be read. With it the grid grows
  // from 10 to 11 rows, and the faulty entry lands in the last one, row 10.
  ini::writeString("6_Chem", "NumKnownCells", "2", chemIni);
  control->show();
  auto shown = bench.dialogs_.takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Syntax error in Chem.ini");
  EXPECT_EQ(shown[0].text,
            "Cell: Keswick Cells KC34X\r\nFailed to add to chemistry selection table");
  EXPECT_EQ(shown[0].style, ui::mb::kInformation);
  auto& g = c<ui::FlexGrid>("grdChemistry");
  ASSERT_EQ(g.rows(), 11);
  EXPECT_EQ(g.textMatrix(10, 0), "5120");
  EXPECT_EQ(g.textMatrix(10, 2), "") << "the row stays with ID and description only";
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

// Starts on the second tab's panel. AdvancedTasks has to be written before the show, as the image
// tabs depend on it.
class ImagePanel : public ChemScreen {
 protected:
  void SetUp() override {
    ChemScreen::SetUp();
    ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini"));
    control->show();
    c<ui::TextBox>("txtTaskGroup", 1).userClick();
    bench.dialogs_.takeShown();
  }
};

TEST_F(ImagePanel, ReadDfiSavesTheImageWhereTheUserChose) {
  bench.dialogs_.queueFile(dir.file("image.dfi"));
  c<ui::CommandButton>("cmdReadWriteDFI", 0).userClick();
  auto shown = bench.dialogs_.takeShown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].options.title, "Save Data Flash Image File");
  // The suggested name joins the identified type and firmware, 0550 and 0110, with the extension
  // of the panel in use, so the .rom dialog further down offers the same stem.
  EXPECT_EQ(shown[0].options.fileName, "0550_0110.dfi");
  EXPECT_EQ(fs::readFile(dir.file("image.dfi")).value().size(), 1025u);
  // These three checks make sure that the operation cleaned up: the screen takes clicks again, the
  // progress window is closed, and the gauge is back in normal mode after the image read.
  EXPECT_FALSE(control->m_bBusy);
  EXPECT_FALSE(control->progress().m_bFormLoaded);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);

  c<ui::TextBox>("txtTaskGroup", 2).userClick();
  bench.dialogs_.queueFile(dir.file("image.rom"));
  c<ui::CommandButton>("cmdReadWriteROM", 0).userClick();
  shown = bench.dialogs_.takeShown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].options.fileName, "0550_0110.rom");
  // Both buttons save the same data flash, so nothing but the file's name and extension may differ
  // between the two images.
  EXPECT_EQ(fs::readFile(dir.file("image.rom")).value(),
            fs::readFile(dir.file("image.dfi")).value());
}

// Covers two early ways out. After the cancelled dialog the log is checked across the tab clicks
// as well, so changing tabs may not talk to the gauge either.
TEST_F(ImagePanel, CancelAndAMissingKeyTouchNoBus) {
  bench.dialogs_.queueFileCancel();
  gauge->takeLog();
  c<ui::TextBox>("txtTaskGroup", 2).userClick();
  c<ui::CommandButton>("cmdReadWriteROM", 0).userClick();
  c<ui::TextBox>("txtTaskGroup", 1).userClick();
  EXPECT_TRUE(gauge->takeLog().empty());
  EXPECT_EQ(bench.dialogs_.takeShown().size(), 1u) << "the dialog, and no message";

  // The key is written after the show and still takes effect, so it is read at the click. The
  // single dialog recorded is the message about the key, which means that the key is checked
  // before the user is asked for a file.
  ini::writeString("Misc Globals", "FullAccessKey", "nonsense", dir.file("Plugins/kvCHEM.ini"));
  c<ui::CommandButton>("cmdReadWriteDFI", 0).userClick();
  EXPECT_TRUE(gauge->takeLog().empty());
  auto shown = bench.dialogs_.takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("FullAccessKey"), std::string::npos);
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

// Starts on the chemistry list with the custom box ticked, which brings up the frame with the
// buttons for choosing and writing a custom file.
class Custom : public ChemScreen {
 protected:
  void SetUp() override {
    ChemScreen::SetUp();
    ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini"));
    control->show();
    control->AdvanceTask();
    c<ui::CheckBox>("chkCustomChem").userClick();
    bench.dialogs_.takeShown();
  }
  std::string chem(const char* id) {
    return dir.file(std::string("Plugins/Chemistry/") + id + ".chem");
  }
};

// The refused 1210 comes first, so the write button's later state is due to 9101 alone. The text
// is looked at through shown(), which leaves the record in place, unlike takeShown().
TEST_F(Custom, OnlyAChemIdStartingWithNineCanBeWritten) {
  ASSERT_TRUE(c<ui::Frame>("fCustomChem").visible());
  bench.dialogs_.queueFile(chem("1210"));
  c<ui::CommandButton>("btnWriteCusChm").userClick();
  EXPECT_EQ(bench.dialogs_.shown().back().text,
            " Chem ID Read does not start with 9. Only custom chemistries with CHEM ID's starting "
            "with 9 can be programmed from this screen");
  EXPECT_FALSE(c<ui::CommandButton>("btnWriteChemistry").enabled());
  bench.dialogs_.queueFile(chem("9101"));
  c<ui::CommandButton>("btnWriteCusChm").userClick();
  EXPECT_EQ(c<ui::TextBox>("txtChemIDRead").text(), "9101");
  EXPECT_TRUE(c<ui::CommandButton>("btnWriteChemistry").enabled());
  EXPECT_EQ(c<ui::TextBox>("txtCustChFName").text(), chem("9101"));
}

// For the write the control may place a companion next to the chosen file, here 9101_Rb2.chem, and
// it has to be gone afterwards. The write button is off again at the end, so another write needs a
// file to be chosen anew.
TEST_F(Custom, WritingProgramsTheChemistryAndKeepsNoCopyItMade) {
  bench.dialogs_.queueFile(chem("9101"));
  c<ui::CommandButton>("btnWriteCusChm").userClick();
  c<ui::CommandButton>("btnWriteChemistry").userClick();
  EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), "Chemistry update is completed");
  uint8_t b[2];
  gauge->flash().read(120, 0, b, 2);
  EXPECT_EQ(b[0] << 8 | b[1], 0x9101) << "the tables and the ID, not the ID alone";
  EXPECT_FALSE(fs::exists(dir.file("Plugins/Chemistry/9101_Rb2.chem")));
  EXPECT_FALSE(c<ui::CommandButton>("btnWriteChemistry").enabled());
}

TEST_F(Custom, AnExistingCompanionIsNeverTouched) {
  const std::string companion = dir.file("Plugins/Chemistry/9101_Rb2.chem");
  // The extra comment line makes the companion differ from a plain copy of 9101.chem, so
  // overwriting it, or deleting and recreating it, would show in the comparison.
  ASSERT_FALSE(fs::writeFileAtomic(companion, fs::readFile(chem("9101")).value() + "# mine\n"));
  const std::string before = fs::readFile(companion).value();
  bench.dialogs_.queueFile(chem("9101"));
  c<ui::CommandButton>("btnWriteCusChm").userClick();
  c<ui::CommandButton>("btnWriteChemistry").userClick();
  EXPECT_EQ(fs::readFile(companion).value(), before);
}

TEST_F(Custom, CancellingEitherFileDialogTouchesNoBus) {
  gauge->takeLog();
  bench.dialogs_.queueFileCancel();
  c<ui::CommandButton>("btnWriteCusChm").userClick();
  EXPECT_FALSE(c<ui::CommandButton>("btnWriteChemistry").enabled());
  c<ui::TextBox>("txtTaskGroup", 1).userClick();
  // The log is emptied after the tab click, so what is checked below comes from the cancelled
  // read-back itself.
  gauge->takeLog();
  bench.dialogs_.queueFileCancel();
  c<ui::CommandButton>("btnRead_Chem").userClick();
  EXPECT_TRUE(gauge->takeLog().empty());
  EXPECT_FALSE(control->m_bBusy);
}

TEST_F(Custom, ReadChemFileWritesTheGaugesChemistry) {
  c<ui::TextBox>("txtTaskGroup", 1).userClick();
  bench.dialogs_.queueFile(dir.file("read.chem"));
  c<ui::CommandButton>("btnRead_Chem").userClick();
  // The file's existence alone would not reveal a step that went wrong on the way, so a box with
  // either error text fails the test as well.
  for (auto& s : bench.dialogs_.takeShown()) {
    EXPECT_EQ(s.text.find(" Error during"), std::string::npos) << s.text;
    EXPECT_EQ(s.text.find(" Error verifying"), std::string::npos) << s.text;
  }
  EXPECT_TRUE(fs::exists(dir.file("read.chem")));
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

TEST_F(Custom, AFileTheReaderCannotLoadIsNamedAndWriteStaysOff) {
  // A valid file is accepted first, so that there is an earlier choice to withdraw. If it survived
  // the failed load, the next click on the write button would program 9101 although the user had
  // picked another file.
  bench.dialogs_.queueFile(chem("9101"));
  c<ui::CommandButton>("btnWriteCusChm").userClick();
  ASSERT_TRUE(c<ui::CommandButton>("btnWriteChemistry").enabled());
  const std::string broken = dir.file("Plugins/Chemistry/broken.chem");
  ASSERT_FALSE(fs::writeFileAtomic(broken, "not a parameter file\n"));
  bench.dialogs_.takeShown();
  bench.dialogs_.queueFile(broken);
  c<ui::CommandButton>("btnWriteCusChm").userClick();
  const auto shown = bench.dialogs_.takeShown();
  ASSERT_EQ(shown.size(), 2u) << "the dialog and one message";
  EXPECT_NE(shown[1].text.find("Cannot load the chemistry file " + broken + ": "),
            std::string::npos)
      << shown[1].text;
  EXPECT_FALSE(c<ui::CommandButton>("btnWriteChemistry").enabled())
      << "the earlier file is not written in place of the one chosen";
  EXPECT_EQ(c<ui::TextBox>("txtCustChFName").text(), "");
}

// A Chem ID is judged in the four hex digits the gauge stores it as.
TEST_F(Custom, AChemIdIsJudgedAsItIsStored) {
  struct Case {
    const char* id;
    const char* says;  // nothing: the file can be written
  };
  const std::string only =
      "Only custom chemistries with CHEM ID's starting with 9 can be programmed from this screen";
  const Case cases[] = {
      {"9101", nullptr},
      {"9abc", nullptr},
      {"91", " Chem ID Read 91 is stored as 0091, which does not start with 9. "},
      {"950", " Chem ID Read 950 is stored as 0950, which does not start with 9. "},
      {"9G01", " Chem ID Read 9G01 is not a Chem ID the gauge can store (four hex digits). "},
      {"91011", " Chem ID Read 91011 is not a Chem ID the gauge can store (four hex digits). "},
      {"1910", " Chem ID Read does not start with 9. "},
  };
  const std::string text = fs::readFile(chem("9101")).value();
  const std::string line = "Chem ID, 0, H2, 9101, 9101";
  ASSERT_NE(text.find(line), std::string::npos);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    std::string edited = text;
    edited.replace(edited.find(line), line.size(),
                   std::string("Chem ID, 0, H2, ") + k.id + ", " + k.id);
    const std::string file = dir.file(std::string("custom") + k.id + ".chem");
    ASSERT_FALSE(fs::writeFileAtomic(file, edited));
    bench.dialogs_.takeShown();
    bench.dialogs_.queueFile(file);
    c<ui::CommandButton>("btnWriteCusChm").userClick();
    const auto shown = bench.dialogs_.takeShown();
    EXPECT_EQ(c<ui::CommandButton>("btnWriteChemistry").enabled(), k.says == nullptr);
    if (k.says) {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1].text, k.says + only);
    } else {
      EXPECT_EQ(shown.size(), 1u) << "the file dialog alone";
    }
  }
}

// A read-back asks before it writes over a file, and the chemistry library's own folder only
// with a question that names the library file; no answer but Yes touches the bus or the file.
TEST_F(Custom, ReadChemFileAsksBeforeReplacingAFileAndGuardsTheLibrary) {
  struct Case {
    const char* name;
    const char* file;
    bool exists;
    int32_t answer;  // 0: no question is expected
    const char* asks;
  };
  const Case cases[] = {
      {"the library's file, default", "Plugins/Chemistry/1210.chem", true, ui::mb::kNo,
       " is in the chemistry library: the chemistry list programs the files there. Replace the "
       "library's 1210.chem with the chemistry read from this gauge?"},
      {"the library's file, Yes", "Plugins/Chemistry/1210.chem", true, ui::mb::kYes,
       " is in the chemistry library: the chemistry list programs the files there. Replace the "
       "library's 1210.chem with the chemistry read from this gauge?"},
      {"a new library file", "Plugins/Chemistry/new.chem", false, ui::mb::kNo,
       " is in the chemistry library: the chemistry list programs the files there. Write the "
       "chemistry read from this gauge into the library as new.chem?"},
      {"a file of the user's, No", "mine.chem", true, ui::mb::kNo,
       " already exists. Replace it with the chemistry read from this gauge?"},
      {"a file of the user's, Yes", "mine.chem", true, ui::mb::kYes,
       " already exists. Replace it with the chemistry read from this gauge?"},
      {"a new file", "fresh.chem", false, 0, nullptr},
  };
  c<ui::TextBox>("txtTaskGroup", 1).userClick();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = dir.file(k.file);
    if (k.exists && !fs::exists(file)) {
      ASSERT_FALSE(fs::writeFileAtomic(file, "my notes\n"));
    }
    const std::optional<std::string> before = fs::readFile(file);
    ASSERT_EQ(before.has_value(), k.exists);
    bench.dialogs_.takeShown();
    gauge->takeLog();
    bench.dialogs_.queueFile(file);
    if (k.answer) bench.dialogs_.queueAnswer(k.answer);
    c<ui::CommandButton>("btnRead_Chem").userClick();
    const auto shown = bench.dialogs_.takeShown();
    ASSERT_GE(shown.size(), 1u);
    const bool written = k.answer != ui::mb::kNo;
    if (k.asks) {
      ASSERT_GE(shown.size(), 2u);
      EXPECT_EQ(shown[1].text, file + k.asks);
      EXPECT_EQ(shown[1].style, ui::mb::kYesNo | ui::mb::kExclamation | ui::mb::kDefaultButton2);
    }
    if (written) {
      EXPECT_NE(shown.back().text.find("was read from the device into " + file), std::string::npos)
          << shown.back().text;
      EXPECT_NE(fs::readFile(file), before);
    } else {
      EXPECT_EQ(shown.size(), 2u) << "the dialog and the question, nothing after";
      EXPECT_EQ(fs::readFile(file), before);
      EXPECT_TRUE(gauge->takeLog().empty());
    }
    if (!k.exists) fs::removeFile(file);
  }
}

// The gauge's verify is asked of its flash as found: a changed table is a chemistry that is not
// whole, and the checksum is not written to hide it.
TEST_F(Custom, ReadChemFileOfAChemistryThatIsNotWholeSaysSoAndSavesNothing) {
  c<ui::TextBox>("txtTaskGroup", 1).userClick();
  ASSERT_TRUE(gauge->poke(120, 10, {0x12, 0x34}));
  const auto before = gauge->flash().image();
  const std::string file = dir.file("read.chem");
  bench.dialogs_.takeShown();
  bench.dialogs_.queueFile(file);
  c<ui::CommandButton>("btnRead_Chem").userClick();
  EXPECT_EQ(lastShown(),
            "The gauge's checksum verify failed: the gauge holds a chemistry that is not whole. "
            "Program the chemistry again before using the gauge. Nothing was written to " +
                file + ".");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(gauge->flash().image() == before) << "a verify writes nothing";
}

// The copy a split-table device reads its tables from is the write's own: it goes on every way
// out, while a companion the user had stays as it was.
TEST_F(ChemScreen, AFailedCustomWriteLeavesNoCopyOfItsOwn) {
  useDevice("kv551_2_01.encr", 0x0551, 0x0201, "551.2.01");
  ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini"));
  control->show();
  c<ui::CommandButton>("cmdChemistry", 1).userClick();
  c<ui::CheckBox>("chkCustomChem").userClick();
  const std::string custom = dir.file("Plugins/Chemistry/9101.chem");
  const std::string companion = dir.file("Plugins/Chemistry/9101_Rb2.chem");
  // The write fails in both rounds, first with no companion and then with one the user made. The
  // optional covers both: nullopt has to stay nullopt, and existing content has to stay the same
  // byte for byte.
  for (bool userHadOne : {false, true}) {
    SCOPED_TRACE(userHadOne ? "the user's companion" : "no companion");
    if (userHadOne) {
      ASSERT_FALSE(fs::writeFileAtomic(companion, fs::readFile(custom).value() + "# mine\n"));
    }
    const std::optional<std::string> before = fs::readFile(companion);
    bench.dialogs_.queueFile(custom);
    c<ui::CommandButton>("btnWriteCusChm").userClick();
    c<ui::CommandButton>("btnWriteChemistry").userClick();
    EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), "Failed to update the chemistry")
        << "9101 has no split R_b tables";
    EXPECT_EQ(fs::readFile(companion), before);
  }
}

// A start-up that found no gauge marks the communication as failed; one that reaches it again
// starts over, so the device description is located and updates work.
TEST_F(ChemScreen, AStartUpThatReachesTheGaugeAgainClearsTheCommunicationFailure) {
  for (int32_t answer : {ui::mb::kNo, ui::mb::kYes}) {
    SCOPED_TRACE(answer == ui::mb::kYes ? "ignore future errors: Yes" : "No");
    gauge->nackAll();
    // The answer is queued before the show because the question comes up inside it. Whichever
    // answer was given, the next show that reaches the gauge has to clear the failure, so the
    // user's choice does not carry over.
    bench.dialogs_.queueAnswer(answer);
    control->show();
    ASSERT_TRUE(module.gCommFailed);
    bench.dialogs_.takeShown();
    gauge->clearFaults();
    control->show();
    EXPECT_FALSE(module.gCommFailed);
    EXPECT_EQ(module.NoAckCount, 0) << "the silence is counted from the gauge's answer";
    EXPECT_EQ(control->m_sEncrFile, "kv550_1_10.encr");
    // The flags alone would not prove recovery, so a complete update is run. The second round
    // starts from this working state and makes the gauge silent again.
    c<ui::CommandButton>("cmdChemistry", 1).userClick();
    c<ui::FlexGrid>("grdChemistry").userClickCell(4, 0);
    c<ui::CommandButton>("cmdChemistry", 2).userClick();
    EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), "Chemistry update is completed");
  }
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

// The long operations of the control, each with how to reach it and what the user sees when it
// went well.
class LongRun;
// One row of the table that the LongRun tests run over. The member pointers let a row name its own
// preparation and its own final check; LongRun is declared ahead because its definition needs this
// type in turn.
struct LongOp {
  // Becomes part of the generated test's name, so it has to be unique in the table and consist of
  // letters, digits or underscores.
  const char* name;
  void (LongRun::*prepare)();
  const char* button;
  // -1 for a button that is not part of a control array.
  int index;
  int fileDialogs;          // the operation's own
  // Null when the operation makes no file. A custom write names its temporary companion, which has
  // to be gone after a success too.
  const char* output;       // a file it makes, relative to the installation
  bool onTheLabel;          // its outcome is lblChemistry(0), else its last message box
  // Searched for as part of the text, so messages that go on with a file path match as well.
  const char* success;      // what the outcome says when it went well
  void (LongRun::*held)();  // the gauge or the file holds what was meant
};
// GoogleTest finds this through the argument's namespace and prints the row's name in failures;
// otherwise it would dump the struct's bytes.
void PrintTo(const LongOp& op, std::ostream* os) { *os << op.name; }

// Runs the same checks on each long operation of the table. The preparations and final checks are
// public because the table outside the class takes their addresses. A preparation leaves the
// screen one click away from the operation, with the file dialog's answer already queued if it
// needs one.
class LongRun : public ChemScreen, public ::testing::WithParamInterface<LongOp> {
 public:
  void onTheList() {
    c<ui::CommandButton>("cmdChemistry", 1).userClick();
    c<ui::CheckBox>("chkCustomChem").userClick();  // its buttons within reach too
    grid().userClickCell(4, 0);                    // 315
  }
  // 315 is selected in the list before the custom file is chosen, so a write that took the list's
  // selection in place of 9101 would fail the final check.
  void withACustomFile() {
    onTheList();
    bench.dialogs_.queueFile(dir.file("Plugins/Chemistry/9101.chem"));
    c<ui::CommandButton>("btnWriteCusChm").userClick();
  }
  void onTheDfiPanel() { c<ui::TextBox>("txtTaskGroup", 1).userClick(); }
  void readingBack() {
    onTheDfiPanel();
    bench.dialogs_.queueFile(dir.file("read.chem"));
  }
  void savingADfi() {
    onTheDfiPanel();
    bench.dialogs_.queueFile(dir.file("image.dfi"));
  }
  void savingARom() {
    c<ui::TextBox>("txtTaskGroup", 2).userClick();
    bench.dialogs_.queueFile(dir.file("image.rom"));
  }

  void holds315() { expectGaugeHolds(dir.file("Plugins/Chemistry/315.chem")); }
  void holds9101() {
    expectGaugeHolds(dir.file("Plugins/Chemistry/9101.chem"));
    EXPECT_FALSE(fs::exists(dir.file("Plugins/Chemistry/9101_Rb2.chem")));
  }
  void aReadBackFile() { EXPECT_TRUE(fs::exists(dir.file("read.chem"))); }
  void anImage() {
    const char* file = GetParam().output;
    // A missing file counts as size 0 and fails the comparison, where reading an empty optional
    // with value() would throw.
    EXPECT_EQ(fs::readFile(dir.file(file)).value_or("").size(), 1025u);
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  }

 protected:
  void SetUp() override {
    ChemScreen::SetUp();
    ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini"));
    control->show();
    (this->*GetParam().prepare)();
    bench.dialogs_.takeShown();
  }
  ui::FlexGrid& grid() { return c<ui::FlexGrid>("grdChemistry"); }
  void start() { c<ui::CommandButton>(GetParam().button, GetParam().index).userClick(); }

  // What the user sees at the end, and the file dialogs shown on the way.
  std::string outcome(const std::vector<ui::ScriptedDialogs::Shown>& shown) {
    // A hidden label counts as no outcome, so a caption the user cannot see does not pass as a
    // report.
    if (GetParam().onTheLabel) {
      auto& l = c<ui::Label>("lblChemistry", 0);
      return l.visible() ? l.caption() : std::string();
    }
    // Searched from the end for the last message box, passing over file dialogs. An operation that
    // said nothing gives an empty string, which the silent-gauge test rejects.
    for (auto s = shown.rbegin(); s != shown.rend(); ++s)
      if (s->kind == ui::ScriptedDialogs::Kind::Message) return s->text;
    return {};
  }
  static int fileDialogs(const std::vector<ui::ScriptedDialogs::Shown>& shown) {
    return static_cast<int>(std::count_if(shown.begin(), shown.end(), [](const auto& s) {
      return s.kind != ui::ScriptedDialogs::Kind::Message;
    }));
  }

  // What a click could change besides the operation's own outcome.
  std::string screenState() {
    // Packs the screen into one comparable string. With the second tab open it begins "--V--B-":
    // panel 2 visible, tab 1 bold. The grid follows with a star at each highlighted cell. The
    // status label is left out, since the operation itself changes it.
    std::string s;
    for (int p = 0; p < 4; ++p) s += c<ui::PictureBox>("picTask", p).visible() ? 'V' : '-';
    for (int g = 0; g < 3; ++g) s += c<ui::TextBox>("txtTaskGroup", g).fontBold() ? 'B' : '-';
    auto& g = grid();
    for (int r = 0; r < g.rows(); ++r)
      for (int col = 0; col < g.cols(); ++col)
        s += g.textMatrix(r, col) + (g.cellFormat(r, col).backColor == 0x10F447u ? "*|" : "|");
    return s + c<ui::CommandButton>("cmdChemSort").caption() + "|" + control->m_sChemFile + "|" +
           c<ui::TextBox>("txtCustChFName").text();
  }
  // A user clicking whatever is within reach.
  void clickEverything() {
    // Takes in the button that started the operation, so a nested second run would be noticed. The
    // click on cell 1,1 would select 1210 and change m_sChemFile if it got through.
    for (int i = 0; i < 4; ++i) c<ui::CommandButton>("cmdChemistry", i).userClick();
    c<ui::CommandButton>("cmdChemSort").userClick();
    grid().userClickCell(1, 1);
    for (const char* b : {"btnWriteCusChm", "btnWriteChemistry", "btnRead_Chem"})
      c<ui::CommandButton>(b).userClick();
    for (int i = 0; i < 2; ++i) {
      c<ui::CommandButton>("cmdReadWriteDFI", i).userClick();
      c<ui::CommandButton>("cmdReadWriteROM", i).userClick();
    }
    for (int g = 0; g < 3; ++g) c<ui::TextBox>("txtTaskGroup", g).userClick();
  }
};

TEST_P(LongRun, SucceedsAndSaysSo) {
  start();
  const auto shown = bench.dialogs_.takeShown();
  EXPECT_EQ(fileDialogs(shown), GetParam().fileDialogs);
  EXPECT_NE(outcome(shown).find(GetParam().success), std::string::npos) << outcome(shown);
  (this->*GetParam().held)();
  EXPECT_FALSE(control->m_bBusy);
  EXPECT_FALSE(control->progress().m_bFormLoaded);
}

TEST_P(LongRun, FailsAndSaysSoWhenTheGaugeIsSilent) {
  // The gauge is silenced after the preparation, so the operation starts from a normal, identified
  // state and meets the failure itself. It has to report something other than success and release
  // the busy flag.
  gauge->nackAll();
  start();
  const std::string seen = outcome(bench.dialogs_.takeShown());
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.find(GetParam().success), std::string::npos) << seen;
  EXPECT_FALSE(control->m_bBusy);
}

TEST_P(LongRun, ClicksDuringItDoNothing) {
  const std::string before = screenState();
  bool clicked = false;
  // The posted function runs when the operation waits on the virtual clock, so the clicks arrive
  // in its middle. The assertion on clicked guards against an operation that never waited, for
  // which the test would prove nothing.
  bench.clock_.post([&] {
    clicked = true;
    clickEverything();
  });
  start();
  ASSERT_TRUE(clicked) << "the clicks came inside the operation's waits";
  const auto shown = bench.dialogs_.takeShown();
  EXPECT_EQ(fileDialogs(shown), GetParam().fileDialogs) << "no second operation started";
  EXPECT_EQ(screenState(), before) << "no sort, selection or navigation";
  EXPECT_NE(outcome(shown).find(GetParam().success), std::string::npos) << outcome(shown);
  (this->*GetParam().held)();
  EXPECT_FALSE(control->m_bBusy);
}

// Another plug-in's scan (here one that behaves as the calibration's) never talks to the gauge
// between the operation's transfers, and talks again once it has ended.
TEST_P(LongRun, AnotherPluginsScanWaitsUntilItEnds) {
  constexpr uint8_t kScanned = 0x08;  // a reading no chemistry operation takes
  // The address of this variable identifies the scan as a bus user; its value is not used.
  const int scanner = 0;
  ClockTimer scan(bench.clock_, [&] {
    if (gauge->busHeldByOther(&scanner)) return;
    // The lease is released when the callback returns, so the scan holds the bus for one read at a
    // time and never between two ticks.
    host::BusLease lease(gauge.get(), &scanner);
    uint8_t b[2] = {};
    gauge->I2CReadBlock_(kScanned, 2, b, 0xAA);
  });
  scan.setInterval(50);
  scan.setEnabled(true);
  gauge->takeLog();
  start();
  // Gives the 50 ms timer a second of virtual time after the operation, so a scan that works again
  // leaves reads behind the operation's last transfer.
  bench.clock_.runFor(1000);
  const auto log = gauge->takeLog();
  auto own = [&](const sim::Transaction& t) { return t.command != kScanned; };
  const auto first = std::find_if(log.begin(), log.end(), own);
  // base() turns the reverse match into a position one past the last own transaction. For a log of
  // scan, own, own, scan, first is 1 and last is 3: nothing scanned may lie between them, and at
  // least one scan has to follow.
  const auto last = std::find_if(log.rbegin(), log.rend(), own).base();
  ASSERT_NE(first, log.end());
  EXPECT_EQ(std::count_if(first, last, [](const auto& t) { return t.command == kScanned; }), 0);
  EXPECT_GT(std::count_if(last, log.end(), [](const auto& t) { return t.command == kScanned; }), 0)
      << "the scan goes on afterwards";
}

TEST_P(LongRun, RefusedWhileAnotherPluginHoldsTheBus) {
  const int other = 0;
  // The lease stays held until the test ends, so the bus is taken for the operation's whole run.
  host::BusLease calibrating(gauge.get(), &other);
  ASSERT_TRUE(calibrating.held());
  const std::string label = c<ui::Label>("lblChemistry", 0).caption();
  gauge->takeLog();
  start();
  EXPECT_TRUE(gauge->takeLog().empty()) << "nothing on the bus";
  std::vector<std::string> boxes;
  for (auto& s : bench.dialogs_.takeShown())
    if (s.kind == ui::ScriptedDialogs::Kind::Message) boxes.push_back(s.text);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Another plug-in is using the gauge"), std::string::npos) << boxes[0];
  EXPECT_EQ(c<ui::Label>("lblChemistry", 0).caption(), label);
  if (GetParam().output) {
    EXPECT_FALSE(fs::exists(dir.file(GetParam().output)));
  }
  EXPECT_FALSE(control->m_bBusy);
  EXPECT_FALSE(control->progress().m_bFormLoaded);
}

// Designated initializers have to follow the order of the fields in LongOp. A new long operation
// gets all the LongRun checks by adding a row here, with its preparation and final check as public
// members of LongRun.
const LongOp kLongOps[] = {
    {.name = "UpdateFromTheList",
     .prepare = &LongRun::onTheList,
     .button = "cmdChemistry",
     .index = 2,
     .fileDialogs = 0,
     .output = nullptr,
     .onTheLabel = true,
     .success = "Chemistry update is completed",
     .held = &LongRun::holds315},
    {.name = "CustomWrite",
     .prepare = &LongRun::withACustomFile,
     .button = "btnWriteChemistry",
     .index = -1,
     .fileDialogs = 0,
     .output = "Plugins/Chemistry/9101_Rb2.chem",
     .onTheLabel = true,
     .success = "Chemistry update is completed",
     .held = &LongRun::holds9101},
    {.name = "ReadBack",
     .prepare = &LongRun::readingBack,
     .button = "btnRead_Chem",
     .index = -1,
     .fileDialogs = 1,
     .output = "read.chem",
     .onTheLabel = false,
     .success = "was read from the device into",
     .held = &LongRun::aReadBackFile},
    {.name = "ReadDfi",
     .prepare = &LongRun::savingADfi,
     .button = "cmdReadWriteDFI",
     .index = 0,
     .fileDialogs = 1,
     .output = "image.dfi",
     .onTheLabel = false,
     .success = "The data flash was saved to",
     .held = &LongRun::anImage},
    {.name = "ReadRom",
     .prepare = &LongRun::savingARom,
     .button = "cmdReadWriteROM",
     .index = 0,
     .fileDialogs = 1,
     .output = "image.rom",
     .onTheLabel = false,
     .success = "The data flash was saved to",
     .held = &LongRun::anImage},
};
// Each row runs through the five LongRun tests, 25 in all, under names such as
// Chemistry/LongRun.SucceedsAndSaysSo/ReadDfi, so one operation can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Chemistry, LongRun, ::testing::ValuesIn(kLongOps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::chem
