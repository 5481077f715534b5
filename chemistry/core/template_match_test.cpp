/*
 * Exercises matching a template and reading a chemistry back, on a simulated gauge and a private
 * copy of the plug-in folder, so that a test may edit or delete templates. Successful read-backs
 * are judged by the gauge: the file must verify on it, or give the same flash when programmed
 * again. Failures are judged by status, by the boxes shown and by what is left on disk. texts()
 * and takeLog() empty what they return, so each call covers just what happened since the one
 * before.
 */
#include "chemistry/core/template_match.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "chemistry/core/df_value.h"
#include "chemistry/core/programming.h"
#include "chemistry/core/testing/core_bench.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {
namespace {

namespace stdfs = std::filesystem;

class Templates : public CoreBench {
 protected:
  // A copy of the sample plug-in folder, for tests that change its templates.
  void SetUp() override {
    // The copy is made first because CoreBench::SetUp() ends in wire(), which points the module at
    // it.
    stdfs::copy(sampleData() + "/Plugins", dir.file("Plugins"), stdfs::copy_options::recursive);
    CoreBench::SetUp();
  }
  // make() replaces the module, so this runs again for each new one, and a test that switches to
  // kSplitRb still uses the copied templates.
  void wire() override { m.pluginFolder = dir.file("Plugins"); }
  std::string nb(const char* name) {
    return dir.file(std::string("Plugins/Chemistry/NBTemplate/") + name);
  }
  int32_t readBack(const std::string& out) {
    std::string name;
    if (int32_t st = Match_Template(m, device.description, "NB", name)) return st;
    return Read_From_Device(m, device.description, "NB", name, out);
  }
  std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename());
    // A directory is listed in no set order; sorting lets the result be compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Templates, EachDeviceMatchesItsLayoutsTemplate) {
  std::string name;
  EXPECT_EQ(Match_Template(m, device.description, "NB", name), 0);
  EXPECT_EQ(name, "nb_single_rb.encr");
  make(kSplitRb);
  EXPECT_EQ(Match_Template(m, device.description, "NB", name), 0);
  EXPECT_EQ(name, "nb_split_rb.encr");
  EXPECT_TRUE(texts().empty());
}

TEST_F(Templates, AChemistryReadBackIsTheOneTheGaugeHolds) {
  std::string chem = sampleData() + "/Plugins/Chemistry/5120.chem";
  ASSERT_EQ(WriteChemistry(m, chem, ""), 0);
  ASSERT_EQ(WriteChemID(m, chem), 0);
  std::string name, out = dir.file("read back.chem");
  ASSERT_EQ(Match_Template(m, device.description, "NB", name), 0);
  ASSERT_EQ(Read_From_Device(m, device.description, "NB", name, out), 0);
  auto back = xcfg::loadFile(out);
  ASSERT_TRUE(back.ok) << back.error;
  // The read-back file follows the template's classes, so the table is in class 3 here and in
  // class 0 of the chemistry file below. The name check guards that fixed position against a
  // changed template.
  const auto& ocva = back.model.classes[3].subclasses[0];
  ASSERT_EQ(ocva.name, "OCVa Table");
  EXPECT_EQ(ocva.items[0].value, "5120") << "the Chem ID as the gauge holds it";
  auto original = xcfg::loadFile(chem);
  EXPECT_EQ(ocva.items[5].value, original.model.classes[0].subclasses[0].items[5].value);
  texts();
  EXPECT_EQ(VerifyChemChecksum(m, out), 0) << "the read-back file verifies on the gauge";
}

TEST_F(Templates, AFailedReadEndsTheReadBackWithItsStatus) {
  std::string name, out = dir.file("broken.chem");
  // Matched while the gauge still answers, so that the failure below can come from the read alone.
  ASSERT_EQ(Match_Template(m, device.description, "NB", name), 0);
  gauge->nackAll();
  EXPECT_NE(Read_From_Device(m, device.description, "NB", name, out), 0);
  EXPECT_FALSE(fs::exists(out)) << "no value is stored that was not read";
}

TEST_F(Templates, ASplitDevicesReadBackIsWhatItsUpdateReads) {
  make(kSplitRb);
  ASSERT_EQ(update(sampleData() + "/Plugins/Chemistry/4402.chem"), 0);
  const std::string out = dir.file("split back.chem");
  ASSERT_EQ(readBack(out), 0);
  EXPECT_FALSE(fs::exists(companionFile(out))) << "the file holds every table: no companion";
  EXPECT_EQ(VerifyChemChecksum(m, out), 0) << "the read-back file verifies on the gauge";
  EXPECT_TRUE(texts().empty());

  // Programmed into a fresh gauge of the device, it gives the flash the original gave.
  const auto programmed = gauge->flash().image();
  // The image is taken before this line because make() replaces the gauge. The new one starts from
  // the device description, so its flash can equal the image only through what the file programs.
  make(kSplitRb);
  EXPECT_EQ(update(out), 0);
  EXPECT_TRUE(gauge->flash().image() == programmed);
  EXPECT_TRUE(texts().empty());
}

TEST_F(Templates, AReadBackThatFailsPartWayLeavesTheChosenFileAsItWas) {
  const std::string out = dir.file("mine.chem");
  // writeFileAtomic() gives an error that tests as false when the write succeeded, hence
  // ASSERT_FALSE.
  ASSERT_FALSE(fs::writeFileAtomic(out, "my own notes\n"));
  std::string name;
  ASSERT_EQ(Match_Template(m, device.description, "NB", name), 0);
  gauge->armAfter(200, [](sim::SimGauge& g) { g.nackAll(); });  // some parameters in
  EXPECT_NE(Read_From_Device(m, device.description, "NB", name, out), 0);
  EXPECT_EQ(fs::readFile(out).value(), "my own notes\n");
  // The whole folder is compared, so a leftover shows whatever its name. "Plugins" sorts first
  // because capitals come before small letters.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"Plugins", "mine.chem"}))
      << "no temporary file left";
  const auto shown = texts();
  ASSERT_FALSE(shown.empty());
  // rfind() from position 0 finds the text only at the very start. The parameter where the read
  // stopped is left open, since it depends on the count above.
  EXPECT_EQ(shown.back().rfind("Reading the chemistry from the gauge failed at ", 0), 0u)
      << shown.back();
  EXPECT_NE(shown.back().find(". Nothing was written to " + out + "."), std::string::npos)
      << shown.back();
}

TEST_F(Templates, ATemplateItemTheDeviceLacksIsNamedAndNothingIsRead) {
  const std::string hh = dir.file("Plugins/Chemistry/HHTemplate/hh_single_rb.encr");
  std::string text = fs::readFile(hh).value();
  const size_t at = text.find("    item: Q Invalid MinV");
  // The line goes in right after the end of the Q Invalid MinV line, so the extra item belongs to
  // that item's subclass, the one the message names.
  text.insert(text.find('\n', at) + 1, "    item: Q Invalid Extra, 10, I2, 0, 0\n");
  ASSERT_FALSE(fs::writeFileAtomic(hh, text));
  const std::string out = dir.file("hh.chem");
  // Drops the transfers made so far, so that the log checked below holds those of the read alone.
  gauge->takeLog();
  EXPECT_EQ(Read_From_Device(m, device.description, "HH", "hh_single_rb.encr", out), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "The device description has no Gas Gauging.OL Cfg.Q Invalid Extra, which "
                         "the template hh_single_rb.encr reads. Nothing was written to " +
                         out + "."});
  EXPECT_TRUE(gauge->takeLog().empty()) << "nothing read from the gauge";
  EXPECT_FALSE(fs::exists(out));
}

TEST(ReadProgress, FirstIsZeroLastIsHundred) {
  // A single parameter is first and last at once, and 100 wins. Of three, the steps are 0/2, 1/2
  // and 2/2, giving 0, 50 and 100.
  EXPECT_EQ(readProgress(0, 1), 100);
  EXPECT_EQ(readProgress(0, 3), 0);
  EXPECT_EQ(readProgress(1, 3), 50);
  EXPECT_EQ(readProgress(2, 3), 100);
}

TEST_F(Templates, NoTemplatesOrTwoThatMatch) {
  stdfs::remove_all(dir.file("Plugins/Chemistry/NBTemplate"));
  // The folder is put back empty, so the case tested is a folder without templates, not a missing
  // folder.
  stdfs::create_directory(dir.file("Plugins/Chemistry/NBTemplate"));
  std::string name;
  EXPECT_EQ(Match_Template(m, device.description, "NB", name), kShownFailure);
  EXPECT_EQ(
      texts(),
      std::vector<std::string>{
          "No Notebook Templates found. Please contact Orvel and obtain Encrypted Template Files"});
  // One template under two names: both fit the device, so neither can be chosen. The status equals
  // that of the case above, and only the message tells them apart.
  stdfs::copy(sampleData() + "/Plugins/Chemistry/NBTemplate/nb_single_rb.encr", nb("a.encr"));
  stdfs::copy(sampleData() + "/Plugins/Chemistry/NBTemplate/nb_single_rb.encr", nb("b.encr"));
  EXPECT_EQ(Match_Template(m, device.description, "NB", name), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{
                         " The Chem File you are trying to program matches more than "
                         "one Template. Please get in touch with Orvel to sort this out"});
}

TEST_F(Templates, ADeviceSubclassWithMoreItemsIsAnotherLayout) {
  std::string text = fs::readFile(nb("nb_single_rb.encr")).value();
  size_t at = text.find("    item: R_b 14,");
  // Erases the whole line, its newline included. The template then has one item fewer than the
  // device's subclass, which stands for a device that extends it.
  text.erase(at, text.find('\n', at) + 1 - at);
  ASSERT_FALSE(fs::writeFileAtomic(nb("nb_single_rb.encr"), text));
  std::string name;
  EXPECT_EQ(Match_Template(m, device.description, "NB", name), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{"Device encr and template file do not match "});
}

TEST_F(Templates, HandheldTemplatesAreReadButNotMatched) {
  std::string name;
  EXPECT_EQ(Match_Template(m, device.description, "HH", name), kShownFailure);
  EXPECT_TRUE(texts().empty()) << "refused without a message";
  // The template's name is given outright, since matching refuses this kind.
  EXPECT_EQ(Read_From_Device(m, device.description, "HH", "hh_single_rb.encr", dir.file("hh.chem")),
            0);
  EXPECT_TRUE(fs::exists(dir.file("hh.chem")));
}

}  // namespace
}  // namespace kv::chem
