// The line page over a real SQLite store: its activity marks, the links of its counts, its
// charts of the day's local hours, and the JSON its script keeps it current from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "dashboard/dashboard_fixture.h"
#include "dashboard/html.h"
#include "dashboard/pages.h"
#include "dashboard/svg_chart.h"
#include "records/json_writer.h"

namespace kv::dashboard {
namespace {

using testing::between;
using testing::DashboardFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kDay;
using testing::localAt;
using testing::localTime;
using testing::LocalZone;
using ::testing::Not;
using testing::unescapeHref;

// Calls linePage() directly over the fixture's record file, which lets a test choose the moment,
// the marks' limits and the form. Tests that can do with the fixture's own clock and settings use
// get() instead, and so pass through the addresses a browser would ask for.
class LinePage : public ::testing::Test, public DashboardFixture {
 protected:
  // The page as the router would give it, with settings of the test's own.
  Response page(const std::string& query, std::time_t now, PageSettings settings = {},
                Form form = Form::Html) {
    std::string error;
    // Opened afresh for each page, so it sees what the test has added before the call. The store
    // and the parameters are locals that last until linePage() has returned its answer.
    auto store = records::SqliteStore::open(path_, error);
    // Throws, because googletest's ASSERT macros cannot be used in a function that returns a
    // value.
    if (!store) throw std::runtime_error(error);
    const Params params = *parseParams(query);
    return linePage({*store, params, now, form, settings});
  }
};

// The row of one station, from its <tr> to its </tr>.
std::string stationRow(const std::string& body, const std::string& station) {
  // Searches for the tag exactly as row() writes it, with the name escaped in the same way. A
  // station without a row gives an empty text, which callers can tell from a row.
  const size_t at =
      body.find("<tr class=\"station\" data-station=\"" + escapeHtml(station) + "\">");
  if (at == std::string::npos) return {};
  return body.substr(at, body.find("</tr>", at) - at);
}

// Reads the word after "mark " in the span's class: "idle", "offline", or an empty text when the
// row has no span.
std::string markOn(const std::string& row) {
  const auto marks = between(row, "<span class=\"mark ", "\"");
  return marks.empty() ? "" : marks.at(0);
}

// All the stations go into one store first; then the page is asked once per case, with that case's
// limits, and only that station's row is judged. The last two requests move the clock to the next
// morning and ask for the same day.
TEST_F(LinePage, AStationLongQuietIsMarkedIdleThenOffline) {
  const std::time_t now = localTime(kDay, 12);
  // A time before `now` as the store writes it, so that cases can be given in minutes of silence.
  const auto ago = [&](int minutes, int seconds = 0) {
    const std::time_t t = now - 60 * minutes - seconds;
    return utcTextOf(t);
  };
  struct {
    const char* station;
    // Nothing means that the station has no operation, or no run, at all. With both, the later one
    // decides: "run-later" is saved by its run of 3 minutes ago, while "run-earlier" is idle by
    // its operation of 20 minutes ago.
    std::optional<int> operationAgo, runAgo;  // minutes
    PageSettings settings;
    const char* mark;
  } cases[] = {
      {"busy", 2, std::nullopt, {}, ""},
      {"just-in-time", 15, std::nullopt, {}, ""},
      {"idle-op", 16, std::nullopt, {}, "idle"},
      {"offline-op", 61, std::nullopt, {}, "offline"},
      {"run-later", 90, 3, {}, ""},
      {"runs-only", std::nullopt, 30, {}, "idle"},
      {"run-earlier", 20, 200, {}, "idle"},
      {"short-idle", 7, std::nullopt, {.idleMinutes = 5, .offlineMinutes = 10}, "idle"},
      {"short-offline", 11, std::nullopt, {.idleMinutes = 5, .offlineMinutes = 10}, "offline"},
  };
  for (const auto& c : cases) {
    if (c.operationAgo)
      add("P-" + std::string(c.station), ago(*c.operationAgo), "chem-update", true, c.station);
    if (c.runAgo) addRun("R-" + std::string(c.station), ago(*c.runAgo), c.station, "pass");
  }
  for (const auto& c : cases) {
    // Without a day in the query the page shows the day of `now`, the one day on which marks are
    // given.
    const Response r = page("", now, c.settings);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    const std::string row = stationRow(r.body, c.station);
    ASSERT_FALSE(row.empty()) << c.station;
    EXPECT_EQ(markOn(row), c.mark) << c.station;
    // A station without a mark has an empty cell, so there is no word to look for.
    if (*c.mark) {
      EXPECT_THAT(row, HasSubstr(std::string(">") + c.mark + "</span>"))
          << c.station << ": the mark is a word, not a colour alone";
    }
    const Response json = page("", now, c.settings, Form::Json);
    EXPECT_THAT(json.body, HasSubstr("\"activity\": \"" + std::string(c.mark) + "\"")) << c.station;
  }
  // Seen the next morning, the day is past: it shows no marks.
  const Response past = page("day=" + std::string(kDay), localTime(dayAfter(kDay, 1), 9));
  ASSERT_EQ(past.status, 200);
  EXPECT_THAT(past.body, Not(HasSubstr("class=\"mark")));
  EXPECT_THAT(
      page("day=" + std::string(kDay), localTime(dayAfter(kDay, 1), 9), {}, Form::Json).body,
      Not(HasSubstr("\"activity\": \"idle\"")));
}

// Checks a count and its link together: each link is followed, and the records listed behind it
// must be exactly those counted. Records of another station, of the day before and of a station
// with runs lie beside them, to show that the link's filters keep them out.
TEST_F(LinePage, AStationWithOperationsOnlyLinksToItsRecords) {
  // A fails, then passes; B fails; C passes: three packs, two passed, one failed, one first pass.
  std::map<std::string, std::string> uuid;
  // The hours order each pack's operations: A's last one, at 8, passed, so A counts as passed by
  // latest=1, yet its first one failed, so first_pass=1 leaves C alone.
  for (const auto& [name, pack, hour, ok] :
       std::vector<std::tuple<std::string, std::string, int, bool>>{{"A-failed", "A", 7, false},
                                                                    {"A", "A", 8, true},
                                                                    {"B", "B", 9, false},
                                                                    {"C", "C", 10, true}})
    uuid[name] =
        add(pack, localAt(kDay, hour), "chem-update", ok, "old-line", ok ? 0 : 5, "x").uuid;
  add("D", localAt(kDay, 9), "chem-update", true, "other");  // another station
  add("E", localAt(dayAfter(kDay, -1), 9), "chem-update", false, "old-line", 5, "x");  // before
  addRun("F", localAt(kDay, 9), "runs-line", "pass");

  const Response r = get("/");
  const std::string row = stationRow(r.body, "old-line");
  // The link of one count in the row, with its HTML escaping undone so that it can be compared and
  // requested; empty if the cell has no link.
  const auto hrefOf = [&](const std::string& cls) {
    const auto found = between(row, "<td class=\"" + cls + "\"><a href=\"", "\"");
    return found.empty() ? std::string() : unescapeHref(found.at(0));
  };
  struct {
    const char* cls;
    std::string href;
    // The records expected behind the link, by their uuid. It is a set, so the order of the page
    // does not matter.
    std::set<std::string> records;
  } cases[] = {
      {"packs",
       "/records?since=2026-12-23&until=2026-12-23&station=old-line&latest=1",
       {uuid["A"], uuid["B"], uuid["C"]}},
      {"passed",
       "/records?since=2026-12-23&until=2026-12-23&station=old-line&latest=1&outcome=passed",
       {uuid["A"], uuid["C"]}},
      {"failed",
       "/records?since=2026-12-23&until=2026-12-23&station=old-line&latest=1&outcome=failed",
       {uuid["B"]}},
      {"fpy",
       "/records?since=2026-12-23&until=2026-12-23&station=old-line&first_pass=1",
       {uuid["C"]}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hrefOf(c.cls), c.href) << c.cls;
    const Response behind = get(c.href);
    ASSERT_EQ(behind.status, 200) << c.href << "\n" << behind.body.substr(0, 300);
    // Equality of the sets: a record too many fails as well as one missing.
    EXPECT_EQ(uuidsOn(behind.body), c.records) << c.cls;
  }
  EXPECT_EQ(hrefOf("retests"), "/runs?day=2026-12-23&station=old-line&count=retests")
      << "a count its operations cannot have: its runs, of which there are none";
  // Its neighbour with runs links to them.
  EXPECT_THAT(stationRow(r.body, "runs-line"),
              HasSubstr("<td class=\"passed\"><a href=\"/runs?day=2026-12-23&amp;"
                        "station=runs-line&amp;count=passed\">1</a></td>"));
  // The JSON gives the same links, so the script keeps them with the numbers.
  const Response json = get("/api/stations");
  // In the JSON the "&" stands as it is, without the escaping of the page. The third case is the
  // failed count.
  EXPECT_THAT(json.body, HasSubstr("\"href_failed\": \"" + cases[2].href + "\""));
  // The line's own link, which names no station.
  EXPECT_THAT(json.body, HasSubstr("\"href_packs\": \"/runs?day=2026-12-23&count=packs\""));
}

// The bars of a chart: hour label (from the link) to height.
std::map<int, double> barsOf(const std::string& svg) {
  std::map<int, double> out;
  // Each piece begins right after the opening quote of the column's link, so the link runs up to
  // the next quote.
  for (const std::string& column : between(svg, "<a class=\"column\" href=\"", "</a>")) {
    const std::string href = unescapeHref(column.substr(0, column.find('"')));
    // Skips the five characters of "hour="; stoi then stops at whatever follows the number, such
    // as the "&" before a station.
    const int hour = std::stoi(href.substr(href.find("hour=") + 5));
    // A column without a bar counts as height 0, so an hour without a yield and one with a yield
    // of 0 % look alike here.
    const auto bar = between(column, "<rect class=\"bar\"", "/>");
    // Two columns with the same hour would share one entry, so this cannot count the columns of a
    // day on which an hour comes twice.
    out[hour] = bar.empty() ? 0 : std::stod(between(bar.at(0), "height=\"", "\"").at(0));
  }
  return out;
}

// The closing quote is part of the search: "runs-chart" finds the line's chart and not a
// station's, whose class is "runs-chart small".
std::string chartOn(const std::string& body, const std::string& cls) {
  const size_t at = body.find("<svg class=\"chart " + cls + "\"");
  if (at == std::string::npos) return {};
  return body.substr(at, body.find("</svg>", at) - at);
}

// Runs are placed at both edges of the local day and just past its end, where a mix-up of UTC and
// local hours would move them to another bar or another day. Heights are compared with the plot's
// full height, so the expected values follow from the counts.
TEST_F(LinePage, ChartsShowTheDaysLocalHours) {
  // Thirteen hours ahead of UTC: the local day starts the UTC day before.
  const LocalZone zone("<+13>-13");
  addRun("P1", localAt(kDay, 0, 30), "line-1", "fail");  // 11:30 UTC the day before
  addRun("P2", localAt(kDay, 0, 40), "line-2", "pass");
  addRun("P1", localAt(kDay, 8, 5), "line-1", "pass");  // a retest: no first run
  addRun("P3", localAt(kDay, 8, 10), "line-1", "pass");
  addRun("P4", localAt(kDay, 23, 59), "line-1", "fail");
  addRun("P5", localAt(dayAfter(kDay, 1), 0, 1), "line-1", "pass");  // tomorrow

  const Response r = page("", localTime(kDay, 12));
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("<section id=\"charts\" data-version=\""));
  const std::string fpy = chartOn(r.body, "fpy-chart"), runs = chartOn(r.body, "runs-chart");
  ASSERT_FALSE(fpy.empty());
  ASSERT_FALSE(runs.empty());
  const auto fpyBars = barsOf(fpy), runBars = barsOf(runs);
  // One column for each hour, also for the many without runs.
  ASSERT_EQ(fpyBars.size(), 24u);
  EXPECT_EQ(fpyBars.at(0), kPlotHeight / 2.0) << "P1 failed, P2 passed: half";
  EXPECT_EQ(fpyBars.at(8), kPlotHeight) << "P3 passed; P1's retest is no first run";
  // P4 is a first run that failed: 0 of 1.
  EXPECT_EQ(fpyBars.at(23), 0);
  EXPECT_EQ(runBars.at(0), kPlotHeight);  // two runs, the most of any hour
  // P1's retest and P3. The retest counts as a run here, though not in the yield above.
  EXPECT_EQ(runBars.at(8), kPlotHeight);
  // One run against the two of the busiest hours.
  EXPECT_EQ(runBars.at(23), kPlotHeight / 2.0);
  EXPECT_EQ(runBars.at(12), 0);
  EXPECT_THAT(fpy, HasSubstr("<title>00:00: 50.0 % first-pass yield (1 of 2)</title>"));
  EXPECT_THAT(runs, HasSubstr("<title>23:00: 1 run, 0 passed</title>"));
  EXPECT_THAT(fpy, HasSubstr("aria-label=\"First-pass yield per hour on the line, 2026-12-23\""));

  // A bar leads to the runs of its hour.
  const Response hour = get("/runs?day=2026-12-23&hour=0");
  EXPECT_EQ(between(hour.body, "<tr class=\"run ", "</tr>").size(), 2u) << hour.body;
  EXPECT_EQ(between(get("/runs?day=2026-12-23&hour=23").body, "<tr class=\"run ", "</tr>").size(),
            1u);

  // Each station has its small pair, on one scale.
  for (const std::string station : {"line-1", "line-2"}) {
    const size_t at = r.body.find("<figure class=\"station-chart\" data-station=\"" + station);
    ASSERT_NE(at, std::string::npos) << station;
    // The station's part ends where the next station's figure begins, or, for the last one, at the
    // end of the section.
    size_t end = r.body.find("<figure class=\"station-chart\"", at + 1);
    if (end == std::string::npos) end = r.body.find("</section>", at);
    const std::string figure = r.body.substr(at, end - at);
    // The station's name first, then one caption for each chart, in the order in which they are
    // drawn.
    EXPECT_THAT(between(figure, "<figcaption>", "</figcaption>"),
                ElementsAre(station, "First-pass yield", "Runs"))
        << "each small chart says what it shows";
    EXPECT_THAT(figure, HasSubstr("<figcaption>" + station + "</figcaption>"));
    EXPECT_THAT(figure, HasSubstr("class=\"chart runs-chart small\""));
    EXPECT_THAT(figure, HasSubstr("href=\"/runs?day=2026-12-23&amp;hour=8&amp;station=" + station));
  }
  // Cuts the page at line-2's figure, so that the first small chart found after it is line-2's and
  // not line-1's.
  const size_t two = r.body.find("<figure class=\"station-chart\" data-station=\"line-2\"");
  const auto lineTwo = barsOf(chartOn(r.body.substr(two), "runs-chart small"));
  EXPECT_EQ(lineTwo.at(0), kSmallPlotHeight / 2.0) << "one run against line-1's two of hour 8";
}

TEST_F(LinePage, ADayTheClockChangesHasItsOwnNumberOfHours) {
  // Central European time: summer time starts on the last Sunday of March and ends on the last
  // Sunday of October, when the clock goes from 3 back to 2. The first two days below are those
  // Sundays in 2026.
  const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct {
    const char* day;
    size_t hours;
  } cases[] = {{"2026-03-29", 23}, {"2026-10-25", 25}, {"2026-12-23", 24}};
  for (const auto& c : cases) {
    const Response r = page(std::string("day=") + c.day, localTime(kDay, 12));
    ASSERT_EQ(r.status, 200) << c.day;
    // Counts the columns themselves, not the entries of barsOf(), which would merge the two
    // columns of the hour that comes twice.
    EXPECT_EQ(between(chartOn(r.body, "runs-chart"), "<a class=\"column\"", "</a>").size(), c.hours)
        << c.day;
    EXPECT_THAT(r.body, HasSubstr(">No runs</text>")) << c.day << ": a day with nothing says so";
  }
  // The hour that comes twice lists both.
  addRun("A", "2026-10-25T00:30:00.000Z", "line-1", "pass");  // 02:30 summer time
  addRun("B", "2026-10-25T01:30:00.000Z", "line-1", "pass");  // 02:30 winter time
  addRun("C", "2026-10-25T02:30:00.000Z", "line-1", "pass");  // 03:30
  EXPECT_EQ(between(get("/runs?day=2026-10-25&hour=2").body, "<tr class=\"run ", "</tr>").size(),
            2u);
}

// A store that keeps no hourly counts (the base class's answer), over a real one.
class NoHours : public records::RecordStore {
 public:
  // Keeps a reference, so the inner store must outlive this one.
  explicit NoHours(records::RecordStore& inner) : inner_(inner) {}
  // Writing, the query and the station summaries go to the real store. What is not overridden,
  // hourly counts and pack runs' yield among it, is answered by the base class.
  std::string write(const records::Record& r) override { return inner_.write(r); }
  std::optional<std::vector<records::Record>> query(const records::Filter& f,
                                                    std::string& error) override {
    return inner_.query(f, error);
  }
  std::optional<std::vector<records::StationSummary>> stations(const std::string& since,
                                                               const std::string& until,
                                                               std::string& error) override {
    return inner_.stations(since, until, error);
  }

 private:
  records::RecordStore& inner_;
};

// The hours fail, yet the answer is 200 with the table in place, and the store's reason stands
// where the charts would be.
TEST_F(LinePage, AStoreWithoutHoursStillShowsTheLine) {
  add("A", localAt(kDay, 9), "chem-update");
  std::string error;
  auto store = records::SqliteStore::open(path_, error);
  ASSERT_TRUE(store) << error;
  NoHours none(*store);
  const Params params;
  const Response r = linePage({none, params, localTime(kDay, 12), Form::Html, {}});
  ASSERT_EQ(r.status, 200);
  // The pack is counted from its operation alone, since this store has no runs to give.
  EXPECT_THAT(stationRow(r.body, "line-1"), HasSubstr(">1</a></td>"));
  EXPECT_THAT(r.body,
              HasSubstr("<p class=\"note\">No charts: this record store gives no summaries"));
}

// The members of a JSON object, in order.
std::vector<std::string> keysOf(const records::Json& o) {
  // Gives the keys in the order the object holds them, so the comparisons below check the order of
  // the members as well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : o.items()) keys.push_back(key);
  return keys;
}

// Fixes the shape of the JSON that the page's script reads: names, order and number of its
// members, the hours, the tree of the charts and the exchange of versions. One station has an
// operation only and the other a run only, so both ways of counting are covered.
TEST_F(LinePage, TheJsonGivesWhatThePageShows) {
  add("A", localAt(kDay, 9), "chem-update", true, "old-line");
  addRun("P", localAt(kDay, 11, 50), "line-1", "pass");
  const Response r = get("/api/stations");
  ASSERT_EQ(r.status, 200);
  const auto doc = records::Json::parse(r.body);
  EXPECT_EQ(keysOf(doc),
            (std::vector<std::string>{"day", "since", "until", "updated", "stations", "line",
                                      "today", "idle_minutes", "offline_minutes", "hours",
                                      "line_hours", "charts_version", "charts"}));
  // Shared by the stations and the line, as both come from countsJson().
  const std::vector<std::string> counts = {"packs",         "passed",           "failed",
                                           "first_pass",    "first_pass_yield", "fpy_text",
                                           "tester_faults", "retests",          "rework"};
  // Named after the cells' classes, hence the hyphen in "href_tester-faults" beside the underscore
  // of the count "tester_faults".
  const std::vector<std::string> links = {"href_packs",         "href_passed", "href_failed",
                                          "href_tester-faults", "href_fpy",    "href_retests",
                                          "href_rework"};
  // Built up in the order in which stationJson() adds its parts: the name, the counts, the
  // operations and activity, then the links.
  std::vector<std::string> station = {"station"};
  station.insert(station.end(), counts.begin(), counts.end());
  for (const char* k :
       {"operations", "failed_operations", "last_operation", "last_started", "last_time",
        "last_pack", "last_success", "from_runs", "last_activity", "activity"})
    station.push_back(k);
  station.insert(station.end(), links.begin(), links.end());
  ASSERT_EQ(doc["stations"].size(), 2u);
  for (const auto& s : doc["stations"]) EXPECT_EQ(keysOf(s), station) << s["station"];
  // The line has the counts and the links, but neither a name nor any activity.
  std::vector<std::string> line = counts;
  line.insert(line.end(), links.begin(), links.end());
  EXPECT_EQ(keysOf(doc["line"]), line);

  EXPECT_EQ(doc["today"], true);
  EXPECT_EQ(doc["stations"][0]["activity"], "") << "line-1 ran ten minutes ago";
  // old-line's one operation was at 9, well before its neighbour's run at 11:50.
  EXPECT_EQ(doc["stations"][1]["activity"], "offline");
  const std::vector<std::string> hour = {
      "hour",       "station",           "runs",       "passed",
      "failed",     "tester_faults",     "first_runs", "first_pass",
      "operations", "failed_operations", "href"};
  ASSERT_EQ(doc["hours"].size(), 2u) << "one hour of each station";
  for (const auto& h : doc["hours"]) EXPECT_EQ(keysOf(h), hour);
  EXPECT_EQ(doc["hours"][0]["href"], "/runs?day=2026-12-23&hour=11&station=line-1");
  // The line's hours are 9, from old-line, and 11, from line-1, in the order of the day; the
  // second one's link names no station.
  ASSERT_EQ(doc["line_hours"].size(), 2u);
  EXPECT_EQ(doc["line_hours"][1]["href"], "/runs?day=2026-12-23&hour=11");

  // The charts as a tree the script builds node by node, the same the page holds.
  const auto& charts = doc["charts"];
  // The section itself has no text, and the member is left out instead of being sent empty.
  EXPECT_EQ(keysOf(charts), (std::vector<std::string>{"tag", "attributes", "children"}))
      << "no empty text";
  EXPECT_EQ(charts["tag"], "section");
  EXPECT_EQ(charts["attributes"][0], records::Json::array({"id", "charts"}));
  const std::string html = get("/").body;
  size_t svgs = 0;
  // A std::function, since the lambda calls itself for the children of each element.
  std::function<void(const records::Json&)> count = [&](const records::Json& e) {
    svgs += e["tag"] == "svg";
    if (e.contains("children"))
      for (const auto& c : e["children"]) count(c);
  };
  count(charts);
  EXPECT_EQ(svgs, between(html, "<svg class=\"chart", ">").size());
  // Two charts of the line, and two for each of the two stations: six.
  EXPECT_EQ(svgs, 2u + 2u * 2u);

  // The page's version of its charts: asked again with it, they are not sent again, until
  // something changes what they draw.
  const std::string version = doc["charts_version"];
  EXPECT_THAT(html, HasSubstr("<section id=\"charts\" data-version=\"" + version + "\">"));
  const auto again = records::Json::parse(get("/api/stations?charts_seen=" + version).body);
  // Null stands for "unchanged"; the version is still sent, so the script can go on asking with
  // it.
  EXPECT_TRUE(again["charts"].is_null());
  EXPECT_EQ(again["charts_version"], version);
  // A further run in hour 11 changes that hour's bars and titles, and with them the digest.
  addRun("Q", localAt(kDay, 11, 55), "line-1", "fail");
  const auto changed = records::Json::parse(get("/api/stations?charts_seen=" + version).body);
  EXPECT_NE(changed["charts_version"], version);
  // The version sent is now out of date, so the whole tree comes again.
  EXPECT_EQ(changed["charts"]["tag"], "section");
}

}  // namespace
}  // namespace kv::dashboard
