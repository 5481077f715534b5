// The runs page over a real SQLite store: each of the line's counts leads to exactly the runs
// it counts, an hour narrows the day, the heading says what the list is, and a wrong parameter
// is refused with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dashboard/dashboard_fixture.h"
#include "dashboard/html.h"

namespace kv::dashboard {
namespace {

using testing::between;
using testing::DashboardFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kDay;
using testing::localAt;
using ::testing::Not;
using testing::unescapeHref;

// Each test fills the store through the fixture, asks for a page with get() and reads the answer's
// markup, so the class names and the order of attributes in a row are part of what is tested.
class RunsPage : public ::testing::Test, public DashboardFixture {
 protected:
  // The packs of the rows, top to bottom.
  static std::vector<std::string> packsOn(const std::string& body) {
    // The names are cut from the links, so they are as the URL has them, percent-encoded, and a
    // pack with two runs appears twice. A row without a pack link makes at(0) throw, which fails
    // the test.
    std::vector<std::string> packs;
    for (const std::string& row : between(body, "<tr class=\"run ", "</tr>"))
      packs.push_back(between(row, "<td class=\"pack\"><a href=\"/packs/", "\"").at(0));
    return packs;
  }
  // Counts by the opening of a row's class, whatever verdict follows it; the header row has no
  // such class and is left out.
  static size_t rowsOn(const std::string& body) {
    return between(body, "<tr class=\"run ", "</tr>").size();
  }

  // A line where every count has something: P1 fails at line-1 and passes at line-2 after
  // rework; P2 has a tester fault, then its first pass; P3 passes on its retest; P4 only fails.
  void mixedLine() {
    // P1 moves between stations, so its failure and its rework pass fall under different ones, and
    // a count that ignored the station would show.
    addRun("P1", localAt(kDay, 8), "line-1", "fail");
    addRun("P1", localAt(kDay, 9), "line-2", "pass", "cell 2 replaced");
    addRun("P2", localAt(kDay, 10), "line-1", "tester-fault");
    // Still a first pass for the tests below: the tester fault ten minutes earlier doesn't use it
    // up.
    addRun("P2", localAt(kDay, 10, 10), "line-1", "pass");
    addRun("P3", localAt(kDay, 11), "line-1", "fail");
    addRun("P3", localAt(kDay, 11, 5), "line-1", "pass");
    addRun("P4", localAt(kDay, 11, 30), "line-2", "fail");
    addRun("P5", localAt(dayAfter(kDay, -1), 11), "line-1", "pass");  // another day
  }
};

// Follows the links of the line's own page instead of building addresses, so a count and the list
// behind it can't drift apart unnoticed.
TEST_F(RunsPage, EveryCountOfTheLineListsExactlyTheRunsItCounts) {
  mixedLine();
  const Response line = get("/");
  ASSERT_EQ(line.status, 200) << line.body.substr(0, 300);
  // Every cell of the table that links to runs: "<td class=\"passed\"><a href=\"...\">2</a>".
  struct Link {
    std::string cls, href, text;
  };
  std::vector<Link> links;
  for (const std::string& cell : between(line.body, "<td class=\"", "</td>")) {
    // The cell's text begins inside its class attribute, so what stands before this mark is the
    // class name. Cells without a link to runs are passed over.
    const size_t a = cell.find("\"><a href=\"/runs?");
    if (a == std::string::npos) continue;
    // Steps over the closing quote and the tag to the address itself. For passed"><a
    // href="/runs?x">2</a> the mark is at 6 and 11 long, so the address starts at 17 and its quote
    // is at 24.
    const size_t hrefAt = a + std::string("\"><a href=\"").size();
    const size_t hrefEnd = cell.find('"', hrefAt);
    // The address is unescaped because the markup writes & as &amp;, which get() would not take
    // for a separator. The link's text lies between the > after the address and </a>: at 25 and 27
    // in the example above, one character.
    links.push_back({cell.substr(0, a), unescapeHref(cell.substr(hrefAt, hrefEnd - hrefAt)),
                     cell.substr(cell.find('>', hrefEnd) + 1,
                                 cell.find("</a>") - 1 - cell.find('>', hrefEnd))});
  }
  // Seven counts on each of two stations and on the line.
  ASSERT_EQ(links.size(), 3u * 7u);
  // Asked for one by one; the count of links is asserted first, since a loop over an empty list
  // would pass without checking anything.
  for (const Link& l : links) {
    const Response runs = get(l.href);
    ASSERT_EQ(runs.status, 200) << l.href << "\n" << runs.body.substr(0, 300);
    // The cell shows a yield and not a number of runs, so its text can't be compared with the
    // rows; the expected numbers are written out instead.
    if (l.cls == "fpy") {
      // A yield links to the first passes it divides by the packs: P2's alone, at line-1.
      const bool atTwo = l.href.find("station=line-2") != std::string::npos;
      // One row also for the line as a whole, whose link names no station: P2's first pass is the
      // only one of that day on either.
      EXPECT_EQ(rowsOn(runs.body), atTwo ? 0u : 1u) << l.href;
      continue;
    }
    // The rows are counted exactly; the check below only looks at how the count's text begins, so
    // that "run" and "runs" both fit.
    EXPECT_EQ(std::to_string(rowsOn(runs.body)), l.text) << l.href;
    EXPECT_THAT(runs.body, HasSubstr("<p id=\"count\">" + l.text)) << l.href;
  }
}

// The cases also pin down what the counts mean. Only P4 is behind "failed", although P1 and P3
// have failed runs that day, because both pass later. Hour 11 lists P3 twice, once for each run,
// below the later P4.
TEST_F(RunsPage, TheHeadingSaysWhatTheListIs) {
  mixedLine();
  struct {
    std::string target, heading;
    std::vector<std::string> packs;  // newest first
  } cases[] = {
      {"/runs?day=2026-12-23&station=line-1&count=passed",
       "Passed at line-1 on 2026-12-23",
       {"P3", "P2"}},
      {"/runs?day=2026-12-23&count=failed", "Failed on the line on 2026-12-23", {"P4"}},
      {"/runs?day=2026-12-23&station=line-2&count=rework",
       "Rework at line-2 on 2026-12-23",
       {"P1"}},
      {"/runs?day=2026-12-23&count=tester-faults",
       "Tester faults on the line on 2026-12-23",
       {"P2"}},
      {"/runs?day=2026-12-23&hour=11",
       "Runs on the line on 2026-12-23, 11:00 to 12:00",
       {"P4", "P3", "P3"}},
      {"/runs?day=2026-12-23&hour=10&station=line-1&verdict=pass",
       "Runs at line-1 on 2026-12-23, 10:00 to 11:00, verdict pass",
       {"P2"}},
      {"/runs?since=2026-12-22&until=2026-12-23&station=line-1&count=first-pass",
       "First passes at line-1 from 2026-12-22 to 2026-12-23",
       {"P2", "P5"}},
      {"/runs?day=2026-12-22", "Runs on the line on 2026-12-22", {"P5"}},
      {"/runs?day=2026-12-21", "Runs on the line on 2026-12-21", {}},
  };
  // A day without runs is a case like the others: status 200, the heading and an empty list, not
  // an error.
  for (const auto& c : cases) {
    const Response r = get(c.target);
    ASSERT_EQ(r.status, 200) << c.target << "\n" << r.body.substr(0, 300);
    EXPECT_THAT(r.body, HasSubstr("<h1 id=\"heading\">" + escapeHtml(c.heading) + "</h1>"))
        << c.target;
    // Left open at the end, so the title may go on after the heading.
    EXPECT_THAT(r.body, HasSubstr("<title>" + escapeHtml(c.heading))) << c.target;
    // Compares order as well as content, so a list sorted oldest first fails.
    EXPECT_EQ(packsOn(r.body), c.packs) << c.target;
  }
}

// Tells apart the three states of the parameter: given empty, given with a text, and not given at
// all, which lists runs with and without a reason.
TEST_F(RunsPage, AReasonGivenEmptyListsTheRunsWithNone) {
  mixedLine();
  std::string error;
  // The run is added through a store opened here on the fixture's file, because it needs a reason
  // of its own, which the addRun calls of these tests don't give.
  auto store = records::SqliteStore::open(path_, error);
  ASSERT_TRUE(store) << error;
  // At 12:00 it is later than every run of mixedLine, so it comes first wherever it is listed.
  records::PackRun low = records::testing::samplePackRun("P6", localAt(kDay, 12));
  low.station = "line-1";
  low.verdict = "fail";
  low.reason = "cell 3 low";
  store->addPackRun(low, error);
  // addPackRun's own result is not looked at; a failure shows by the text it leaves in `error`.
  ASSERT_EQ(error, "");
  struct {
    std::string query, heading;
    std::vector<std::string> packs;
  } cases[] = {
      {"verdict=fail&reason=",
       "Runs on the line on 2026-12-23, verdict fail, no reason",
       {"P4", "P3", "P1"}},
      {"verdict=fail&reason=cell%203%20low",
       "Runs on the line on 2026-12-23, verdict fail, reason \"cell 3 low\"",
       {"P6"}},
      {"verdict=fail", "Runs on the line on 2026-12-23, verdict fail", {"P6", "P4", "P3", "P1"}},
  };
  for (const auto& c : cases) {
    // Each query is written in the order queryText uses, verdict before reason, because it is
    // looked for again as text in the download link below.
    const Response r = get("/runs?day=2026-12-23&" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_THAT(r.body, HasSubstr("<h1 id=\"heading\">" + escapeHtml(c.heading) + "</h1>"))
        << c.query;
    // With "reason=" P6 is left out, and with its own reason it stands alone; together the two
    // lists make up the third case.
    EXPECT_EQ(packsOn(r.body), c.packs) << c.query;
    // The download asks for the same list, the empty reason too.
    EXPECT_THAT(r.body, HasSubstr(escapeHtml("/runs?day=2026-12-23&" + c.query + "&format=csv")))
        << c.query;
  }
}

// The pack's name has a slash, a blank and a #, each of which would change the address if it went
// into the link as it is, while the link's text shows the name unchanged.
TEST_F(RunsPage, ARowShowsTheRunAndLeadsToItsPack) {
  // The seconds are given so that the time cell is checked down to them. The returned run supplies
  // the product, attempt and reason the fixture chose.
  const auto run = addRun("PK/7 #1", localAt(kDay, 9, 15, 30), "line-1", "fail");
  const Response r = get("/runs?day=2026-12-23");
  ASSERT_EQ(r.status, 200);
  const auto rows = between(r.body, "<tr class=\"run verdict-fail\"", "</tr>");
  ASSERT_EQ(rows.size(), 1u) << r.body;
  // Each cell is matched from its opening tag to its closing one, so a value in the wrong column
  // or with something added fails.
  for (const std::string& cell :
       {std::string("<td class=\"time\">2026-12-23 09:15:30</td>"),
        std::string("<td class=\"pack\"><a href=\"/packs/PK%2F7%20%231\">PK/7 #1</a></td>"),
        "<td class=\"product\">" + escapeHtml(run.product) + "</td>",
        std::string("<td class=\"station\">line-1</td>"),
        "<td class=\"attempt\">" + std::to_string(run.attempt) + "</td>",
        std::string("<td class=\"verdict\">fail</td>"),
        "<td class=\"reason\">" + escapeHtml(run.reason) + "</td>"})
    EXPECT_THAT(rows[0], HasSubstr(cell));
  EXPECT_THAT(r.body, HasSubstr("<div class=\"table-scroll\">\n<table id=\"runs\">"));
}

// One query in three forms: both forms for programs have to hold the two packs that passed at
// line-1, P2 and P3.
TEST_F(RunsPage, DownloadAndJsonListTheSameRuns) {
  mixedLine();
  const std::string q = "day=2026-12-23&station=line-1&count=passed";
  const Response csv = get("/runs?" + q + "&format=csv");
  ASSERT_EQ(csv.status, 200);
  // value_or turns a missing header into an empty text, so that the check fails with a message
  // instead of an exception.
  EXPECT_THAT(csv.header("Content-Disposition").value_or(""), HasSubstr("runs-2026-12-23.csv"));
  // rfind from position 0 matches only at the very start: the header is the first line, with
  // nothing before it.
  EXPECT_EQ(csv.body.rfind("time,pack,product,station,attempt,verdict,reason,rework,uuid\r\n", 0),
            0u);
  // Every data line begins with its local time, so a line break followed by the day counts the
  // runs and leaves out the header.
  EXPECT_EQ(between(csv.body, "\r\n2026-12-23 ", ",").size(), 2u) << csv.body;

  const Response json = get("/api/runs?" + q);
  ASSERT_EQ(json.status, 200) << json.body;
  for (const std::string member :
       {"\"heading\": \"Passed at line-1 on 2026-12-23\"", "\"since\": \"2026-12-23\"",
        "\"until\": \"2026-12-23\"", "\"hour\": null", "\"station\": \"line-1\"",
        "\"count\": \"passed\"", "\"shown\": 2", "\"more\": false", "\"runs\": ["})
    EXPECT_THAT(json.body, HasSubstr(member));
  // The member appears once for each run, which checks the list itself and not just what "shown"
  // claims.
  EXPECT_EQ(between(json.body, "\"pack\": \"", "\"").size(), 2u);
  // The download's own link asks for the same list.
  EXPECT_THAT(get("/runs?" + q).body,
              HasSubstr("href=\"/runs?" + escapeHtml(q) + "&amp;format=csv\""));
}

// No run is added: the parameters are refused before the store is read, so its content doesn't
// matter.
TEST_F(RunsPage, AWrongParameterIsRefusedWithItsReason) {
  struct {
    std::string query, reason;
  } cases[] = {
      {"day=2026-02-30", "day is a day such as 2026-12-23"},
      {"since=yesterday", "since is a day such as 2026-12-23"},
      {"since=2026-12-23&until=2026-12-01", "until is on or after since"},
      {"day=2026-12-23&since=2026-12-22", "day and since/until are one or the other"},
      {"hour=24", "hour is a whole hour from 0 to 23"},
      {"hour=-1", "hour is a whole hour from 0 to 23"},
      {"hour=8am", "hour is a whole hour from 0 to 23"},
      {"hour=", "hour is a whole hour from 0 to 23"},
      {"since=2026-12-22&until=2026-12-23&hour=8", "hour narrows one day"},
      {"count=yield",
       "count is packs, passed, failed, first-pass, tester-faults, retests or rework"},
      {"verdict=passed", "verdict is pass, fail or tester-fault"},
  };
  // Some reasons are only the beginning of the message, as for the hour over two days; the check
  // is for a part of the body.
  for (const auto& c : cases) {
    // The page and the API share the checks, so both have to refuse with 400 and the same reason,
    // each in its own form.
    for (const std::string path : {"/runs?", "/api/runs?"}) {
      const Response r = get(path + c.query);
      EXPECT_EQ(r.status, 400) << path << c.query;
      EXPECT_THAT(r.body, HasSubstr(c.reason)) << path << c.query;
    }
  }
}

// The markup comes in two ways: the station through the parameter into the heading and from the
// record into its cell, the pack from the record into cell and link.
TEST_F(RunsPage, NamesThatAreMarkupStayText) {
  const std::string station = "<script>alert('x')</script> & \"line\"";
  addRun("<b>P</b>", localAt(kDay, 9), station, "pass");
  const Response r = get("/runs?day=2026-12-23&station=" + percentEncode(station));
  ASSERT_EQ(r.status, 200);
  // The row is found, so the encoded station came back from the query as the same text that was
  // stored; an empty list would make the two checks for missing markup prove little.
  EXPECT_EQ(rowsOn(r.body), 1u);
  EXPECT_THAT(r.body, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(r.body, Not(HasSubstr("<b>P")));
  EXPECT_THAT(r.body, HasSubstr("Runs at " + escapeHtml(station) + " on 2026-12-23"));
  // Percent-encoded whole, so that the slash of </b> doesn't start a new path segment.
  EXPECT_THAT(r.body, HasSubstr("href=\"/packs/%3Cb%3EP%3C%2Fb%3E\""));
}

// The query itself is good, so that the request gets as far as the store: 503 sets this case apart
// from the 400 of a wrong parameter, and the store's reason reaches the page.
TEST_F(RunsPage, TheStoreAwayIsAnswered503) {
  storeAway_ = true;
  const Response r = get("/runs?day=2026-12-23");
  EXPECT_EQ(r.status, 503);
  EXPECT_THAT(r.body, HasSubstr("the server is away"));
}

}  // namespace
}  // namespace kv::dashboard
