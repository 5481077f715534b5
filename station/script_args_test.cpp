/*
 * Pins down which words the rules accept and how a command line is split into fixed words, further
 * words and options. The first test feeds single words to readWord; the second passes whole lines
 * to readArgs and also checks what is left in bad, which tells a wrong count from a wrong word.
 */
#include "station/script_args.h"

#include <gtest/gtest.h>

namespace kv::app::script {
namespace {

// The refused words sit just past a limit or are forms that a looser number parser would take,
// such as "+1", "0x1" or "1.0" for an integer. The value 0 for a choice, a pair or a text means
// accepted, so it must differ from nullopt.
TEST(ReadWord, EachRuleTakesOnlyItsWords) {
  struct {
    ArgRule rule;
    const char* word;
    std::optional<double> value;
  } cases[] = {
      {hex(0xFF), "aB", 0xAB},
      {hex(0xFF), "100", std::nullopt},
      {hex(0xFFFFFFFF), "0FFFFFFFF", std::nullopt},  // nine digits
      {hex(0xFF), "0x1", std::nullopt},
      {hex(0xFF), "", std::nullopt},
      {integer(-5, 5), "-5", -5},
      {integer(-5, 5), "6", std::nullopt},
      {integer(0, 9), "+1", std::nullopt},
      {integer(0, 9), "1.0", std::nullopt},
      {integer(0, 9), "99999999999999999999", std::nullopt},
      {real(0, 1), "0.25", 0.25},
      {real(0, 1), "1e-3", 0.001},
      {real(0, 1e9), "inf", std::nullopt},
      {real(-1e9, 1e9), "nan", std::nullopt},
      {real(0, 1), "1.0001", std::nullopt},
      {real(0, 1), "0.5s", std::nullopt},
      {oneOf("cal|chem"), "chem", 0},
      {oneOf("cal|chem"), "ca", std::nullopt},
      {pair(), "caption=two words", 0},
      {pair(), "=x", std::nullopt},
      {pair(), "caption", std::nullopt},
      {text(), "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(readWord(c.rule, c.word), c.value) << c.word;
}

// One fixed word and up to three more give a limit of four before the options, so five plain words
// fail on the count.
TEST(ReadArgs, FixedWordsThenTheRestThenTrailingOptions) {
  const ArgSpec write{
      .fixed = {hex(0xFF)}, .rest = hex(0xFF), .maxRest = 3, .options = {{"addr", hex(0xFF)}}};
  std::string bad;
  auto a = readArgs(write, {"3E", "01", "02", "addr=16"}, bad);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->words, (std::vector<std::string>{"3E", "01", "02"}));
  EXPECT_EQ(a->values, (std::vector<double>{0x3E, 1, 2}));
  EXPECT_EQ(a->option("addr"), 0x16);
  EXPECT_EQ(a->option("seed"), std::nullopt);

  EXPECT_FALSE(readArgs(write, {"3E", "01", "02", "03", "04"}, bad)) << "more than maxRest";
  EXPECT_EQ(bad, "") << "a count, not a word, is wrong";
  EXPECT_FALSE(readArgs(write, {"3E", "addr=16", "01"}, bad)) << "options only at the end";
  EXPECT_EQ(bad, "addr=16");
  // The option's name is right but 0x100 is above its limit of 0xFF, and bad holds the whole word,
  // name included.
  EXPECT_FALSE(readArgs(write, {"3E", "addr=100"}, bad));
  EXPECT_EQ(bad, "addr=100");
  EXPECT_FALSE(readArgs(write, {}, bad)) << "the fixed word is missing";

  const ArgSpec typed{.fixed = {text(), text()}};
  a = readArgs(typed, {"txtEntry(0)", "addr=16"}, bad);
  ASSERT_TRUE(a) << "a word with '=' is an option only where the command has that option";
  EXPECT_EQ(a->words[1], "addr=16");

  // This command takes no plain words, so an unknown option is left over as one word too many.
  const ArgSpec truth{.options = {{"voltage", real(0, 65535)}}};
  a = readArgs(truth, {"voltage=4000", "voltage=3600"}, bad);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->option("voltage"), 3600) << "the last one written counts";
  EXPECT_FALSE(readArgs(truth, {"current=1"}, bad)) << "not an option of the command";
}

}  // namespace
}  // namespace kv::app::script
