// The pieces every request goes through: decoding, local days, CSV cells, HTML escaping.
#include <gtest/gtest.h>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_csv.h"
#include "dashboard/request.h"

namespace kv::dashboard {
namespace {

// The NUL case builds its text with an explicit length, since a literal would end at the zero byte
// and compare as empty. The three bytes of the arrow show that escapes are decoded byte by byte.
TEST(Decoding, PercentEscapesAndPlus) {
  struct Case {
    std::string in;
    bool plus;
    std::optional<std::string> out;
  } cases[] = {
      {"a%20b", false, "a b"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2F..%2f", false, "/../"},
      {"%00", false, std::string(1, '\0')},
      {"%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"%E2%86%92", false, "\xE2\x86\x92"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in, c.plus), c.out) << c.in;
}

// Decoding with plus as space still gives the text back, because a space is encoded as %20 and a
// plus as %2B. The literal is split before "ck" so that the hex escape does not take in the c.
TEST(Decoding, EncodeIsUndoneByDecode) {
  for (const std::string& s : std::vector<std::string>{"x' OR '1'='1", "<b>&\"", "a/b?c#d",
                                                       "p\xC3\xA4"
                                                       "ck",
                                                       " +%"})
    EXPECT_EQ(percentDecode(percentEncode(s), true), s);
}

// The empty pair in "&&" is dropped, "c" without '=' gets an empty value, and %26 does not split
// d. Of the two a's both are kept, and param finds the first.
TEST(Decoding, ParamsInOrderWithEmptyValues) {
  auto p = parseParams("a=1&b=&c&&d=x%26y&a=2");
  ASSERT_TRUE(p);
  const Params expected{{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x&y"}, {"a", "2"}};
  EXPECT_EQ(*p, expected);
  EXPECT_EQ(*param(*p, "a"), "1");
  EXPECT_EQ(param(*p, "z"), nullptr);
  EXPECT_FALSE(parseParams("a=%G1"));
}

// The leap days cover the century rule: 2000 divides by 400 and has a 29 February, 1900 does not.
TEST(LocalDays, OnlyCalendarDays) {
  for (const std::string& good : std::vector<std::string>{"2026-12-23", "2024-02-29", "2000-02-29"})
    EXPECT_EQ(validDay(good), good);
  for (const std::string& bad :
       std::vector<std::string>{"2026-13-01", "2026-02-29", "1900-02-29", "2026-12-32", "2026-1-01",
                                "20261223", "2026-12-23T00:00", "", "'; DROP"})
    EXPECT_FALSE(validDay(bad)) << bad;
}

// 2026 is no leap year, so the day before 1 March is the 28th.
TEST(LocalDays, StepsOverMonthsAndYears) {
  EXPECT_EQ(dayAfter("2026-12-31", 1), "2027-01-01");
  EXPECT_EQ(dayAfter("2026-03-01", -1), "2026-02-28");
  EXPECT_EQ(dayAfter("2026-12-23", -6), "2026-12-17");
}

TEST(LocalDays, MidnightAndClockAgreeWithTheZone) {
  // Whatever the zone, local midnight shown in local time is 00:00:00 of that day.
  const std::string start = utcStartOf("2026-06-15");
  EXPECT_EQ(localDateTime(start), "2026-06-15 00:00:00");
  // A text that is no time comes back unchanged.
  EXPECT_EQ(localClock("not a time"), "not a time");
}

// The text "-2" gets the guarding quote and the number -2 does not, which rests on the CsvCell
// constructor chosen. Where a cell also needs double quotes, as with "=a,b", the guard goes inside
// them.
TEST(CsvCells, FormulasAreDefused) {
  struct Case {
    CsvCell cell;
    std::string out;
  } cases[] = {
      {CsvCell("=1+1"), "'=1+1"},
      {CsvCell("+cmd"), "'+cmd"},
      {CsvCell("-2"), "'-2"},
      {CsvCell("@SUM(A1)"), "'@SUM(A1)"},
      {CsvCell("\tcmd"), "'\tcmd"},
      {CsvCell("\rcmd"), "\"'\rcmd\""},
      {CsvCell(int64_t{-2}), "-2"},
      {CsvCell("a,b"), "\"a,b\""},
      {CsvCell("say \"hi\""), "\"say \"\"hi\"\"\""},
      {CsvCell("=a,b"), "\"'=a,b\""},
      {CsvCell(" pad"), "\" pad\""},
      {CsvCell("plain"), "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvLine({c.cell}), c.out + "\r\n") << c.cell.text;
}

// Both kinds of quote are escaped, so the result can also stand inside an attribute, and the
// input's '&' is escaped once, not again within the new entities.
TEST(Html, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(escapeHtml("<a href=\"x\" title='y'>&</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
}

}  // namespace
}  // namespace kv::dashboard
