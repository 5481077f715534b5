// The failures page over a real SQLite store, in a zone an hour east of UTC so that a local day
// and hour are not the stored UTC ones: which station fails and why, each count a link to
// exactly its records or runs, a station picked, the hours of the period, and names that are
// markup or a query of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "dashboard/dashboard_fixture.h"
#include "dashboard/html.h"
#include "dashboard/pages.h"
#include "records/sqlite_store.h"

namespace kv::dashboard {
namespace {

using testing::between;
using testing::DashboardFixture;
using ::testing::HasSubstr;
using testing::kDay;
using testing::localAt;
using testing::LocalZone;
using ::testing::Not;
using testing::unescapeHref;

// The default period ends on this day, 2026-12-23, and begins on 2026-12-17. The tests below write
// both days out in full in their expected links and file names.
const std::string kToday = kDay;
const std::string kYesterday = dayAfter(kDay, -1);
// The default period, as a page's links name it.
const std::string kWeekInHtml = "since=" + dayAfter(kDay, -6) + "&amp;until=" + kToday;

// An hour east of UTC, all year.
constexpr const char* kEastOfUtc = "<+01>-1";
// An hour east, two in summer: the clock goes back from 03:00 to 02:00 on 2026-10-25.
constexpr const char* kSummerTime = "CET-1CEST,M3.5.0,M10.5.0/3";

// The local zone comes first, so that it is set before the store and the fixture's clock.
class FailuresPage : public ::testing::Test, public LocalZone, public DashboardFixture {
 protected:
  // A POSIX zone gives what to add to local time to reach UTC, so the -1 in the string means an
  // hour east.
  FailuresPage() : LocalZone(kEastOfUtc) {}
  // Lets a derived fixture run the same helpers in another zone.
  explicit FailuresPage(const char* zone) : LocalZone(zone) {}

  // Writes a pack run through a store of its own, opened on the fixture's database file. Both
  // helpers throw or report at the point of failure, so a set-up that went wrong does not turn up
  // later as a wrong count.
  records::PackRun run(const std::string& pack, const std::string& started,
                       const std::string& station, const std::string& verdict,
                       const std::string& reason = "") {
    std::string error;
    // Opened at the first run and kept until the test ends; a test without runs does not open it.
    if (!runs_) runs_ = records::SqliteStore::open(path_, error);
    if (!runs_) throw std::runtime_error(error);
    records::PackRun r = records::testing::samplePackRun(pack, started);
    // These three replace whatever the sample holds, the reason also when it is empty, so that a
    // run added without one really has none.
    r.station = station;
    r.verdict = verdict;
    r.reason = reason;
    runs_->addPackRun(r, error);
    if (!error.empty()) throw std::runtime_error(error);
    return r;
  }
  records::Record failed(const std::string& station, const std::string& started,
                         const std::string& operation, int32_t status, const std::string& message) {
    // The pack is named after the start time, so failures at different times belong to different
    // packs.
    return add("P-" + started, started, operation, false, station, status, message);
  }

  // A day of the line: line-1 fails calibration most; line-2 once just after midnight;
  // line-3 only passes; line-4 has one passing run and no records. Records of the week before
  // and of the next local day (the same UTC day) are outside.
  void aDayOfTheLine() {
    // The expected counts rest on this data. line-1 has 4 failed operations, 2 failed runs and 1
    // tester fault, 7 in all; line-2 has 2 failed operations and 2 failed runs, 4 in all. A record
    // added here changes numbers in several tests.
    for (int minute : {5, 35})
      failed("line-1", localAt(kToday, 9, minute), "cal", 5, "out of range");
    failed("line-1", localAt(kToday, 10, 15), "cal", 5, "out of range");
    failed("line-1", localAt(kToday, 10, 20), "chem-update", -3, "no answer");
    add("P1", localAt(kToday, 10, 30), "cal", true, "line-1");
    // Half past midnight local is 23:30 UTC on the day before, so grouping by UTC days would lose
    // this failure from today.
    failed("line-2", localAt(kToday, 0, 30), "cal", 5, "out of range");
    // The message is empty on purpose, to show that its link still carries "message=" and does not
    // list failures with other messages.
    failed("line-2", localAt(kToday, 11), "chem-update", 7, "");
    add("P3", localAt(kToday, 8), "cal", true, "line-3");
    run("R1", localAt(kToday, 9, 40), "line-1", "fail", "residual high");
    run("R2", localAt(kToday, 11, 10), "line-1", "fail", "residual high");
    run("R3", localAt(kToday, 11, 20), "line-1", "tester-fault", "meter silent");
    run("R4", localAt(kToday, 11, 30), "line-1", "pass");
    // No reason is given, so that the page has to link to runs with an empty one.
    run("R5", localAt(kToday, 0, 40), "line-2", "fail");
    run("R6", localAt(kToday, 10, 40), "line-2", "fail", "cell open");
    run("R7", localAt(kToday, 10, 50), "line-4", "pass");
    // Seven days back is one day before the default period begins.
    failed("line-1", localAt(dayAfter(kDay, -7), 9), "cal", 5, "last week");
    // 00:10 on the next local day is 23:10 UTC on kToday, so this one would be counted if the
    // period were cut by UTC days.
    failed("line-1", localAt(dayAfter(kDay, 1), 0, 10), "cal", 5, "tomorrow");
  }

  Response ok(const std::string& target) {
    Response r = get(target);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void. A wrong status is reported and the test goes on with the body it got.
    EXPECT_EQ(r.status, 200) << target << "\n" << r.body;
    return r;
  }

 private:
  std::unique_ptr<records::SqliteStore> runs_;
};

// A count of a page: its cell's class, where it leads, and the number shown.
struct Count {
  std::string cls, href;
  int64_t n = 0;
};

// Reads the linked numbers back from a page's table cells, so that a test can follow each link and
// compare. A nought has no link and is left out.
std::vector<Count> countsOn(const std::string& body) {
  std::vector<Count> out;
  for (const std::string& cell : between(body, "<td class=\"", "</td>")) {
    const size_t a = cell.find("\"><a href=\"");
    if (a == std::string::npos) continue;
    // 11 is the length of the text searched for above, from its first quote to the one that opens
    // the link.
    const size_t hrefAt = a + 11, hrefEnd = cell.find("\">", hrefAt);
    const std::string text = cell.substr(hrefEnd + 2, cell.find("</a>") - hrefEnd - 2);
    // A station's name is a link in a cell as well; the test for digits keeps it out of the
    // counts.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) continue;
    // The link is unescaped as a browser would do it, so that &amp; is a plain & again when the
    // test requests it.
    out.push_back(
        {cell.substr(0, a), unescapeHref(cell.substr(hrefAt, hrefEnd - hrefAt)), std::stoll(text)});
  }
  return out;
}

// With 0 as its last position rfind can match at the start only, so it does not search the rest of
// the string.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The part of the page from the element that starts with `open` to the next `close`.
std::string part(const std::string& body, const std::string& open, const std::string& close) {
  const size_t at = body.find(open);
  // Nothing found gives an empty string, which a test can compare with "" to show that a row is
  // absent.
  if (at == std::string::npos) return {};
  return body.substr(at, body.find(close, at) - at);
}

std::string stationRow(const std::string& body, const std::string& station) {
  return part(body, "<tr class=\"station-failures\" data-station=\"" + station + "\">", "</tr>");
}

std::string reasonsOf(const std::string& body, const std::string& station) {
  // The station must be given as the page writes it, so a name with markup would have to be
  // escaped first.
  return part(body, "<section class=\"station-reasons\" data-station=\"" + station + "\">",
              "</section>");
}

// The hours of a table by hour, each checked to name its time as it shows it.
std::vector<std::string> hourCells(const std::string& table) {
  std::vector<std::string> shown;
  for (const std::string& cell :
       between(table, "<td class=\"hour\"><time datetime=\"", "</time>")) {
    const size_t end = cell.find("\">");
    std::string datetime = cell.substr(0, end);
    shown.push_back(cell.substr(end + 2));
    // Position 10 is the "T" after the ten characters of the day. Put a space there and
    // 2026-12-23T09:00 must read exactly as the text shown, 2026-12-23 09:00.
    EXPECT_EQ(datetime.replace(10, 1, " "), shown.back());
  }
  return shown;
}

// Counts the rows of a /runs page by the start of their class. The space after "run" keeps out
// classes that merely begin with those letters.
size_t runsOn(const std::string& body) { return between(body, "<tr class=\"run ", ">").size(); }

// Follows the links instead of comparing their text, so it fails when a count and the filter
// behind it come apart, whichever of the two changed.
TEST_F(FailuresPage, EveryCountListsExactlyItsRecordsOrRuns) {
  aDayOfTheLine();
  for (const std::string& target :
       std::vector<std::string>{"/failures", "/failures?station=line-2", "/failures?station=line-1",
                                "/failures?since=" + kToday + "&until=" + kToday,
                                "/failures?since=" + kYesterday + "&until=" + kYesterday}) {
    const Response page = ok(target);
    // Counts the links followed, because the loop would pass without checking anything on a page
    // that has none.
    int lists = 0;
    for (const Count& c : countsOn(page.body)) {
      const bool records = startsWith(c.href, "/records?");
      // A link to /failures, such as the sum of an "Other" row, leads to another summary and not
      // to a list that could be counted.
      if (!records && !startsWith(c.href, "/runs?")) continue;
      ++lists;
      const Response behind = ok(c.href);
      EXPECT_EQ(records ? uuidsOn(behind.body).size() : runsOn(behind.body),
                static_cast<size_t>(c.n))
          << target << ": " << c.cls << " " << c.href;
    }
    // The day before kToday has no failures in this data and so no links; the other targets must
    // each give at least one.
    if (target.find(kYesterday) == std::string::npos) {
      EXPECT_GT(lists, 0) << target;
    }
  }
}

TEST_F(FailuresPage, EachStationItsFailuresAndTopReasonsMostFirst) {
  aDayOfTheLine();
  const Response page = ok("/failures");
  EXPECT_THAT(page.body,
              HasSubstr("<h1>Failures from <time datetime=\"2026-12-17\">2026-12-17</time> to "
                        "<time datetime=\"2026-12-23\">2026-12-23</time></h1>"));
  // The cells are compared whole, links included. line-2 has no tester fault, so its last cell is
  // a bare 0 without a link.
  struct {
    const char* station;
    std::vector<std::string> cells;
  } rows[] = {
      {"line-1",
       {"<td class=\"failed-operations\"><a "
        "href=\"/records?since=2026-12-17&amp;until=2026-12-23&amp;"
        "station=line-1&amp;outcome=failed\">4</a></td>",
        "<td class=\"failed-runs\"><a href=\"/runs?since=2026-12-17&amp;until=2026-12-23&amp;"
        "station=line-1&amp;verdict=fail\">2</a></td>",
        "<td class=\"tester-faults\"><a href=\"/runs?since=2026-12-17&amp;until=2026-12-23&amp;"
        "station=line-1&amp;verdict=tester-fault\">1</a></td>"}},
      {"line-2",
       {"<td class=\"failed-operations\"><a "
        "href=\"/records?since=2026-12-17&amp;until=2026-12-23&amp;"
        "station=line-2&amp;outcome=failed\">2</a></td>",
        "<td class=\"failed-runs\"><a href=\"/runs?since=2026-12-17&amp;until=2026-12-23&amp;"
        "station=line-2&amp;verdict=fail\">2</a></td>",
        "<td class=\"tester-faults\">0</td>"}},
  };
  for (const auto& row : rows)
    for (const auto& cell : row.cells)
      EXPECT_THAT(stationRow(page.body, row.station), HasSubstr(cell));
  EXPECT_EQ(stationRow(page.body, "line-3"), "") << "no failures";
  // 7 failures against 4. The names alone would give the same order, so it is the ranked reasons
  // below that show sorting by count.
  EXPECT_LT(page.body.find("data-station=\"line-1\""), page.body.find("data-station=\"line-2\""))
      << "the station failing most comes first";

  // Operations and runs ranked together, each linked to its own list.
  const std::string one = reasonsOf(page.body, "line-1");
  // The counts are 3, 2, 1 and 1. The last two tie, and there the failed operation comes before
  // the pack run.
  const std::vector<std::string> ranked = {
      "<td class=\"operation\">cal</td><td class=\"status\">5</td><td class=\"message\">out of "
      "range</td><td class=\"failed\"><a href=\"/records?since=2026-12-17&amp;until=2026-12-23&amp;"
      "station=line-1&amp;operation=cal&amp;outcome=failed&amp;status=5&amp;message=out%20of%"
      "20range\">3</a>",
      "<td class=\"operation\">pack run</td><td class=\"status\">failed</td><td "
      "class=\"message\">residual high</td><td class=\"failed\"><a "
      "href=\"/runs?since=2026-12-17&amp;until=2026-12-23&amp;station=line-1&amp;verdict=fail&amp;"
      "reason=residual%20high\">2</a>",
      "<td class=\"operation\">chem-update</td><td class=\"status\">-3</td>",
      "<td class=\"status\">tester fault</td><td class=\"message\">meter silent</td>",
  };
  size_t at = 0;
  for (const auto& r : ranked) {
    // Each search starts where the previous piece was found, so a piece that stands too early is
    // not found: the order is tested along with the text.
    const size_t found = one.find(r, at);
    ASSERT_NE(found, std::string::npos) << r << "\nin order in\n" << one;
    at = found;
  }
  // A run with no reason still names it, empty, so that it is not every run of the verdict.
  EXPECT_THAT(reasonsOf(page.body, "line-2"),
              HasSubstr("href=\"/runs?since=2026-12-17&amp;until=2026-12-23&amp;station=line-2&amp;"
                        "verdict=fail&amp;reason=\">1</a>"));
}

TEST_F(FailuresPage, WhatIsShownForWhatIsAsked) {
  aDayOfTheLine();
  // Two stations without failures mark the line between known and unknown: line-3 has only a
  // passing record and line-4 only a passing run. Neither may be called unknown, while line-9,
  // which has nothing, must be.
  struct {
    const char* why;
    std::string target;
    std::vector<std::string> shown, notShown;
  } cases[] = {
      {"one station",
       "/failures?station=line-2",
       {"<h1>Failures at line-2 from <time datetime=\"2026-12-17\">2026-12-17</time> to <time "
        "datetime=\"2026-12-23\">2026-12-23</time></h1>",
        "<option value=\"line-2\" selected>line-2</option>", "<option value=\"line-1\">",
        "<td class=\"operation\">chem-update</td><td class=\"status\">7</td><td "
        "class=\"message\"></td><td class=\"count\"><a "
        "href=\"/records?since=2026-12-17&amp;until=2026-12-23&amp;station=line-2&amp;operation="
        "chem-update&amp;outcome=failed&amp;status=7&amp;message=\">1</a>",
        "href=\"/failures?" + kWeekInHtml + "&amp;station=line-2&amp;format=csv\""},
       {"data-station=\"line-1\"", "no answer", "id=\"unknown-station\"", "id=\"no-failures\"",
        "<option value=\"line-3\">"}},
      {"every station",
       "/failures?station=",
       {"<h1>Failures from <time datetime=\"2026-12-17\">2026-12-17</time> to <time "
        "datetime=\"2026-12-23\">2026-12-23</time></h1>",
        "<option value=\"\">All stations</option>", "data-station=\"line-1\"",
        "data-station=\"line-2\""},
       {" selected>", "id=\"no-failures\""}},
      {"a station the period does not know",
       "/failures?station=line-9",
       {"<p id=\"unknown-station\">No records of station \"line-9\" from <time "
        "datetime=\"2026-12-17\">2026-12-17</time> to "
        "<time datetime=\"2026-12-23\">2026-12-23</time>.</p>",
        "<option value=\"line-1\">"},
       {"<tr class=\"station-failures\"", "<tr class=\"failure\"", "<tr class=\"hour-failures\""}},
      {"a station that only passed",
       "/failures?station=line-3",
       {"<p id=\"no-failures\">No failures at line-3 from <time "
        "datetime=\"2026-12-17\">2026-12-17</time> to <time "
        "datetime=\"2026-12-23\">2026-12-23</time>.</p>",
        "<option value=\"line-3\" selected>"},
       {"id=\"unknown-station\"", "<tr class=\"station-failures\""}},
      {"a station with passing runs only",
       "/failures?station=line-4",
       {"<p id=\"no-failures\">No failures at line-4 from"},
       {"id=\"unknown-station\""}},
      {"a period with nothing",
       "/failures?since=2026-11-01&until=2026-11-02",
       {"<p id=\"no-failures\">No failures from <time datetime=\"2026-11-01\">2026-11-01</time> to "
        "<time datetime=\"2026-11-02\">2026-11-02</time>.</p>",
        "<table id=\"by-reason\">"},
       {"<tr class=\"", "<option value=\"line-1\">"}},
      {"the local day, not the UTC one",
       "/failures?since=" + kToday + "&until=" + kToday,
       {"<td class=\"message\">out of range</td>"},
       {"tomorrow", "last week"}},
  };
  for (const auto& c : cases) {
    const Response r = ok(c.target);
    for (const auto& s : c.shown) EXPECT_THAT(r.body, HasSubstr(s)) << c.why;
    // Looked for in the whole page, form and links included, so a piece listed here must not be a
    // part of something the page rightly shows.
    for (const auto& s : c.notShown) EXPECT_THAT(r.body, Not(HasSubstr(s))) << c.why;
  }
}

TEST_F(FailuresPage, TopReasonsThenTheRestSummedLinkingToThemAll) {
  // Seven reasons at one station, 7 down to 1 failures; the second is a run's.
  for (int reason = 0; reason < 7; ++reason)
    for (int i = 0; i < 7 - reason; ++i) {
      // The reason sets the hour and the repetition the minute, so no two failures start at the
      // same time.
      const std::string at = localAt(kToday, 8 + reason, i);
      // The second reason is made of six runs, which must rank between operations with 7 and 5
      // failures. The counts shown are then 7, 6, 5, 4 and 3, and 2 + 1 = 3 are left for "Other".
      if (reason == 1)
        run("R" + std::to_string(i), at, "line-1", "fail", "reason 1");
      else
        failed("line-1", at, "cal", reason, "reason " + std::to_string(reason));
    }
  const std::string all = reasonsOf(ok("/failures").body, "line-1");
  // Comparing the whole list tests the order and the cut at five together. The "Other" row has no
  // message cell and so adds nothing to it.
  EXPECT_EQ(between(all, "<td class=\"message\">", "</td>"),
            (std::vector<std::string>{"reason 0", "reason 1", "reason 2", "reason 3", "reason 4"}));
  EXPECT_THAT(all, HasSubstr("<tr class=\"other\"><td class=\"operation\" colspan=\"3\">Other (2 "
                             "reasons)</td><td class=\"failed\"><a href=\"/failures?" +
                             kWeekInHtml + "&amp;station=line-1\">3</a></td></tr>"));

  const std::string one = reasonsOf(ok("/failures?station=line-1").body, "line-1");
  // The "Other" row led here, so all seven reasons must be listed and none summed.
  EXPECT_EQ(between(one, "<td class=\"message\">", "</td>").size(), 7u) << one;
  EXPECT_THAT(one, Not(HasSubstr("class=\"other\"")));
}

TEST_F(FailuresPage, HoursAreLocalAcrossMidnightAndDays) {
  // Three local days are in play: 2026-12-21, 2026-12-22 and 2026-12-23.
  const std::string before = dayAfter(kDay, -2);
  // 23:30 and, in the UTC day before, 00:30 local; then the middle of the next day.
  failed("line-1", localAt(before, 23, 30), "cal", 5, "late");
  failed("line-1", localAt(kYesterday, 0, 30), "cal", 5, "past midnight");
  failed("line-1", localAt(kYesterday, 0, 50), "cal", 5, "past midnight");
  // A failed run and a tester fault in the same hour. The page gets the failed ones by taking the
  // tester faults from the runs that did not pass, 2 - 1 = 1, so each column must show 1.
  run("R1", localAt(kYesterday, 0, 40), "line-1", "fail", "residual high");
  run("R2", localAt(kYesterday, 0, 45), "line-1", "tester-fault", "meter silent");
  failed("line-2", localAt(kToday, 9, 10), "cal", 5, "today");
  // Checks the set-up itself: 00:30 on the 22nd must be stored as 23:30 UTC on the 21st. In a zone
  // without an offset the rest would pass and prove nothing about local hours.
  ASSERT_EQ(localAt(kYesterday, 0, 30).substr(0, 10), before) << "the zone is east of UTC";

  const Response page = ok("/failures?since=" + before + "&until=" + kToday);
  const std::string hours = part(page.body, "<table id=\"by-hour\">", "</table>");
  // Two records and two runs in the hour after midnight make one row, and hours without failures
  // have none.
  EXPECT_EQ(hourCells(hours), (std::vector<std::string>{before + " 23:00", kYesterday + " 00:00",
                                                        kToday + " 09:00"}));
  // The two kinds of link name an hour differently: /records takes one day as since and until
  // together with the hour, /runs takes day and hour.
  const std::vector<std::string> midnight = {
      "<td class=\"failed-operations\"><a href=\"/records?since=" + kYesterday + "&amp;until=" +
          kYesterday + "&amp;hour=0&amp;station=line-1&amp;outcome=failed\">2</a></td>",
      "<td class=\"failed-runs\"><a href=\"/runs?day=" + kYesterday +
          "&amp;hour=0&amp;station=line-1&amp;verdict=fail\">1</a></td>",
      "<td class=\"tester-faults\"><a href=\"/runs?day=" + kYesterday +
          "&amp;hour=0&amp;station=line-1&amp;verdict=tester-fault\">1</a></td>",
  };
  for (const auto& cell : midnight) EXPECT_THAT(hours, HasSubstr(cell));
  // Following the links shows that /records cuts the hour in local time as this table does.
  for (const Count& c : countsOn(hours))
    if (startsWith(c.href, "/records?")) {
      EXPECT_EQ(uuidsOn(ok(c.href).body).size(), static_cast<size_t>(c.n)) << c.href;
    }

  EXPECT_THAT(
      part(ok("/failures?since=" + kYesterday + "&until=" + kYesterday + "&station=line-1").body,
           "<table id=\"by-hour\">", "</table>"),
      Not(HasSubstr("23:00")))
      << "the hour before local midnight is the day before";
}

TEST_F(FailuresPage, StationNamesThatAreMarkupOrAQueryStayText) {
  // Already holds an entity, so that escaping it again can be told from leaving it alone: the page
  // must show &amp;amp; for it.
  const std::string markup = "<b>\"x'&amp;";
  // Left unencoded in a link, this would ask for line-1 instead, and the # would cut off the
  // parameters after it.
  const std::string query = "a&station=line-1#x";
  // Begins with "=", which a spreadsheet would run as a formula when the CSV is opened.
  const std::string formula = "=HYPERLINK(\"x\")";
  for (const std::string& station : {markup, query, formula}) {
    // The message carries markup too, since messages reach the page by way of other cells than
    // station names.
    failed(station, localAt(kToday, 9), "cal", 5, "<i>" + station);
    run("R-" + station, localAt(kToday, 9, 30), station, "fail", station);
  }
  // The page of another station must not show this message. It would if the name with
  // "station=line-1" in it were read as a parameter.
  failed("line-1", localAt(kToday, 9), "cal", 5, "line-1's own");

  const Response page = ok("/failures");
  // Meaningful as long as the page's own markup uses neither of these tags, so that one found here
  // must have come from the data.
  EXPECT_THAT(page.body, Not(HasSubstr("<b>")));
  EXPECT_THAT(page.body, Not(HasSubstr("<i>")));
  EXPECT_THAT(page.body, HasSubstr("data-station=\"&lt;b&gt;&quot;x&#39;&amp;amp;\""));
  EXPECT_THAT(page.body, HasSubstr("station=a%26station%3Dline-1%23x"));
  for (const Count& c : countsOn(page.body))
    if (startsWith(c.href, "/records?")) {
      EXPECT_EQ(uuidsOn(ok(c.href).body).size(), static_cast<size_t>(c.n)) << c.href;
    }

  for (const std::string& station : {markup, query}) {
    const Response one = ok("/failures?station=" + percentEncode(station));
    EXPECT_THAT(one.body, HasSubstr("<h1>Failures at " + escapeHtml(station))) << station;
    // The message is looked for in its escaped form, as the page would write it; the plain form
    // would be absent in either case.
    EXPECT_THAT(one.body, Not(HasSubstr("line-1&#39;s own"))) << station;
  }
  const Response csv = ok("/failures?format=csv&station=" + percentEncode(formula));
  // The quotes inside the field are doubled, and an apostrophe stands before the "=" so that a
  // spreadsheet takes it for text.
  EXPECT_THAT(csv.body, HasSubstr(",\"'=HYPERLINK(\"\"x\"\")\","));
  // Each of the five characters = ( " " ) has become an underscore, while the letters are kept.
  EXPECT_EQ(csv.header("Content-Disposition"),
            "attachment; filename=\"failures-_HYPERLINK__x__-2026-12-17-to-2026-12-23.csv\"");
}

TEST_F(FailuresPage, DownloadAndJsonCarryTheStationsAndTheHours) {
  aDayOfTheLine();
  const Response csv = ok("/failures?format=csv");
  EXPECT_EQ(csv.header("Content-Disposition"),
            "attachment; filename=\"failures-2026-12-17-to-2026-12-23.csv\"");
  // Most pieces begin and end with a line break, which pins the whole line with its empty cells up
  // to the tenth column. The 4 failed cal operations are 3 at line-1 and 1 at line-2.
  for (const std::string line : {
           "by,operation,status,message,count,station,day,hour,verdict,reason\r\n",
           "\r\noperation,cal,,,4,,,,,\r\n",
           "\r\nreason,cal,5,out of range,4,,,,,\r\n",
           "\r\nstation,cal,5,out of range,3,line-1,,,,\r\n",
           "\r\nstation-run,,,,2,line-1,,,fail,residual high\r\n",
           "\r\nstation-run,,,,1,line-2,,,fail,\r\n",
           "\r\nhour,,,,2,line-1,2026-12-23,09:00,,\r\n",
           "\r\nhour,,,,1,line-2,2026-12-23,00:00,,\r\n",
           "\r\nhour-run,,,,1,line-1,2026-12-23,11:00,tester-fault,\r\n",
       })
    EXPECT_THAT(csv.body, HasSubstr(line));

  const Response json = ok("/api/failures");
  // The pieces include the spaces and line breaks of the JSON text, so a change in how it is laid
  // out fails here as well as a change of content.
  for (const std::string member : {
           "\"by_operation\": [\n    {\"operation\": \"cal\", \"count\": 4, \"records\": "
           "\"/api/records?since=2026-12-17&until=2026-12-23&operation=cal&outcome=failed\"}",
           "\"station\": null",
           "\"known_station\": true",
           "\"station\": \"line-1\",\n      \"failed_operations\": 4,",
           "\"failed_runs_list\": \"/api/runs?since=2026-12-17&until=2026-12-23&station=line-1&"
           "verdict=fail\"",
           "{\"verdict\": \"tester-fault\", \"reason\": \"meter silent\", \"count\": 1, \"runs\": "
           "\"/api/runs?since=2026-12-17&until=2026-12-23&station=line-1&verdict=tester-fault&"
           "reason=meter%20silent\"}",
           "{\"day\": \"2026-12-23\", \"hour\": 0, \"station\": \"line-2\", "
           "\"failed_operations\": 1, \"records\": "
           "\"/api/records?since=2026-12-23&until=2026-12-23&hour=0&station=line-2&"
           "outcome=failed\"",
       })
    EXPECT_THAT(json.body, HasSubstr(member));
  // An unknown station is an answer with status 200 and a flag, not an error.
  EXPECT_THAT(ok("/api/failures?station=line-9").body, HasSubstr("\"known_station\": false"));
}

TEST_F(FailuresPage, RecordsOfAnHourOfOneDay) {
  // 00:10 local is 23:10 UTC on the day before, so the hour has to be found in local time. The two
  // records after it lie just outside, ten minutes before the hour begins and at the very moment
  // it ends.
  const auto midnight = failed("line-1", localAt(kToday, 0, 10), "cal", 5, "x");
  failed("line-1", localAt(kYesterday, 23, 50), "cal", 5, "x");
  failed("line-1", localAt(kToday, 1, 0), "cal", 5, "x");
  EXPECT_EQ(uuidsOn(ok("/records?since=" + kToday + "&until=" + kToday + "&hour=0").body),
            std::set<std::string>{midnight.uuid});
  EXPECT_THAT(ok("/records?since=" + kToday + "&until=" + kToday + "&hour=0").body,
              HasSubstr("hour 00:00"));

  // The first query names no days and so gets the default period of several days, which an hour
  // cannot narrow. The others test both ends of the range, 24 and -1, and a word in place of a
  // number.
  struct {
    std::string query;
    const char* error;
  } wrong[] = {
      {"hour=9", "hour narrows one day: since and until are the same day"},
      {"since=" + kYesterday + "&until=" + kToday + "&hour=9",
       "hour narrows one day: since and until are the same day"},
      {"since=" + kToday + "&until=" + kToday + "&hour=24", "hour is a whole number from 0 to 23"},
      {"since=" + kToday + "&until=" + kToday + "&hour=-1", "hour is a whole number from 0 to 23"},
      {"since=" + kToday + "&until=" + kToday + "&hour=nine",
       "hour is a whole number from 0 to 23"},
  };
  for (const auto& w : wrong) {
    const Response r = get("/api/records?" + w.query);
    EXPECT_EQ(r.status, 400) << w.query;
    EXPECT_THAT(r.body, HasSubstr(w.error)) << w.query;
  }
}

class FailuresWhereTheClockGoesBack : public FailuresPage {
 protected:
  // The zone is handed up through the base class, so that it is in force before the store and the
  // clock are set up.
  FailuresWhereTheClockGoesBack() : FailuresPage(kSummerTime) {}
};

TEST_F(FailuresWhereTheClockGoesBack, TheHourThatComesTwiceIsOneRowOfBoth) {
  // The clock goes back at 01:00 UTC. Before that local time is two hours ahead, so 00:30 UTC is
  // 02:30; afterwards it is one hour ahead, so 01:30 UTC is 02:30 again and 02:30 UTC is 03:30.
  const std::string day = "2026-10-25";
  // 02:30 in summer time, then 02:30 again an hour later; 03:30 after both.
  for (const char* utc : {"2026-10-25T00:30:00.000Z", "2026-10-25T01:30:00.000Z"})
    failed("line-1", utc, "cal", 5, "twice");
  failed("line-1", "2026-10-25T02:30:00.000Z", "cal", 5, "after");
  const Response page = ok("/failures?since=" + day + "&until=" + day);
  const std::string hours = part(page.body, "<table id=\"by-hour\">", "</table>");
  EXPECT_EQ(hourCells(hours), (std::vector<std::string>{day + " 02:00", day + " 03:00"}));
  const auto counts = countsOn(hours);
  // Fatal on purpose, since counts[0] is read next. Each of the two rows has one linked number:
  // the run columns are 0 and carry no link.
  ASSERT_EQ(counts.size(), 2u) << hours;
  EXPECT_EQ(counts[0].n, 2);
  // The link names only the day and the hour, so the page behind the first one must also take both
  // passes of 02:00 as one hour.
  for (const Count& c : counts)
    EXPECT_EQ(uuidsOn(ok(c.href).body).size(), static_cast<size_t>(c.n)) << c.href;
}

// The records page lists a day's packs as the line counts them, for a station whose packs have
// operation records only.
class RecordsOfTheLinesPacks : public ::testing::Test, public DashboardFixture {};

TEST_F(RecordsOfTheLinesPacks, EachCountOfAStationListsExactlyItsPacks) {
  const std::string day = kDay;
  // At line-0 pack A fails and then passes: it counts as passed, being judged by its latest
  // record, but not as a first pass.
  add("A", localAt(day, 8), "cal", false, "line-0", 5, "out of range");
  add("A", localAt(day, 9), "cal", true, "line-0");
  // The same pack at another station. It must not change what line-0 counts, and it makes the
  // total over both stations 6 instead of 5.
  add("A", localAt(day, 9, 30), "cal", true, "line-5");
  add("B", localAt(day, 10), "chem-update", true, "line-0");
  // Pack C passes one operation and then fails another, so its latest record makes it the one
  // failed pack of line-0.
  add("C", localAt(day, 10), "chem-update", true, "line-0");
  add("C", localAt(day, 11), "cal", false, "line-0", 7, "no answer");
  // Two records at once: a success is the latest, as the line takes it, though the store lists
  // the failure first (by its UUID).
  for (const bool success : {false, true}) {
    records::Record r = records::testing::sampleRecord("D", localAt(day, 12), "cal");
    // Fixed UUIDs, zeros for the failure and f's for the success, settle how the two sort. With
    // random ones the test would meet the case it is about only some of the time.
    r.uuid = std::string(8, success ? 'f' : '0') + "-0000-4000-8000-000000000000";
    r.station = "line-0";
    r.success = success;
    add(r);
  }
  add("E", localAt(dayAfter(day, -1), 8), "cal", false, "line-0", 5, "yesterday");
  add("E", localAt(day, 8), "cal", true, "line-0");
  // A record with no pack name. It is not a pack, and line-0 stays at 5: A, B, C, D and E.
  add("", localAt(day, 13), "chem-update", true, "line-0");

  std::string error;
  const auto store = records::SqliteStore::open(path_, error);
  ASSERT_TRUE(store) << error;
  // The bounds are the local day turned into UTC, with the start of the next day as the end. The
  // summaries give the numbers that the record lists are then held against.
  const auto summaries =
      store->stations(utcStartOf(day), utcStartOf(dayAfter(day, 1)), error).value();
  ASSERT_EQ(summaries.size(), 2u);
  const records::StationSummary& zero = summaries[0];
  ASSERT_EQ(zero.station, "line-0");
  struct {
    const char* count;
    std::string query;
    int64_t expected;
  } counts[] = {
      {"packs", "latest=1", zero.packs},
      {"passed", "latest=1&outcome=passed", zero.passed},
      {"failed", "latest=1&outcome=failed", zero.failed},
      {"first pass", "first_pass=1", zero.firstPass},
  };
  for (const auto& c : counts) {
    const std::string target =
        "/records?since=" + day + "&until=" + day + "&station=line-0&" + c.query;
    const Response r = get(target);
    ASSERT_EQ(r.status, 200) << target << r.body;
    EXPECT_EQ(uuidsOn(r.body).size(), static_cast<size_t>(c.expected)) << c.count;
  }
  // The loop above only compares the lists with the summary and would pass if both were wrong in
  // the same way, so the numbers themselves are pinned here.
  EXPECT_EQ(zero.packs, 5);
  EXPECT_EQ(zero.firstPass, 2) << "B, and E, whose failure was the day before";
  EXPECT_EQ(uuidsOn(get("/records?since=" + day + "&until=" + day + "&latest=1").body).size(), 6u)
      << "a pack at two stations is a pack at each";

  struct {
    std::string query;
    const char* error;
  } wrong[] = {
      {"latest=1", "latest and first_pass list one day's packs: since and until are the same day"},
      {"since=" + dayAfter(day, -1) + "&until=" + day + "&first_pass=1",
       "latest and first_pass list one day's packs: since and until are the same day"},
      {"since=" + day + "&until=" + day + "&latest=yes", "latest is 0 or 1"},
  };
  for (const auto& w : wrong) {
    const Response r = get("/api/records?" + w.query);
    EXPECT_EQ(r.status, 400) << w.query;
    EXPECT_THAT(r.body, HasSubstr(w.error)) << w.query;
  }
}

}  // namespace
}  // namespace kv::dashboard
