// The pages over a real SQLite store: what each shows, that every count leads to exactly its
// records, that markup in any field stays text, and what hostile requests get.
#include "dashboard/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dashboard/dashboard_fixture.h"
#include "dashboard/pages.h"
#include "platform/fs/temp_dir.h"
#include "platform/text/sha256.h"
#include "records/record_json.h"
#include "records/sqlite_store.h"

namespace kv::dashboard {
namespace {

using testing::between;
using testing::DashboardFixture;
using ::testing::HasSubstr;
using testing::kDay;
using testing::localAt;
using ::testing::Not;
using testing::requestFor;
using testing::unescapeHref;

class Pages : public ::testing::Test, public DashboardFixture {};

// The page with its links' tags taken out, their texts left: the counts as they read.
std::string withoutLinks(std::string body) {
  // Cuts each opening tag up to its ">" and searches again until none is left. A link whose first
  // attribute is not href keeps its opening tag.
  for (size_t at; (at = body.find("<a href=")) != std::string::npos;)
    body.erase(at, body.find('>', at) + 1 - at);
  for (size_t at; (at = body.find("</a>")) != std::string::npos;) body.erase(at, 4);
  return body;
}

// The row of one station, from its <tr> to its </tr>.
std::string stationRow(const std::string& body, const std::string& station) {
  // The closing quote is part of the search, so "line-1" does not find "line-10". The result is
  // empty when the station has no row, which the tests use to check that it is absent.
  const size_t at = body.find("<tr class=\"station\" data-station=\"" + station + "\">");
  if (at == std::string::npos) return {};
  return body.substr(at, body.find("</tr>", at) - at);
}

// Pack A passes its first operation and fails its second, so it counts as failed; B passes. That
// gives line-1 2 packs, 1 passed, 1 failed and a yield of 1/2. The last operation is B's, at
// 10:05:09.
TEST_F(Pages, LineShowsEachStationOfTheDay) {
  const std::string yesterday = dayAfter(kDay, -1);
  add("A", localAt(kDay, 8), "chem-update");
  add("A", localAt(kDay, 9), "cal-volt-temp", false, "line-1", 5, "out of range");
  add("B", localAt(kDay, 10, 5, 9), "chem-update");
  add("C", localAt(kDay, 11), "chem-update", true, "line-2");
  // The last minute before the day and the first moment after it: neither may reach the day's
  // page, which pins both ends of the range.
  add("D", localAt(yesterday, 23, 59), "chem-update", true, "line-3");
  add("E", localAt(dayAfter(kDay, 1), 0, 0), "chem-update", true, "line-3");

  Response r = get("/");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  r.body = withoutLinks(r.body);
  const std::string one = stationRow(r.body, "line-1");
  for (const std::string& cell :
       std::vector<std::string>{"<td class=\"packs\">2</td>", "<td class=\"passed\">1</td>",
                                "<td class=\"failed\">1</td>", "<td class=\"fpy\">50.0 %</td>",
                                "<td class=\"last-operation\">chem-update</td>",
                                "<td class=\"last-time\">10:05:09</td>"})
    EXPECT_THAT(one, HasSubstr(cell));
  EXPECT_THAT(stationRow(r.body, "line-2"), HasSubstr("<td class=\"fpy\">100.0 %</td>"));
  EXPECT_EQ(stationRow(r.body, "line-3"), "") << "records of other days";
  EXPECT_THAT(r.body, HasSubstr("<table id=\"stations\" data-day=\"2026-12-23\">"));
  EXPECT_THAT(r.body, HasSubstr("<span id=\"updated\">12:00:00</span>"));

  EXPECT_EQ(withoutLinks(get("/?day=").body), r.body) << "an empty day field is today";
  // Asking for the day before turns the result round: line-3 now has D's record alone, and line-1
  // has no row.
  Response before = get("/?day=" + yesterday);
  before.body = withoutLinks(before.body);
  EXPECT_THAT(stationRow(before.body, "line-3"), HasSubstr("<td class=\"packs\">1</td>"));
  EXPECT_EQ(stationRow(before.body, "line-1"), "");

  const Response api = get("/api/stations?day=2026-12-23");
  ASSERT_EQ(api.status, 200);
  EXPECT_THAT(api.body, HasSubstr("\"station\": \"line-1\", \"packs\": 2, \"passed\": 1, "
                                  "\"failed\": 1, \"first_pass\": 1, \"first_pass_yield\": 0.5, "
                                  "\"fpy_text\": \"50.0 %\""));
  EXPECT_THAT(api.body, HasSubstr("\"last_time\": \"10:05:09\""));
  EXPECT_THAT(api.body, Not(HasSubstr("line-3")));
}

// Checks the counts per station against those of the whole line, which are not their sum: a pack
// counts once on the line, by how it ended there, even when it ran on several stations.
TEST_F(Pages, LineCountsPackRunsPerPackOnTheWholeLine) {
  // line-0 has operations only, as before pack runs.
  add("A", localAt(kDay, 8), "chem-update", true, "line-0");
  // P1 fails on line-1 and passes on line-2 after rework: not line-2's first pass.
  addRun("P1", localAt(kDay, 8), "line-1", "fail");
  // The last argument marks the run as rework, so it counts in line-2's rework column and not as a
  // retest.
  addRun("P1", localAt(kDay, 9), "line-2", "pass", "cell 2 replaced");
  // P2: the tester's fault, then its first pass.
  addRun("P2", localAt(kDay, 10), "line-1", "tester-fault");
  // A tester fault is no verdict on the pack: P2 still gets its first pass here, and no retest is
  // counted for it.
  addRun("P2", localAt(kDay, 10, 10), "line-1", "pass");
  // P3 passes on its retest.
  addRun("P3", localAt(kDay, 11), "line-1", "fail");
  // A pass after a failure with no rework noted: P3 ends as passed and adds a retest, but is no
  // first pass.
  addRun("P3", localAt(kDay, 11, 5), "line-1", "pass");

  Response r = get("/");
  ASSERT_EQ(r.status, 200) << r.body;
  r.body = withoutLinks(r.body);
  // Joins the cells in page order into one string, so that a match also proves their order and
  // that nothing stands between them.
  const auto cells = [](const char* packs, const char* passed, const char* failed,
                        const char* faults, const char* fpy, const char* retests,
                        const char* rework) {
    return std::string("<td class=\"packs\">") + packs + "</td><td class=\"passed\">" + passed +
           "</td><td class=\"failed\">" + failed + "</td><td class=\"tester-faults\">" + faults +
           "</td><td class=\"fpy\">" + fpy + "</td><td class=\"retests\">" + retests +
           "</td><td class=\"rework\">" + rework + "</td>";
  };
  // On line-1, P1 stays failed while P2 and P3 pass, and only P2 does so at first, so 1/3 reads
  // 33.3 %. line-2 has P1 alone, passed but after an earlier failure, so 0.0 %.
  struct {
    const char* station;
    std::string cells;
  } rows[] = {
      {"line-0", cells("1", "1", "0", "0", "100.0 %", "0", "0")},
      {"line-1", cells("3", "2", "1", "1", "33.3 %", "1", "0")},
      {"line-2", cells("1", "1", "0", "0", "0.0 %", "0", "1")},
  };
  for (const auto& row : rows)
    EXPECT_THAT(stationRow(r.body, row.station), HasSubstr(row.cells)) << row.station;
  // A, P1, P2 and P3 make 4 packs, though the stations add up to 5. P1 passed in the end, so none
  // failed; A and P2 passed at first, so 2/4 reads 50.0 %.
  EXPECT_THAT(r.body, HasSubstr("<tfoot><tr class=\"line-total\"><td class=\"name\">Line</td>" +
                                cells("4", "4", "0", "1", "50.0 %", "1", "1")));

  const Response api = get("/api/stations?day=2026-12-23");
  ASSERT_EQ(api.status, 200);
  EXPECT_THAT(
      api.body,
      HasSubstr("\"station\": \"line-1\", \"packs\": 3, \"passed\": 2, \"failed\": 1, "
                "\"first_pass\": 1, \"first_pass_yield\": 0.3333, \"fpy_text\": \"33.3 %\", "
                "\"tester_faults\": 1, \"retests\": 1, \"rework\": 0"));
  EXPECT_THAT(api.body, HasSubstr("\"line\": {\"packs\": 4, \"passed\": 4, \"failed\": 0, "
                                  "\"first_pass\": 2, \"first_pass_yield\": 0.5"));
  const Response csv = get("/?format=csv");
  EXPECT_THAT(csv.body, HasSubstr("station,packs,passed,failed,tester_faults,first_pass_yield,"
                                  "retests,rework,last_operation,last_time\r\n"));
  // line-2 has pack runs but no operations, so its last two columns are empty; the row of the
  // whole line leaves them empty too.
  EXPECT_THAT(csv.body,
              HasSubstr("\r\nline-2,1,1,0,0,0.0 %,0,1,,\r\n(line),4,4,0,1,50.0 %,1,1,,\r\n"));
}

// Follows the link of each count and compares the records behind it with the number shown, so the
// filter in the link and the grouping on the page must agree. Five failures fall in the default
// range, P1 to P5. P6 passed, and P7, seven days back, lies outside it.
TEST_F(Pages, EveryFailureCountLeadsToExactlyItsRecords) {
  std::set<std::string> rangeWrong;
  for (const std::string& pack : std::vector<std::string>{"P1", "P2"})
    rangeWrong.insert(
        add(pack, localAt(kDay, 9), "cal-volt-temp", false, "line-1", 5, "out of range").uuid);
  add("P3", localAt(dayAfter(kDay, -2), 9), "cal-volt-temp", false, "line-2", 7, "timeout");
  add("P4", localAt(kDay, 10), "chem-update", false, "line-1", 5, "");
  add("P5", localAt(kDay, 11), "chem-update", false, "line-1", 5, "out of range");
  add("P6", localAt(kDay, 11), "chem-update");  // passed
  add("P7", localAt(dayAfter(kDay, -7), 9), "chem-update", false, "line-1", 5,
      "stale-reason");  // before

  const Response r = get("/failures");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, HasSubstr("<table id=\"by-operation\">"));
  EXPECT_THAT(r.body, HasSubstr("<table id=\"by-reason\">"));
  EXPECT_THAT(r.body, Not(HasSubstr("stale-reason")));
  // This call and the one in the loop below start at the same text and so run in step: this one
  // stops at the quote and gives the address, the other runs on to the closing tag and gives the
  // count. links[i] and counts[i] therefore belong to one cell.
  const auto links = between(r.body, "<td class=\"count\"><a href=\"", "\"");
  std::vector<std::string> counts;
  for (const auto& cell : between(r.body, "<td class=\"count\"><a href=\"", "</a>"))
    counts.push_back(cell.substr(cell.find("\">") + 2));
  // A reason is the operation, status and message together: "out of range" with status 5 under two
  // operations makes two reasons, and the timeout and the empty message make the other two.
  ASSERT_EQ(links.size(), 2u + 4u) << r.body;  // two operations, four reasons
  int total = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    const Response behind = get(unescapeHref(links[i]));
    ASSERT_EQ(behind.status, 200) << links[i];
    EXPECT_EQ(uuidsOn(behind.body).size(), std::stoul(counts[i])) << links[i];
    total += std::stoi(counts[i]);
  }
  // Each of the five failures is counted once by operation and once by reason.
  EXPECT_EQ(total, 2 * 5);
  // The reason rows are most first: "cal-volt-temp 5 out of range" has the two.
  EXPECT_EQ(uuidsOn(get(unescapeHref(links[2])).body), rangeWrong);

  // The same day as both ends leaves out P3's timeout of two days before; the wider range after it
  // takes P3 back in, which makes 3 for cal-volt-temp.
  const Response narrow = get("/failures?since=" + std::string(kDay) + "&until=" + kDay);
  EXPECT_THAT(narrow.body, Not(HasSubstr("timeout")));
  EXPECT_THAT(get("/api/failures?since=2026-12-17&until=2026-12-23").body,
              HasSubstr("\"operation\": \"cal-volt-temp\", \"count\": 3"));
}

TEST_F(Pages, RecordsNewestFirstFilteredAndCapped) {
  const auto older = add("A", localAt(kDay, 8), "chem-update");
  const auto failed = add("A", localAt(kDay, 9), "cal-volt-temp", false, "line-2", 5, "bad");
  const auto newer = add("B", localAt(kDay, 10), "chem-update");
  const Response all = get("/records");
  ASSERT_EQ(all.status, 200) << all.body;
  // between keeps the order of the page, so this checks the sorting; the sets below check only
  // which records are found.
  EXPECT_EQ(between(all.body, "data-uuid=\"", "\""),
            (std::vector<std::string>{newer.uuid, failed.uuid, older.uuid}));
  EXPECT_THAT(all.body, HasSubstr("<td class=\"pack\"><a href=\"/packs/A\">A</a></td>"));
  EXPECT_EQ(uuidsOn(get("/records?outcome=failed").body), std::set<std::string>{failed.uuid});
  EXPECT_EQ(uuidsOn(get("/records?station=line-2&status=5&message=bad").body),
            std::set<std::string>{failed.uuid});
  // An empty message is not the same as none given: it filters for records whose message is empty,
  // and none of the three matches.
  EXPECT_EQ(uuidsOn(get("/records?message=").body).size(), 0u) << "an empty message is a value";
  EXPECT_EQ(uuidsOn(get("/records?outcome=passed&operation=chem-update").body),
            (std::set<std::string>{older.uuid, newer.uuid}));
  EXPECT_THAT(all.body, Not(HasSubstr("id=\"more\"")));

  // 500 more make 503, past the cap. They run from 13:00:00 to 13:08:19, with i / 60 as the minute
  // and i % 60 as the second.
  for (int i = 0; i < 500; ++i) add("bulk", localAt(kDay, 13, i / 60, i % 60), "chem-update");
  const Response capped = get("/records");
  EXPECT_EQ(uuidsOn(capped.body).size(), kMostRecords);
  EXPECT_THAT(capped.body, HasSubstr("id=\"more\""));
  EXPECT_THAT(get("/api/records").body, HasSubstr("\"more\": true"));
}

TEST_F(Pages, PackHistoryWithItsChemistryValuesAndVerifies) {
  records::Record cal = records::testing::sampleRecord("PK-1", localAt(kDay, 9), "cal-volt-temp");
  // Each value is a name, the old value and the new one, shown on the page with an arrow between
  // the two; a verify is a name and whether it passed.
  cal.values = {{"voltage scale", "1.000", "1.012"}, {"temperature offset", "0", "-3"}};
  cal.verifies = {{"step mark", false}};
  cal.operatorName = "bo";
  cal.success = false;
  add(cal);
  // Added after cal but an hour earlier in time, so the order expected below has to come from the
  // times and not from the order of writing.
  const auto chem = add("PK-1", localAt(kDay, 8), "chem-update");
  add("PK-2", localAt(kDay, 8), "chem-update");

  const Response r = get("/packs/PK-1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, HasSubstr("<h1 id=\"pack-serial\">PK-1</h1>"));
  EXPECT_EQ(between(r.body, "data-uuid=\"", "\""), (std::vector<std::string>{cal.uuid, chem.uuid}));
  for (const std::string& part : std::vector<std::string>{
           "<td class=\"chemistry\">0315 \xE2\x86\x92 1210</td>",
           "<li>voltage scale: 1.000 \xE2\x86\x92 1.012</li>",
           "<li>temperature offset: 0 \xE2\x86\x92 -3</li>", "<li>step mark: failed</li>",
           "<li>chemistry checksum: passed</li>", "<td class=\"operator\">bo</td>",
           "<a id=\"pack-json\" href=\"/api/packs/PK-1\">"})
    EXPECT_THAT(r.body, HasSubstr(part));

  std::string error;
  records::Filter f;
  f.pack = "PK-1";
  // Reads the same file through a second store, so that the API's body can be compared whole with
  // packHistoryJson over the stored records.
  const auto stored = records::SqliteStore::open(path_, error)->query(f, error);
  ASSERT_TRUE(stored) << error;
  const Response json = get("/api/packs/PK-1");
  EXPECT_EQ(json.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(json.body, records::packHistoryJson("PK-1", *stored));

  // The plus is a space in a query, and the redirect writes it as %20. The slash goes back to %2F,
  // so the serial stays one segment of the new path.
  const Response found = get("/packs?serial=PK+1%2F%3C");
  EXPECT_EQ(found.status, 303);
  EXPECT_EQ(found.header("Location"), "/packs/PK%201%2F%3C");
}

// The serial is markup with its slash written as %2F; it comes through as one serial and is shown
// escaped. The 404 still offers the search form, so another serial can be tried.
TEST_F(Pages, UnknownPackIs404WithItsSerialAndTheForm) {
  const Response r = get("/packs/%3Cb%3Enone%3C%2Fb%3E");
  EXPECT_EQ(r.status, 404);
  EXPECT_THAT(r.body, HasSubstr("<h1 id=\"pack-serial\">&lt;b&gt;none&lt;/b&gt;</h1>"));
  EXPECT_THAT(r.body, HasSubstr("<form id=\"find-pack\" action=\"/packs\" method=\"get\">"
                                "<input name=\"serial\""));
  EXPECT_EQ(get("/api/packs/none").status, 404);
}

// Placed in the text of an SQL query, this serial would make the condition true for every record.
// Packs x and y are there to turn up in that case; only the pack with this exact serial may come
// back.
TEST_F(Pages, SqlInASerialIsJustText) {
  const std::string evil = "x' OR '1'='1";
  const auto mine = add(evil, localAt(kDay, 8), "chem-update");
  add("x", localAt(kDay, 9), "chem-update");
  add("y", localAt(kDay, 10), "chem-update");
  const Response r = get("/packs/" + percentEncode(evil));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(uuidsOn(r.body), std::set<std::string>{mine.uuid});
  EXPECT_THAT(r.body, HasSubstr("<h1 id=\"pack-serial\">x&#39; OR &#39;1&#39;=&#39;1</h1>"));
  EXPECT_EQ(uuidsOn(get("/records?pack=" + percentEncode(evil)).body),
            std::set<std::string>{mine.uuid});
}

// Puts one string with all five characters that need escaping into the record's text fields, then
// asks for each kind of page that shows them.
TEST_F(Pages, MarkupInEveryFieldStaysText) {
  const std::string evil = "<img src=x onerror=alert(1)>\"'&";
  records::Record r = records::testing::sampleRecord(evil, localAt(kDay, 9), evil);
  r.station = evil;
  r.operatorName = evil;
  r.message = evil;
  r.success = false;
  r.values = {{evil, evil, evil}};
  r.verifies = {{evil, true}};
  add(r);
  const std::string escaped = "&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;";
  for (const std::string& target :
       std::vector<std::string>{"/", "/failures", "/records", "/packs/" + percentEncode(evil),
                                "/records?station=" + percentEncode(evil)}) {
    const Response page = get(target);
    EXPECT_EQ(page.status, 200) << target;
    // This check alone would pass on a page that dropped the field; the next one proves that it is
    // shown, and escaped.
    EXPECT_THAT(page.body, Not(HasSubstr("<img"))) << target;
    EXPECT_THAT(page.body, HasSubstr(escaped)) << target;
  }
}

// A spreadsheet can run a cell that starts with = or @ as a formula. The pack and the message here
// start so, and the download must put an apostrophe in front of them.
TEST_F(Pages, EachPageDownloadsWhatItShowsAsCsv) {
  add("=cmd|' /C calc'!A0", localAt(kDay, 9), "chem-update", false, "line-1", -3, "@SUM(1)");
  for (const std::string& target :
       std::vector<std::string>{"/", "/failures", "/records?outcome=failed",
                                "/packs/" + percentEncode("=cmd|' /C calc'!A0")}) {
    const Response page = get(target);
    // Takes the address from the page's own download link rather than building one, so the link
    // itself is tested as well.
    const auto links = between(page.body, "<a class=\"csv\" href=\"", "\"");
    ASSERT_EQ(links.size(), 1u) << target;
    EXPECT_THAT(links[0], HasSubstr("format=csv"));
    const Response csv = get(unescapeHref(links[0]));
    ASSERT_EQ(csv.status, 200) << links[0] << csv.body;
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_THAT(*csv.header("Content-Disposition"),
                ::testing::StartsWith("attachment; filename=\""));
    EXPECT_THAT(*csv.header("Content-Disposition"), ::testing::EndsWith(".csv\""));
    EXPECT_THAT(csv.body, Not(HasSubstr(",=")));
    EXPECT_THAT(csv.body, Not(HasSubstr(",@")));
  }
  // The status -3 keeps its minus and gets no apostrophe, while the pack and the message in the
  // same row do.
  const Response records = get("/records?format=csv");
  EXPECT_THAT(records.body,
              HasSubstr(",'=cmd|' /C calc'!A0,0550,0110,550_1_10,simulator,chem-update,"
                        "chem_id=1210; file=1210.chem; fast_programming=1,failure,-3,'@SUM(1),"));
  EXPECT_EQ(records.body.rfind("uuid,started,ended,", 0), 0u) << "the records' own layout";
  // The store holds one record, so the pack's download and that of the whole list must be the same
  // text.
  EXPECT_EQ(get("/packs/" + percentEncode("=cmd|' /C calc'!A0") + "?format=csv").body, records.body)
      << "a pack's records in the same layout";
  EXPECT_THAT(get("/failures?format=csv").body, HasSubstr("reason,chem-update,-3,'@SUM(1),1"));
}

TEST_F(Pages, HostileRequestsAreRefused) {
  const std::string mega(1 << 20, 'a');
  // The message of 2100 characters breaks only the query's limit: with "message=" it is 2108, over
  // 2048, while the whole target stays under 4096. The 5000 p's break the target's limit with no
  // query at all. The serial of 129 is one over its limit of 128, and "/stations" exists only
  // under "/api".
  struct Case {
    std::string method, target;
    int status;
  } cases[] = {
      {"GET", "/?q=" + mega, 414},
      {"GET", "/" + std::string(5000, 'p'), 414},
      {"GET", "/records?message=" + std::string(2100, 'm'), 414},
      {"GET", "/packs/..%2F..%2Fetc", 400},
      {"GET", "/packs/%2e%2e/x", 400},
      {"GET", "/../etc/passwd", 400},
      {"GET", "/%00", 400},
      {"GET", "/packs/a%0Ab", 400},
      {"GET", "/packs/%ZZ", 400},
      {"GET", "/packs/" + std::string(129, 'q'), 400},
      {"GET", "/packs?serial=", 400},
      {"GET", "/packs", 400},
      {"POST", "/", 405},
      {"PUT", "/records", 405},
      {"DELETE", "/api/records", 405},
      {"OPTIONS", "/", 405},
      {"GET", "/?day=2026-13-45", 400},
      {"GET", "/api/stations?day=today", 400},
      {"GET", "/failures?since=yesterday", 400},
      {"GET", "/failures?since=2026-12-23&until=2026-12-01", 400},
      {"GET", "/records?outcome=maybe", 400},
      {"GET", "/records?status=5x", 400},
      {"GET", "/records?format=xml", 400},
      {"GET", "/records?q=%G0", 400},
      {"GET", "/nowhere", 404},
      {"GET", "/api/nowhere", 404},
      {"GET", "/stations", 404},
  };
  for (const auto& c : cases) {
    const Response r = send(requestFor(c.method, c.target));
    // Cut to 60 characters, or a failure on the megabyte target would flood the test's output.
    const std::string shown = c.method + " " + c.target.substr(0, 60);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.body.substr(0, 300);
    EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'self'") << shown;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << shown;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << shown;
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << shown;
    // The longest target is over a megabyte, so an answer that repeated it would show here.
    EXPECT_LT(r.body.size(), 4096u) << shown << ": a refusal does not echo the request";
  }
  EXPECT_THAT(get("/?day=2026-13-45").body, HasSubstr("day is a day such as 2026-12-23"));
  EXPECT_EQ(send(requestFor("POST", "/")).header("Allow"), "GET, HEAD");
}

// Under the policy default-src 'self' a browser ignores inline script and style, so a page that
// relied on them would not work. Each page, the 404 for an unknown pack included, may have one
// script tag, the one for /app.js.
TEST_F(Pages, ScriptAndStyleAreServedAndNoPageInlinesScript) {
  EXPECT_EQ(get("/app.js").header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_THAT(get("/app.js").body, Not(HasSubstr("innerHTML")));
  EXPECT_EQ(get("/app.css").header("Content-Type"), "text/css; charset=utf-8");
  add("A", localAt(kDay, 9), "chem-update");
  for (const std::string& target :
       std::vector<std::string>{"/", "/failures", "/records", "/packs/A", "/packs/none"}) {
    const std::string body = get(target).body;
    EXPECT_EQ(between(body, "<script", ">").size(), 1u) << target;
    EXPECT_THAT(body, HasSubstr("<script src=\"/app.js\" defer></script>")) << target;
    EXPECT_THAT(body, Not(HasSubstr(" style="))) << target;
    EXPECT_THAT(body, Not(HasSubstr("http://"))) << target;
  }
}

// A store that fails as told, to see the router give up on it and open another.
class BrokenStore : public records::RecordStore {
 public:
  // Chooses between two ways for a read to fail: true makes query throw, which handle answers with
  // 500; false makes it return nothing with a reason, which the page answers with 503.
  explicit BrokenStore(bool throws) : throws_(throws) {}
  std::string write(const records::Record&) override { return "read-only"; }
  std::optional<std::vector<records::Record>> query(const records::Filter&,
                                                    std::string& error) override {
    if (throws_) throw std::runtime_error("the driver fell over");
    error = "the connection was lost";
    return std::nullopt;
  }

 private:
  bool throws_;
};

// A failed opening leaves nothing behind, so each request tries again, and the first one after the
// store is back succeeds with the same router.
TEST_F(Pages, AStoreAwayIs503UntilItIsBack) {
  storeAway_ = true;
  const Response away = get("/records");
  EXPECT_EQ(away.status, 503);
  EXPECT_THAT(away.body, HasSubstr("The records cannot be read: the server is away"));
  EXPECT_EQ(get("/api/records").status, 503);
  storeAway_ = false;
  EXPECT_EQ(get("/records").status, 200);
  // Taken after the first good answer, which opened the store; the next answer must not open
  // another.
  const int opened = opens_;
  EXPECT_EQ(get("/records").status, 200);
  EXPECT_EQ(opens_, opened) << "an open store is kept";
}

TEST(Router, ReopensAStoreThatFailedAndAnswers500WhenAPageThrows) {
  Access access("", [] { return int64_t{0}; });
  int opens = 0;
  bool throws = false;
  Router router(
      [&](std::string&) {
        // throws is captured by reference and read at each opening, so setting it later affects
        // only the stores opened from then on.
        ++opens;
        return std::make_unique<BrokenStore>(throws);
      },
      access, [] { return std::time(nullptr); });
  EXPECT_EQ(router.handle(requestFor("GET", "/records")).status, 503);
  EXPECT_EQ(router.handle(requestFor("GET", "/packs/A")).status, 503);
  // The first 503 dropped its store, so the second request had to open one of its own.
  EXPECT_EQ(opens, 2);
  throws = true;
  const Response r = router.handle(requestFor("GET", "/records"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(router.handle(requestFor("GET", "/records")).status, 500);
  // Two openings came before the 503s and two before the 500s, one for each request.
  EXPECT_EQ(opens, 4) << "a store that threw is not used again";
}

TEST(Router, ThreadsAnswerAtOnceEachOverAStoreOfItsOwn) {
  fs::TempDir dir;
  const std::string path = dir.file("records.sqlite");
  std::string error;
  ASSERT_TRUE(records::SqliteStore::open(path, error)) << error;
  Access access("", [] { return int64_t{0}; });
  // Guards the two containers below, as the opener runs on several threads at once. The opening
  // itself stays outside this lock, so that openings can overlap.
  std::mutex mutex;
  std::map<std::thread::id, int> opens;
  std::set<const records::RecordStore*> stores;
  Router router(
      [&](std::string& why) -> std::unique_ptr<records::RecordStore> {
        std::unique_ptr<records::RecordStore> store = records::SqliteStore::open(path, why);
        std::lock_guard lock(mutex);
        ++opens[std::this_thread::get_id()];
        stores.insert(store.get());
        return store;
      },
      access, [] { return std::time(nullptr); });
  constexpr int kThreads = 4, kRequests = 25;
  // Adds 1 for each answer that is 200 and 0 for any other; atomic because all the threads add to
  // it.
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        answered += router.handle(requestFor("GET", "/records")).status == 200;
        // The stylesheet needs no store, so it must not add to the openings.
        answered += router.handle(requestFor("GET", "/app.css")).status == 200;
      }
    });
  // No thread is joined until all have started. A thread's id can be reused only once it can no
  // longer be joined, so the ids counted below are distinct.
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 2 * kThreads * kRequests);
  EXPECT_EQ(opens.size(), size_t(kThreads));
  for (const auto& [thread, n] : opens) EXPECT_EQ(n, 1) << "a thread keeps the store it opened";
  // The router still holds the stores it was given, so no address can have been used twice.
  EXPECT_EQ(stores.size(), size_t(kThreads));
}

TEST(Router, TheSessionCookieIsSecureWhenTheLoginCameOverTls) {
  const std::string token = "line-7 s3cret";
  Access access(text::sha256Hex(token), [] { return int64_t{0}; });
  // Signing in reads no records, so an opener that fails does not matter here.
  Router router(
      [](std::string& why) -> std::unique_ptr<records::RecordStore> {
        why = "none";
        return nullptr;
      },
      access, [] { return std::time(nullptr); });
  for (bool secure : {false, true}) {
    Request r = requestFor("POST", "/login");
    // From loopback, login would redirect without setting a cookie. With the request coming from
    // elsewhere, the Host header names the address it arrived at, so that it is not refused as
    // misdirected.
    r.loopback = false;
    r.localAddress = "192.0.2.7";
    r.headers = {{"Host", "192.0.2.7"}};
    r.client = "198.51.100.20";
    r.secure = secure;
    r.body = "token=" + percentEncode(token);
    const Response answer = router.handle(r);
    ASSERT_EQ(answer.status, 303) << secure;
    const std::string cookie = answer.header("Set-Cookie").value_or("");
    // Checks both ways: a cookie marked Secure after a plain HTTP login would not be sent back,
    // and the user would stay signed out.
    EXPECT_EQ(cookie.ends_with("; Secure"), secure) << cookie;
  }
}

}  // namespace
}  // namespace kv::dashboard
