#include "gauge/cal_style.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace kv::gauge {
namespace {

TEST(CalStyle, OnlyTheTableRowsAreKnownStyles) {
  const auto rows = calStyles();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(findCalStyle(rows[i].code), &rows[i]);
    if (i > 0) {
      EXPECT_LT(rows[i - 1].code, rows[i].code) << "in the order of their codes";
    }
  }
  for (int code : {rows.front().code - 1, rows.back().code + 1, rows.back().code + 3, 32767}) {
    EXPECT_EQ(findCalStyle(code), nullptr) << code;
    EXPECT_EQ(calStyle(code).tempOffsetPos, -1) << code << ": an unknown style has no fields";
    EXPECT_EQ(calStyle(code).voltScalePos, -1) << code;
    EXPECT_FALSE(calStyle(code).writesSecondRow()) << code;
  }
}

std::vector<CalStyle> withCodes(std::initializer_list<int> codes) {
  std::vector<CalStyle> rows;
  for (int code : codes) rows.push_back({.code = code});
  return rows;
}

TEST(CalStyle, TheCodesAsTheUserReadsThem) {
  const struct {
    std::vector<CalStyle> rows;
    const char *range, *usage;
  } cases[] = {
      {withCodes({0, 1, 2, 3, 4, 5, 6}), "0 to 6", "0..6"},
      {withCodes({0, 2, 5}), "0, 2, 5", "0|2|5"},
      {withCodes({3}), "3", "3"},
      {withCodes({1, 2, 4}), "1, 2, 4", "1|2|4"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(calStyleRange(k.rows), k.range) << k.range;
    EXPECT_EQ(calStyleUsage(k.rows), k.usage) << k.usage;
  }
}

std::string readDoc(const std::string& name) {
  std::ifstream in(std::string(KV_DOCS_SOURCE) + "/" + name);
  EXPECT_TRUE(in) << "cannot read docs/" << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A style added to the table is a style the docs promise.
TEST(CalStyle, TheDocsStateTheCodesOfTheTable) {
  const struct {
    const char* doc;
    std::string before;  // the codes follow it, up to `after`
    char after;
    std::string codes;
  } cases[] = {
      {"scripts.md", "[style=", ']', calStyleUsage()},
      {"i2c-dev.md", "[style=", ']', calStyleUsage()},
      {"simulator.md", "calibration style (", ')', calStyleRange()},
  };
  for (const auto& k : cases) {
    const std::string text = readDoc(k.doc);
    int stated = 0;
    for (size_t at = text.find(k.before); at != std::string::npos;
         at = text.find(k.before, at + 1), ++stated) {
      const size_t from = at + k.before.size();
      EXPECT_EQ(text.substr(from, text.find(k.after, from) - from), k.codes) << k.doc;
    }
    EXPECT_GT(stated, 0) << k.doc << " no longer states the codes";
  }
}

}  // namespace
}  // namespace kv::gauge
