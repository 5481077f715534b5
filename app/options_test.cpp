/*
 * Checks how the two command-line parsers, parseOptions and parseRecordsOptions, read their
 * arguments, along with the usage and version texts. Most tests are tables: a row holds the
 * arguments and the outcome, and a loop parses the row and compares. A refused line must give an
 * empty optional and its reason in `error`; an accepted one has its fields compared. No state
 * passes between the tests, but the expected absolute paths are built from the process's current
 * folder, so the outcome does not depend on where the test is started.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <set>

#include "app/records_command.h"
#include "gauge/cal_style.h"
#include "platform/fs/files.h"

namespace kv::app {
namespace {

// The words of the synopsis: the usage's lines up to the first explanation.
std::set<std::string> synopsisWords() {
  // The cut falls at the first line that is indented by two spaces and starts with --. The usage
  // must have such a line: without one, find gives npos and resize throws std::length_error.
  std::string usage = usageText();
  usage.resize(usage.find("\n  --"));
  std::set<std::string> words;
  std::string word;
  // The added space ends the last word, which would otherwise stay in `word` and be lost. A piece
  // such as "[-V|--version]" gives the two words "-V" and "--version".
  for (char c : usage + " ") {
    if (c == ' ' || c == '[' || c == ']' || c == '|' || c == '\n') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

TEST(Usage, TheSynopsisNamesEveryOption) {
  const auto words = synopsisWords();
  // Compared one way only, since the synopsis also holds words that are no options, such as the
  // placeholder FILE.
  for (const auto& name : optionNames()) EXPECT_TRUE(words.count(name)) << name;
}

TEST(Options, WhatACommandLineSets) {
  std::string error;
  auto o = parseOptions({"--version"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->version);

  // The "-" after --script is a value here, not an option. realTime has no argument of its own in
  // this line: it follows from the i2c device, and the next case, without a device, leaves it
  // false.
  o = parseOptions({"--device", "i2c:/dev/i2c-3", "--headless", "--script", "-"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->device.kind, DeviceChoice::Kind::I2c);
  EXPECT_EQ(o->device.i2cPath, "/dev/i2c-3");
  EXPECT_TRUE(o->realTime) << "a real gauge needs its pauses in real time";
  o = parseOptions({"--headless", "--script", "-"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->realTime);

  // A repeated --sim adds to the list in the order given. The firmware word is read as
  // hexadecimal, so "0110" is 0x0110, or 272, and its leading zero does not make it octal.
  o = parseOptions({"--sim", "fault nack all", "--sim", "cca 20", "--fw", "0110"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->simCommands, (std::vector<std::string>{"fault nack all", "cca 20"}));
  EXPECT_EQ(o->device.sim.firmware, 0x0110);

  // The pack name must come through character for character, quotes and semicolon included; the
  // parser neither escapes nor rejects them.
  o = parseOptions({"--headless", "--script", "-", "--reply-marks", "--result", "r.json", "--pack",
                    "'; DROP TABLE records; --", "--operator", ""},
                   error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->replyMarks);
  EXPECT_EQ(o->resultFile, fs::currentDirectory() + "/r.json");
  EXPECT_EQ(o->pack, "'; DROP TABLE records; --");
  // An optional that holds "" differs from an empty one, so this fails if the parser treats an
  // empty operator as not given.
  EXPECT_EQ(o->operatorName, "") << "given, though empty";

  o = parseOptions({"--pack", "SN-1"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->pack, "SN-1") << "the window names the pack too";
  EXPECT_FALSE(o->operatorName);

  // A name is looked up in the host folder when the window opens, not read as a path here.
  o = parseOptions({"--product", "PK-4S2P", "--reference", "voltage=4012,current=-1800"}, error);
  // References may come in part: the quantities named are set, with their sign, and the
  // temperature, which is not named, stays empty instead of becoming 0.
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->product, "PK-4S2P");
  EXPECT_EQ(o->references.voltageMv, 4012);
  EXPECT_FALSE(o->references.temperatureC);
  EXPECT_EQ(o->references.currentMa, -1800);
}

// A path means the caller's folder at start, whatever folder is current later.
TEST(Options, PathsAreReadAgainstTheCallersFolder) {
  const std::string here = fs::currentDirectory();
  struct {
    std::vector<std::string> args;
    // The pointer to member lets a single loop check a different field of Options in each row.
    std::string Options::*member;
    std::string want;
  } cases[] = {
      {{"--host-folder", "st1"}, &Options::hostFolder, here + "/st1"},
      {{"--headless", "--script", "s.kvs"}, &Options::script, here + "/s.kvs"},
      {{"--headless", "--script", "-"}, &Options::script, "-"},
      {{"--headless", "--script", "-", "--result", "run1/st1/SN.json"},
       &Options::resultFile,
       here + "/run1/st1/SN.json"},
      {{"--bus-log", "/var/log/bus.csv"}, &Options::busLog, "/var/log/bus.csv"},
      {{"--bus-log", "bus.csv"}, &Options::busLog, here + "/bus.csv"},
      {{"--screenshot", "shot.png"}, &Options::screenshot, here + "/shot.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string error;
    auto o = parseOptions(c.args, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ((*o).*c.member, c.want);
  }
  std::string error;
  // The path is resolved after the "i2c:" prefix is taken off: "dev/i2c-1" is relative and gets
  // the current folder in front, while "/dev/i2c-3" in the test above stays as it is.
  auto o = parseOptions({"--device", "i2c:dev/i2c-1"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->device.i2cPath, here + "/dev/i2c-1");
}

TEST(Options, RefusalsSayWhatIsWrong) {
  struct {
    // The pack "P\xFF" "1" is written as two literals because \x takes in all hexadecimal digits
    // that follow and would swallow the 1. The byte in the message is counted from 1: P is byte 1
    // and 0xFF is byte 2.
    std::vector<std::string> args;
    // Only the start of the message. The last row stops after "not understood: " and so leaves the
    // wording of the detail open.
    std::string error;
  } cases[] = {
      {{"--versoin"}, "unknown option --versoin"},
      {{"--device", "usb"}, "--device is sim or i2c:/dev/i2c-N, not usb"},
      {{"--style", "99"}, "--style is " + gauge::calStyleRange()},
      {{"--style", "03"}, "--style is " + gauge::calStyleRange()},
      {{"--devtype", "12345"}, "--devtype is a hexadecimal word, not 12345"},
      {{"--fw", "x"}, "--fw is a hexadecimal word, not x"},
      {{"--script"}, "--script needs a value"},
      {{"--headless"}, "--headless needs --script FILE"},
      {{"--device", "i2c:/dev/i2c-1", "--sim", "cca 5"},
       "--sim needs the simulator, not --device i2c:"},
      {{"--reply-marks"}, "--reply-marks needs --headless"},
      {{"--result", "r.json"}, "--result needs --headless"},
      {{"--headless", "--script", "-", "--result", ""}, "--result is a file name"},
      {{"--pack"}, "--pack needs a value"},
      {{"--operator"}, "--operator needs a value"},
      {{"--pack",
        "P\xFF"
        "1"},
       "--pack is not UTF-8 text (byte 2 is 0xFF)"},
      {{"--operator", "J\xFCrgen"}, "--operator is not UTF-8 text (byte 2 is 0xFC)"},
      {{"--product", "PK-4S2P", "--headless", "--script", "-"},
       "--product opens the station view in the window"},
      {{"--product", "PK-4S2P", "--screenshot", "s.png"},
       "--product opens the station view in the window"},
      {{"--product", ""}, "--product is a product's name or file"},
      {{"--reference", "voltage=4012"}, "--reference needs --product"},
      {{"--product", "PK-4S2P", "--reference", "volts=4012"}, "--reference is not understood: "},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseOptions(c.args, error)) << c.args[0];
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// A value after its option or after its =, short names, -- ending the options, and Qt's own
// options set aside whole for the window's QApplication.
TEST(Options, HowACommandLineIsRead) {
  // The value is split off at the first = only, so "--pack=a=b" gives "a=b". An option that needs
  // a value takes the next argument even if it looks like an option, as in "--pack -reverse". The
  // number of dashes matters for style: "-style fusion" goes to Qt, while "--style 6" sets the
  // simulator's style.
  struct {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
    std::optional<std::string> pack;
    std::optional<int> style;
    // Expected in the order given, with each Qt option's value kept beside it and the program's
    // own options left out.
    std::vector<std::string> qt;
    bool help, version;
  } cases[] = {
      {{"--pack", "SN-1"}, "", "SN-1", {}, {}, false, false},
      {{"--pack=SN-1"}, "", "SN-1", {}, {}, false, false},
      {{"--pack=a=b"}, "", "a=b", {}, {}, false, false},
      {{"--pack", "-reverse"}, "", "-reverse", {}, {}, false, false},
      {{"--style=2"}, "", {}, 2, {}, false, false},
      {{"--help"}, "", {}, {}, {}, true, false},
      {{"-h"}, "", {}, {}, {}, true, false},
      {{"--version"}, "", {}, {}, {}, false, true},
      {{"-V"}, "", {}, {}, {}, false, true},
      {{"-platform", "offscreen", "-style", "fusion", "--qwindowtitle", "Line 3", "-reverse",
        "--style", "6", "--pack", "SN-2"},
       "",
       "SN-2",
       6,
       {"-platform", "offscreen", "-style", "fusion", "--qwindowtitle", "Line 3", "-reverse"},
       false,
       false},
      {{"-style=fusion", "--platform=offscreen"},
       "",
       {},
       {},
       {"-style=fusion", "--platform=offscreen"},
       false,
       false},
      {{"--foo"}, "unknown option --foo", {}, {}, {}, false, false},
      {{"--foo=1"}, "unknown option --foo", {}, {}, {}, false, false},
      {{"-x"}, "unknown option -x", {}, {}, {}, false, false},
      {{"--sealed=1"}, "--sealed takes no value", {}, {}, {}, false, false},
      {{"--device=usb"}, "--device is sim or i2c:/dev/i2c-N, not usb", {}, {}, {}, false, false},
      {{"--", "--help"}, "unknown option --help", {}, {}, {}, false, false},
      {{"--", "-platform", "offscreen"}, "unknown option -platform", {}, {}, {}, false, false},
      {{"SN-1"}, "unknown option SN-1", {}, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::string error;
    const auto o = parseOptions(c.args, error);
    // An empty string has the terminating zero as its first character, so this is true just for
    // the rows that expect a refusal.
    if (*c.error) {
      EXPECT_FALSE(o);
      // Compared whole, unlike the prefixes of RefusalsSayWhatIsWrong.
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->pack, c.pack);
    EXPECT_EQ(o->device.sim.style, c.style);
    EXPECT_EQ(o->qtArguments, c.qt);
    EXPECT_EQ(o->help, c.help);
    EXPECT_EQ(o->version, c.version);
  }
}

// The records command shares the ways of writing a value and the "--" rule with parseOptions, but
// it knows no Qt options: "-platform" is refused here.
TEST(RecordsOptions, HowACommandLineIsRead) {
  struct {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
    // Plain strings, so a filter that is not given is expected as "".
    std::string pack, since;
    // Table is both the default and what "text" selects. Rows that expect a refusal leave this {},
    // and it is not compared for them.
    RecordsOptions::Format format;
    bool help;
  } cases[] = {
      {{"--pack", "SN-1", "--format", "csv"}, "", "SN-1", "", RecordsOptions::Format::Csv, false},
      {{"--pack=SN-1", "--format=json"}, "", "SN-1", "", RecordsOptions::Format::Json, false},
      {{"--since=2026-12-23"},
       "",
       "",
       "2026-12-23T00:00:00.000Z",
       RecordsOptions::Format::Table,
       false},
      {{"--help"}, "", "", "", RecordsOptions::Format::Table, true},
      {{"-h"}, "", "", "", RecordsOptions::Format::Table, true},
      {{"--foo"}, "unknown option --foo", "", "", {}, false},
      {{"--pack"}, "--pack needs a value", "", "", {}, false},
      {{"--forward=1"}, "--forward takes no value", "", "", {}, false},
      {{"--format", "xml"}, "--format is table, text, csv or json, not xml", "", "", {}, false},
      {{"--pack", "SN-1", "--format", "text"},
       "",
       "SN-1",
       "",
       RecordsOptions::Format::Table,
       false},
      {{"--since", "2026-13-01"},
       "--since is a date such as 2026-12-23 or 2026-12-23T20:45:00, not 2026-13-01",
       "",
       "",
       {},
       false},
      {{"--", "--forward"}, "unknown option --forward", "", "", {}, false},
      {{"-platform", "offscreen"}, "unknown option -platform", "", "", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::string error;
    const auto o = parseRecordsOptions(c.args, error);
    if (*c.error) {
      EXPECT_FALSE(o);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->filter.pack, c.pack);
    // A date alone is filled up to the start of its day: "2026-12-23" becomes
    // "2026-12-23T00:00:00.000Z". Month 13 is refused.
    EXPECT_EQ(o->filter.since, c.since);
    EXPECT_EQ(o->format, c.format);
    EXPECT_EQ(o->help, c.help);
  }
}

TEST(Version, NamesTheProgramVersionBuildTypeAndQt) {
  const std::string v = versionText("6.4.2");
  // The front and the end of the text are checked separately and the build type between them is
  // left open, so the test holds for a Release and a Debug build alike.
  EXPECT_EQ(v.rfind(std::string("kvvalmo ") + KV_TEST_VERSION + " (", 0), 0u) << v;
  EXPECT_NE(v.find(" build, Qt 6.4.2)"), std::string::npos) << v;
}

}  // namespace
}  // namespace kv::app
