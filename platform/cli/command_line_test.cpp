/*
 * Checks the command-line reader against one small table of options: what it makes of valid
 * arguments, how it words a refusal, and how it treats negative numbers. The accepted lines are
 * flattened by shown() into one string, so a single comparison covers names, values and order.
 */
#include "platform/cli/command_line.h"

#include <gtest/gtest.h>

namespace kv::cli {
namespace {

const std::vector<Option> kTable = {
    {{"h", "help"}, ""}, {{"V", "version"}, ""}, {{"pack"}, "SERIAL"},
    {{"sim"}, "WORDS"},  {{"sealed"}, ""},
};

// Each given option as "name=value", then each word as "[word]".
std::string shown(const CommandLine& line) {
  std::string s;
  for (const auto& g : line.options) s += (s.empty() ? "" : " ") + g.name + "=" + g.value;
  for (const auto& w : line.words) s += (s.empty() ? "" : " ") + ("[" + w + "]");
  return s;
}

TEST(CommandLine, WhatItReads) {
  // An option that takes a value takes the next argument whatever it looks like, so "--pack
  // --sealed" gives pack the value "--sealed". The byte strings are split after \xFF because a hex
  // escape would swallow the 1 that follows as another digit.
  struct {
    std::vector<std::string> args;
    const char* read;
  } cases[] = {
      {{"--pack", "SN-1"}, "pack=SN-1"},
      {{"--pack=SN-1"}, "pack=SN-1"},
      {{"--pack="}, "pack="},
      {{"--pack", "--sealed"}, "pack=--sealed"},
      {{"--sim", "cca 20", "--sealed", "--sim=truth voltage=4000"},
       "sim=cca 20 sealed= sim=truth voltage=4000"},
      {{"-h"}, "help="},
      {{"-V"}, "version="},
      {{"-hV"}, "help= version="},
      {{"a", "--sealed", "b"}, "sealed= [a] [b]"},
      {{"--", "--pack", "-h"}, "[--pack] [-h]"},
      {{"-"}, "[-]"},
      {{"--pack",
        "P\xFF"
        "1",
        "J\xFCrgen"},
       "pack=P\xFF"
       "1 [J\xFCrgen]"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto line = parse(kTable, c.args, error);
    ASSERT_TRUE(line) << c.args[0] << ": " << error;
    EXPECT_EQ(shown(*line), c.read) << c.args[0];
  }
}

TEST(CommandLine, RefusalsNameTheWordAsGiven) {
  // In "-platfrom" the letters are read as short options; p is none, and the whole word is named,
  // not the letter.
  struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--foo"}, "unknown option --foo"},
      {{"--foo=1"}, "unknown option --foo"},
      {{"--sealed", "-x"}, "unknown option -x"},
      {{"-platfrom", "offscreen"}, "unknown option -platfrom"},
      {{"--pack"}, "--pack needs a value"},
      {{"--sealed=1"}, "--sealed takes no value"},
      {{"-1250"}, "unknown option -1250"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(kTable, c.args, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

TEST(CommandLine, NegativeNumbersAsWordsWhereAValueMayBeOne) {
  std::string error;
  // Each negative number is swapped for a mark before Qt parses and put back after, so -7 can be
  // the value of pack while -1250 and -0.5 stay words.
  const auto line = parse(kTable, {"-1250", "--pack", "-7", "-0.5", "x"}, error,
                          {.negativeNumbersAreWords = true});
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(shown(*line), "pack=-7 [-1250] [-0.5] [x]");
  EXPECT_FALSE(parse(kTable, {"-1250", "--nope"}, error, {.negativeNumbersAreWords = true}));
  EXPECT_EQ(error, "unknown option --nope");
}

TEST(CommandLine, TheRefusalIsOneLineAndAHint) {
  EXPECT_EQ(refusal("kvvalmo records", "unknown option --foo"),
            "kvvalmo records: unknown option --foo (kvvalmo records --help lists the options)");
}

}  // namespace
}  // namespace kv::cli
