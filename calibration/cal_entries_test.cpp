/*
 * Runs decimalNumber over a table of texts and compares each result, a value or nullopt, with the
 * expected one.
 */
#include "calibration/cal_entries.h"

#include <gtest/gtest.h>

namespace kv::cal {
namespace {

TEST(DecimalNumber, TheWholeTextOrNothing) {
  const struct {
    const char* text;
    std::optional<double> number;
  } cases[] = {
      {"25.5", 25.5},
      {"-2000", -2000},
      {"+4000", 4000},
      {" 3810 ", 3810},
      {".5", 0.5},
      {"-03.2", -3.2},
      {"0", 0},
      {"25,5", std::nullopt},
      {"3810abc", std::nullopt},
      {"abcd", std::nullopt},
      {"1e3", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"0x10", std::nullopt},
      {"25.5.1", std::nullopt},
      {"38 10", std::nullopt},
      {"--5", std::nullopt},
      {"Err_Rd", std::nullopt},
  };
  // The comparison is between optionals, so a refused text must give nullopt and not merely zero;
  // the quotes in the message make blanks and the empty text visible.
  for (const auto& k : cases) EXPECT_EQ(decimalNumber(k.text), k.number) << '"' << k.text << '"';
}

}  // namespace
}  // namespace kv::cal
