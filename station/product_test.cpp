// Product files as a line's engineer writes them: what a good one holds, and the one line a
// bad one is refused with.
#include "station/product.h"

#include <gtest/gtest.h>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/text/sha256.h"

namespace kv::app {
namespace {

// Ends inside [Product], so a test can append more product keys directly or open a new section. It
// has no [Steps], so readProduct refuses it when used alone.
constexpr const char* kHead = "[Product]\nName=PK-4S2P\nPartNumber=PN-4S2P-01\nDevice=550_1_10\n";

TEST(ProductFile, AGoodOneIsReadWithEveryKey) {
  fs::TempDir dir;
  // The text mixes the forms a reader must put up with: steps out of order, words in other cases,
  // comments after a blank, blanks around the equals sign, and a range with and without blanks.
  const std::string text = std::string(kHead) +
                           "Chemistry=1210         ; the cell\n"
                           "FastProgramming=1\n"
                           "Image=golden.dfi\n"
                           "[Steps]\n2=cc-offset\n1=image\n3=chemistry\n4=Verify\n"
                           "[References]\nVoltage=ask\nCurrent=option\nTemperature=Meter\n"
                           "[Fixture]\nLoad=command\nOn=relay \"load on\" 1\nOff=relay off\n"
                           "[Limits]\nVoltageReference=3 %\nVoltageResidual = 5 mV ; after\n"
                           "TemperatureResidual=0.5 degC\nOffsetLoad=5 mA\nCurrentReference=20 mA\n"
                           "CC Gain=0.8 .. 1.2\nvoltage scale=-5..70000\n";
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("PK.ini"), text));
  // The image has to exist or readNeeds refuses the product; its content is not looked at here.
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("golden.dfi"), "image"));
  std::string error;
  const auto p = readProduct(dir.file("PK.ini"), error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->path, dir.file("PK.ini"));
  // The hash is taken over the file exactly as written, comments and blanks included, not over the
  // parsed values.
  EXPECT_EQ(p->sha256, text::sha256Hex(text));
  EXPECT_EQ(p->name, "PK-4S2P");
  EXPECT_EQ(p->partNumber, "PN-4S2P-01");
  EXPECT_EQ(p->device, "550_1_10");
  EXPECT_EQ(p->chemistry, "1210");
  EXPECT_TRUE(p->fastProgramming);
  EXPECT_EQ(p->image, dir.file("golden.dfi"));
  // The order follows the step numbers, not the lines, which start with 2. "Verify" with a capital
  // is found as well.
  EXPECT_EQ(p->steps, (std::vector<StepKind>{StepKind::Image, StepKind::CcOffset,
                                             StepKind::Chemistry, StepKind::Verify}));
  EXPECT_EQ(p->voltage, ReferenceSource::Ask);
  EXPECT_EQ(p->temperature, ReferenceSource::Meter);
  EXPECT_EQ(p->current, ReferenceSource::Option);
  EXPECT_EQ(p->load, LoadSwitch::Command);
  EXPECT_EQ(p->loadOn, (std::vector<std::string>{"relay", "load on", "1"}));
  EXPECT_EQ(p->loadOff, (std::vector<std::string>{"relay", "off"}));
  EXPECT_EQ(p->voltageReference, (Tolerance{3, "%"}));
  EXPECT_EQ(p->voltageResidual, (Tolerance{5, "mV"}));
  EXPECT_EQ(p->temperatureResidual, (Tolerance{0.5, "degC"}));
  EXPECT_EQ(p->offsetLoad, (Tolerance{5, "mA"}));
  EXPECT_EQ(p->currentReference, (Tolerance{20, "mA"}));
  // A limit left out is an empty optional, which stays distinct from a tolerance of zero.
  EXPECT_FALSE(p->temperatureReference);
  EXPECT_FALSE(p->currentResidual);
  // Constants keep the order and the spelling of the file, so "voltage scale" stays in lower case.
  EXPECT_EQ(p->constants,
            (std::vector<ConstantRange>{{"CC Gain", 0.8, 1.2}, {"voltage scale", -5, 70000}}));
}

// Holds the three required product keys and one step. cc-offset is chosen because it calls for
// neither a Chem ID nor an image.
TEST(ProductFile, TheLeastOneTakesTheDefaults) {
  fs::TempDir dir;
  ASSERT_FALSE(
      fs::writeFileAtomic(dir.file("PK.ini"), std::string(kHead) + "[Steps]\n1=cc-offset\n"));
  std::string error;
  const auto p = readProduct(dir.file("PK.ini"), error);
  ASSERT_TRUE(p) << error;
  EXPECT_FALSE(p->fastProgramming);
  EXPECT_FALSE(p->load);
  EXPECT_EQ(p->voltage, ReferenceSource::Option);
  EXPECT_TRUE(p->image.empty());
  EXPECT_TRUE(p->constants.empty());
  EXPECT_FALSE(p->voltageReference);
}

TEST(ProductFile, ABadOneIsRefusedWithOneLineNamingTheKey) {
  struct Case {
    std::string text;   // after the product's head unless it starts with '['
    std::string error;  // after "PK.ini "
  };
  // Appended to cases whose subject lies elsewhere. Reading stops at the first error, so without a
  // valid [Steps] a bad limit or fixture would be reported as "names no step" instead.
  const std::string steps = "[Steps]\n1=cc-offset\n";
  const Case cases[] = {
      {"[Product]\nPartNumber=P\nDevice=550_1_10\n" + steps, "[Product] Name: is required"},
      {"[Product]\nName=P\nDevice=550_1_10\n" + steps, "[Product] PartNumber: is required"},
      {"[Product]\nName=P\nPartNumber=P\n" + steps, "[Product] Device: is required"},
      {"[Product]\nName=P\nPartNumber=P\nDevice=550.1.10\n" + steps,
       "[Product] Device: \"550.1.10\" is not a device key such as 550_1_10"},
      {"Colour=red\n" + steps, "[Product] Colour: is not a key of a product"},
      {"FastProgramming=yes\n" + steps, "[Product] FastProgramming: \"yes\" is not 0 or 1"},
      {"Chemistry=12G0\n" + steps, "[Product] Chemistry: \"12G0\" is not a Chem ID such as 1210"},
      {"", "[Steps]: names no step"},
      {"[Steps]\n1=cc-offset\n3=verify\n",
       "[Steps] 2: is missing: the steps are numbered 1, 2, 3 and so on"},
      {"[Steps]\n2=cc-offset\n", "[Steps] 1: is missing: the steps are numbered 1, 2, 3 and so on"},
      {"[Steps]\nfirst=cc-offset\n", "[Steps] first: is not a step number such as 1"},
      {"[Steps]\n1=calibrate\n",
       "[Steps] 1: \"calibrate\" is not a step; the steps are image, chemistry, cc-offset, "
       "board-offset, volt-temp, pack-current, verify"},
      {"[Steps]\n1=cc-offset\n2=cc-offset\n", "[Steps] 2: \"cc-offset\" is named twice"},
      {"[Steps]\n1=chemistry\n", "[Product] Chemistry: is required: [Steps] has chemistry"},
      {"[Steps]\n1=image\n", "[Product] Image: is required: [Steps] has image"},
      {"Image=none.dfi\n" + steps, "[Product] Image: "},  // the absolute path follows
      {steps + "[References]\nVoltage=typed\n",
       "[References] Voltage: \"typed\" is not option, ask or meter"},
      {steps + "[References]\nPressure=ask\n",
       "[References] Pressure: is not a reference; they are Voltage, Temperature and Current"},
      {steps + "[Fixture]\nLoad=relay\n",
       "[Fixture] Load: \"relay\" is not ask, command or simulator"},
      {steps + "[Fixture]\nLoad=command\nOff=relay off\n",
       "[Fixture] On: is required when Load is command"},
      {steps + "[Fixture]\nOn=relay \"on\n", "[Fixture] On: a quote is not closed"},
      {steps + "[Fixture]\nSwitch=1\n",
       "[Fixture] Switch: is not a key of a fixture; they are Load, On, Off"},
      {steps + "[Limits]\nVoltageResidual=5 V\n",
       "[Limits] VoltageResidual: 5 V is not a voltage limit; it takes mV or %"},
      {steps + "[Limits]\nTemperatureResidual=1 %\n",
       "[Limits] TemperatureResidual: 1 % is not a temperature limit; it takes degC"},
      {steps + "[Limits]\nOffsetLoad=5\n",
       "[Limits] OffsetLoad: 5 is not a current limit; it takes mA"},
      {steps + "[Limits]\nCurrentResidual=ten mA\n",
       "[Limits] CurrentResidual: \"ten mA\" is not a limit such as 3 mA; it takes mA or %"},
      {steps + "[Limits]\nVoltageReference=-3 %\n",
       "[Limits] VoltageReference: \"-3 %\" is not a limit such as 3 %; it takes % or mV"},
      {steps + "[Limits]\nCC Gain=1.2 .. 0.8\n",
       "[Limits] CC Gain: \"1.2 .. 0.8\" has its low end above its high end"},
      {steps + "[Limits]\nCC Gain=0.8\n",
       "[Limits] CC Gain: \"0.8\" is neither a known limit nor a range such as 0.8 .. 1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::TempDir dir;
    // rfind with position 0 can match at the start alone, so it works as a starts-with test. A
    // text that opens with [Steps] still gets the head; one that opens with [Product] replaces it.
    const std::string text = c.text.rfind("[Product]", 0) == 0 ? c.text : kHead + c.text;
    ASSERT_FALSE(fs::writeFileAtomic(dir.file("PK.ini"), text));
    std::string error;
    EXPECT_FALSE(readProduct(dir.file("PK.ini"), error));
    const std::string prefix = dir.file("PK.ini") + " ";
    // An ASSERT because the next line cuts the prefix off, and substr throws when its start lies
    // beyond the end of the string.
    ASSERT_EQ(error.substr(0, prefix.size()), prefix);
    // Just the length of the expected text is compared, which lets the missing image's case stop
    // before the temporary folder's path.
    EXPECT_EQ(error.substr(prefix.size(), c.error.size()), c.error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(ProductFile, OneThatCannotBeReadSaysWhy) {
  fs::TempDir dir;
  std::string error;
  EXPECT_FALSE(readProduct(dir.file("none.ini"), error));
  // 16 is the length of ": cannot be read". The reason in parentheses that follows is left out of
  // the comparison.
  EXPECT_EQ(error.substr(0, dir.file("none.ini").size() + 16),
            dir.file("none.ini") + ": cannot be read");
  // A folder exists but is not a regular file, so it is refused while reading the bytes, before
  // the INI is parsed.
  EXPECT_FALSE(readProduct(dir.path(), error));
  EXPECT_EQ(error, dir.path() + ": cannot be read (not a regular file)");
}

TEST(ProductFile, IsFoundByItsNameInTheHostFolderOrByItsPath) {
  fs::TempDir dir;
  std::filesystem::create_directories(dir.file("Products"));
  // The head alone will do, since findProduct checks that the file exists and does not parse it.
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("Products/PK-4S2P.ini"), kHead));
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("mine.ini"), kHead));
  std::string error;
  EXPECT_EQ(findProduct(dir.path(), "PK-4S2P", error), dir.file("Products/PK-4S2P.ini"));
  // A host folder that already ends in a slash must lead to the same path as one that does not.
  EXPECT_EQ(findProduct(dir.path() + "/", "PK-4S2P", error), dir.file("Products/PK-4S2P.ini"));
  EXPECT_EQ(findProduct("/elsewhere", dir.file("mine.ini"), error), dir.file("mine.ini"));
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  // The check in between is an EXPECT, so a mismatch there does not skip the restore.
  const std::string was = fs::currentDirectory();
  ASSERT_FALSE(fs::setCurrentDirectory(dir.path()));
  EXPECT_EQ(findProduct("/elsewhere", "mine.ini", error), dir.file("mine.ini"));
  ASSERT_FALSE(fs::setCurrentDirectory(was));

  struct Case {
    std::string name, error;
  };
  // The message shows which way the name was taken: a bare name reports the full path tried in the
  // host folder, a path is repeated as given.
  const Case cases[] = {
      {"PK-9", "no product PK-9 (" + dir.file("Products/PK-9.ini") + " does not exist)"},
      {"other/PK.ini", "other/PK.ini: no such product file"},
      {"", "no product named"},
  };
  for (const Case& c : cases) {
    // Cleared so that the message of the previous case cannot stand in for one that was not set.
    error.clear();
    EXPECT_EQ(findProduct(dir.path(), c.name, error), "");
    EXPECT_EQ(error, c.error);
  }
}

TEST(ProductFile, CommandWordsAreSplitWithoutAShell) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> words;
  };
  // "$HOME;rm" comes through as one plain word, since nothing is expanded and a semicolon does not
  // separate. The '' case expects an empty second word, not a missing one.
  const Case cases[] = {
      {"", true, {}},
      {"  relay   on ", true, {"relay", "on"}},
      {"relay 'a b' \"c d\"", true, {"relay", "a b", "c d"}},
      {"relay ''", true, {"relay", ""}},
      {"relay $HOME;rm", true, {"relay", "$HOME;rm"}},
      {"relay 'open", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> words;
    EXPECT_EQ(splitCommandWords(c.text, words), c.ok);
    // After an open quote the output still holds the words finished before it, here "relay", so
    // the words are compared only on success.
    if (c.ok) {
      EXPECT_EQ(words, c.words);
    }
  }
}

TEST(ProductFile, TheStepTableNamesEachStepOnce) {
  const auto steps = procedureSteps();
  ASSERT_EQ(steps.size(), 7u);
  // Comparing addresses proves more than equal content: were two rows to share a kind, the lookup
  // for the second would return the first and fail here.
  for (const StepInfo& s : steps) EXPECT_EQ(&stepInfo(s.kind), &s);
  EXPECT_STREQ(stepInfo(StepKind::CcOffset).key, "cc-offset");
  EXPECT_STREQ(stepInfo(StepKind::CcOffset).title, "CC offset");
}

}  // namespace
}  // namespace kv::app
