// The line on one day: per station and for the whole line its packs, how they ended, the
// tester's faults, the first-pass yield, retests and rework, and each station's latest
// operation; every count a link to the runs (or, for a station with operations only, the
// records) behind it. Today a station long without activity is marked idle or offline. Charts
// of the hours follow. /app.js keeps it all current from /api/stations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_csv.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "dashboard/svg_chart.h"
#include "records/json_writer.h"
#include "records/line_yield.h"

namespace kv::dashboard {
namespace {

using records::HourCounts;
using records::Json;
using records::StationYield;
using records::line_yield::LineRow;
using records::line_yield::LineTable;

// The text form of the yield that the table, the CSV file and the JSON's fpy_text share, so the
// three read alike. A fraction of 0.5 becomes "50.0 %".
std::string yieldText(const StationYield& s) {
  const auto fpy = records::line_yield::firstPassYield(s);
  if (!fpy) return "\xE2\x80\x93";  // an en dash: no packs, no yield
  // The longest yield, "100.0 %", takes seven characters and its terminator; snprintf would cut a
  // longer text, not overrun.
  char out[16];
  std::snprintf(out, sizeof out, "%.1f %%", 100.0 * *fpy);
  return out;
}

// A count of the table: its cell, the runs page's name for the runs behind it, and for a
// station with operations only, the records page's filter of the records behind it (nothing:
// from its runs, of which it has none).
struct CountColumn {
  // Both the cell's class and the tail of the JSON link's name: "tester-faults" gives the member
  // "href_tester-faults".
  const char* cls;
  // The value of the runs page's count parameter. It need not equal cls: the yield's cell is
  // "fpy", its count "first-pass".
  const char* count;
  std::string (*text)(const StationYield&);
  // Appended to the link as it stands, so it must already be a well-formed piece of a query.
  std::optional<const char*> records{};
};
// The order here is the order of the cells in the stations' rows and in the line's total. It must
// match the headings written out in html(): a column added here needs its heading there, and it
// gets a link in the JSON by itself through linksJson().
const CountColumn kCountColumns[] = {
    {.cls = "packs",
     .count = "packs",
     .text = [](const StationYield& y) { return std::to_string(y.packs); },
     .records = "latest=1"},
    {.cls = "passed",
     .count = "passed",
     .text = [](const StationYield& y) { return std::to_string(y.passed); },
     .records = "latest=1&outcome=passed"},
    {.cls = "failed",
     .count = "failed",
     .text = [](const StationYield& y) { return std::to_string(y.failed); },
     .records = "latest=1&outcome=failed"},
    {.cls = "tester-faults",
     .count = "tester-faults",
     .text = [](const StationYield& y) { return std::to_string(y.testerFaults); }},
    {.cls = "fpy", .count = "first-pass", .text = yieldText, .records = "first_pass=1"},
    {.cls = "retests",
     .count = "retests",
     .text = [](const StationYield& y) { return std::to_string(y.retests); }},
    {.cls = "rework",
     .count = "rework",
     .text = [](const StationYield& y) { return std::to_string(y.rework); }},
};

// Whose counts a row shows: a station's (empty: the line's), from its pack runs or else from
// its operations.
struct RowOf {
  // Both strings are held by reference: whoever builds a row keeps them alive for as long as the
  // row is used.
  const std::string& day;
  const std::string& station;
  bool fromRuns;
};

// Starts with "&", so the query must already hold its first parameter. An empty value adds
// nothing, which is how the line's links come to name no station.
void addParam(std::string& q, const char* name, const std::string& value) {
  if (!value.empty()) q += "&" + std::string(name) + "=" + percentEncode(value);
}

// The link is percent-encoded but not escaped for HTML: linkCell() does that, while the JSON takes
// it as it is. For "old-line" with operations only, "failed" leads to /records with
// latest=1&outcome=failed, but "retests", which has no records filter, still leads to /runs with
// count=retests.
std::string hrefOf(const RowOf& r, const CountColumn& c) {
  std::string q;
  if (r.fromRuns || !c.records) {
    q = "/runs?day=" + percentEncode(r.day);
    addParam(q, "station", r.station);
    addParam(q, "count", c.count);
    return q;
  }
  // The records page takes local days and counts the last one in, so a single day is both since
  // and until. The store's own calls differ: there until is the start of the day after.
  q = "/records?since=" + percentEncode(r.day) + "&until=" + percentEncode(r.day);
  addParam(q, "station", r.station);
  return q + "&" + *c.records;
}

// Escapes the text but not the class, so cls must be a fixed name from this code.
std::string cell(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

// Takes the link unescaped and turns its "&" into "&amp;"; a link escaped beforehand would come
// out escaped twice.
std::string linkCell(const char* cls, const std::string& text, const std::string& href) {
  return "<td class=\"" + std::string(cls) + "\"><a href=\"" + escapeHtml(href) + "\">" +
         escapeHtml(text) + "</a></td>";
}

std::string counts(const RowOf& r, const StationYield& y) {
  std::string s;
  for (const CountColumn& c : kCountColumns) s += linkCell(c.cls, c.text(y), hrefOf(r, c));
  return s;
}

// A station's latest activity, and what the mark says of it today.
struct Activity {
  std::string latest;  // stored UTC text; empty: none
  std::string mark;    // "", "idle" or "offline"
};

// The activity marks, the longest silence first.
struct MarkRow {
  const char* mark;
  // A pointer to the member, so that the table is constant while the limits come from the settings
  // of each request.
  int PageSettings::*minutes;
};
// markOf() takes the first row that fits, so the order decides. With limits of 5 and 10 minutes, a
// silence of 11 exceeds both; were idle first, the station would be called idle, not offline.
constexpr MarkRow kMarks[] = {
    {.mark = "offline", .minutes = &PageSettings::offlineMinutes},
    {.mark = "idle", .minutes = &PageSettings::idleMinutes},
};
constexpr std::time_t kMinute = 60;

// The comparison is strict: with a limit of 15 minutes, a station last heard exactly 15 minutes
// ago has no mark, one of 16 minutes has. An empty text sorts before every time, so a station with
// no known activity gets the first mark, offline.
std::string markOf(const std::string& latest, std::time_t now, const PageSettings& settings) {
  // Stored times are fixed-width UTC texts: they compare as they sort.
  for (const MarkRow& m : kMarks)
    if (latest < utcTextOf(now - kMinute * (settings.*m.minutes))) return m.mark;
  return "";
}

// The mark goes in unescaped, as class and as visible word, since it is empty or one of the words
// of kMarks.
std::string activityCell(const Activity& a) {
  if (a.mark.empty()) return "<td class=\"activity\"></td>";
  return "<td class=\"activity\"><span class=\"mark " + a.mark + "\">" + a.mark + "</span></td>";
}

// What the page shows besides the table.
struct LineView {
  std::string day;
  // Decides whether latestRuns() fills the activity; for a past day that map stays empty.
  bool today = false;
  LineTable table{};
  // The stations with pack runs in the period. Membership chooses between links to runs and to
  // records, and is the JSON's from_runs.
  std::set<std::string> withRuns{};
  std::map<std::string, Activity> activity{};  // today's stations
  // Nothing here means the store gave no hours, and a note replaces the charts. An empty list is
  // different: a day without activity, whose charts are still drawn.
  std::optional<std::vector<HourCounts>> hours{};
  std::string hoursError{};
};

// The row refers to v.day and to the station passed in, so neither may be a temporary that ends
// before the row is used.
RowOf rowOf(const LineView& v, const std::string& station) {
  return {.day = v.day, .station = station, .fromRuns = v.withRuns.count(station) > 0};
}

// A station without an entry, as on a past day, gets the shared empty activity: no time, no mark.
// It is static because a reference to it is returned.
const Activity& activityOf(const LineView& v, const std::string& station) {
  static const Activity kNone;
  const auto it = v.activity.find(station);
  return it == v.activity.end() ? kNone : it->second;
}

// The cells must follow the headings in html(). A station without an operation time gets an empty
// cell, so localClock() is not called on an empty text.
std::string row(const LineView& v, const LineRow& r) {
  const auto& s = r.summary;
  return "<tr class=\"station\" data-station=\"" + escapeHtml(s.station) + "\">" +
         cell("name", s.station) + counts(rowOf(v, s.station), r.counts) +
         cell("last-operation", s.lastOperation) +
         cell("last-time", s.lastStarted.empty() ? "" : localClock(s.lastStarted)) +
         activityCell(activityOf(v, s.station)) + "</tr>\n";
}

// --- The charts of the hours ---

// One hour of the day: its local label and the store's UTC hour key.
struct Hour {
  // Not unique within a day: when the clock goes back, two entries carry the same local hour and
  // differ in their key.
  int local;
  std::string key;  // "2026-12-23T08"
};
// The length of the stored time's text up to and including its hour.
constexpr size_t kHourKey = 13;

// Walks the real starts of the local hours instead of counting from 0 to 23, so a day on which the
// clock changes has 23 or 25 entries. In a zone 13 hours ahead of UTC, local hour 0 of 2026-12-23
// has the key "2026-12-22T11".
std::vector<Hour> hoursOf(const std::string& day) {
  std::vector<Hour> out;
  for (std::time_t h : hourStartsOf(day))
    out.push_back({.local = localHour(h), .key = utcTextOf(h).substr(0, kHourKey)});
  return out;
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

using ByHour = std::map<std::string, HourCounts>;

// Leaves the station and hour of the total alone. A count added to HourCounts must be added here
// too, or the sums leave it out.
void addTo(HourCounts& total, const HourCounts& h) {
  total.runs += h.runs;
  total.passed += h.passed;
  total.failed += h.failed;
  total.testerFaults += h.testerFaults;
  total.firstRuns += h.firstRuns;
  total.firstPass += h.firstPass;
  total.operations += h.operations;
  total.failedOperations += h.failedOperations;
}

// Per station, and the line's under "".
std::map<std::string, ByHour> byStationAndHour(const std::vector<HourCounts>& hours) {
  std::map<std::string, ByHour> out;
  for (const HourCounts& h : hours) {
    // A missing entry is created with zero counts and then added to. If one station has 3 runs in
    // an hour and another 2, the entry under "" ends with 5.
    addTo(out[h.station][h.hour], h);
    addTo(out[""][h.hour], h);
  }
  return out;
}

// Names the local hour, not the UTC key. Where an hour comes twice, both bars therefore have the
// same link, and the runs page lists the runs of both.
std::string hourHref(const std::string& day, int hour, const std::string& station) {
  std::string q = "/runs?day=" + percentEncode(day) + "&hour=" + std::to_string(hour);
  addParam(q, "station", station);
  return q;
}

constexpr double kPercent = 100;

// What a chart plots of an hour, and how it says so.
struct ChartKind {
  const char* cls;
  const char* name;     // "First-pass yield per hour"
  const char* caption;  // beside a station's others: "First-pass yield"
  // A percent chart has a fixed scale up to 100; the others take their top from the caller of
  // chartOf().
  bool percent;
  // Nothing means there is no value to plot, which is not the same as a value of zero.
  std::optional<double> (*value)(const HourCounts&);
  std::string (*title)(const HourCounts&);
};
// The order here is the order of the charts, for the line and within each station's figure.
const ChartKind kCharts[] = {
    {.cls = "fpy-chart",
     .name = "First-pass yield per hour",
     .caption = "First-pass yield",
     .percent = true,
     .value = [](const HourCounts& h) -> std::optional<double> {
       // An hour with retests alone has runs but no first run: it has no yield, rather than one of
       // 0 %, and the division below is not reached.
       if (h.firstRuns <= 0) return std::nullopt;
       return kPercent * double(h.firstPass) / double(h.firstRuns);
     },
     .title =
         [](const HourCounts& h) {
           if (h.firstRuns <= 0) return std::string("no first runs");
           char out[64];
           // One first pass of two first runs gives "50.0 % first-pass yield (1 of 2)". The casts
           // make the counts match %lld whatever integer type they have.
           std::snprintf(out, sizeof out, "%.1f %% first-pass yield (%lld of %lld)",
                         kPercent * double(h.firstPass) / double(h.firstRuns),
                         static_cast<long long>(h.firstPass), static_cast<long long>(h.firstRuns));
           return std::string(out);
         }},
    {.cls = "runs-chart",
     .name = "Runs per hour",
     .caption = "Runs",
     .percent = false,
     .value = [](const HourCounts& h) -> std::optional<double> { return double(h.runs); },
     .title =
         [](const HourCounts& h) {
           return std::to_string(h.runs) + (h.runs == 1 ? " run" : " runs") + ", " +
                  std::to_string(h.passed) + " passed";
         }},
};

// The counts hold just the hours in which something happened; hoursOf() supplies the frame, so
// that each hour of the day gets its bar. `top` is used for charts that are not in percent.
BarChart chartOf(const ChartKind& k, const std::string& day, const std::string& station,
                 const ByHour& counts, double top, bool small) {
  BarChart c{.name = std::string(k.name) + (station.empty() ? " on the line" : " at " + station) +
                     ", " + day,
             .cls = std::string(k.cls) + (small ? " small" : ""),
             .top = k.percent ? kPercent : top,
             .topLabel = k.percent ? "100 %" : "",
             .bottomLabel = k.percent ? "0 %" : "0",
             .small = small,
             .emptyText = k.percent ? "No first runs" : "No runs"};
  // Stands in for the hours the store does not mention: the runs chart then plots 0, the yield
  // chart nothing.
  static const HourCounts kNothing;
  for (const Hour& h : hoursOf(day)) {
    const auto it = counts.find(h.key);
    const HourCounts& n = it == counts.end() ? kNothing : it->second;
    c.bars.push_back({.label = twoDigits(h.local),
                      .value = k.value(n),
                      .title = twoDigits(h.local) + ":00: " + k.title(n),
                      .href = hourHref(day, h.local, station)});
  }
  return c;
}

// Gives 0 for a day without runs, so the top passed to chartOf() can be 0.
double mostRuns(const ByHour& counts) {
  double most = 0;
  for (const auto& [key, h] : counts) most = std::max(most, double(h.runs));
  return most;
}

// The caption comes first, then the charts in the order given. They are taken by value and moved
// into the figure, so callers can hand theirs over without a copy.
Element figure(const std::string& cls, const std::string& caption, std::vector<Element> charts) {
  Element f{.tag = "figure", .attributes = {{"class", cls}}};
  f.children.push_back({.tag = "figcaption", .text = caption});
  for (Element& c : charts) f.children.push_back(std::move(c));
  return f;
}

// Declared ahead because chartsOf() needs it before its body appears.
Element chartsDrawn(const LineView& v);

// The charts with their version, a digest of what they draw: the page's script sends the
// version it shows and gets the tree again only when it has changed.
struct Charts {
  Element tree;
  std::string version;
};
// The page and the JSON both get their charts here, so the same drawing has the same version in
// both. The digest is taken before the version is attached, so it covers the drawing alone.
Charts chartsOf(const LineView& v) {
  Element tree = chartsDrawn(v);
  // FNV-1a: a digest only, nothing to guard.
  uint64_t h = 1469598103934665603ull;
  // As unsigned char a byte above 127 stays positive; with a signed char it would be sign-extended
  // and change the digest from platform to platform. The product wraps at 64 bits, which is well
  // defined for unsigned numbers.
  for (unsigned char c : markupOf(tree)) h = (h ^ c) * 1099511628211ull;
  // Sixteen hexadecimal digits, padded with zeros, and the terminator.
  char version[17];
  std::snprintf(version, sizeof version, "%016llx", static_cast<unsigned long long>(h));
  tree.attributes.emplace_back("data-version", version);
  return {std::move(tree), version};
}

Element chartsDrawn(const LineView& v) {
  Element section{.tag = "section", .attributes = {{"id", "charts"}}};
  section.children.push_back({.tag = "h2", .text = "By hour"});
  // The note sits inside the same section, so the page still holds the element with its id and
  // version.
  if (!v.hours) {
    section.children.push_back(
        {.tag = "p", .attributes = {{"class", "note"}}, .text = "No charts: " + v.hoursError});
    return section;
  }
  // Not const: on a day without activity the map is empty, and all[""] below creates the line's
  // entry, from which the charts are drawn with empty hours.
  auto all = byStationAndHour(*v.hours);
  Element line{.tag = "div", .attributes = {{"id", "line-charts"}}};
  for (const ChartKind& k : kCharts)
    line.children.push_back(figure(
        "chart-box", k.name, {barChart(chartOf(k, v.day, "", all[""], mostRuns(all[""]), false))}));
  section.children.push_back(std::move(line));
  // The stations' charts share one scale, so that their bars compare.
  double most = 0;
  // The line's entry is left out: its sums would raise the scale and flatten the stations' bars.
  // With two runs in one station's busiest hour and one in another's, the top is 2 and the second
  // station's bar reaches half the height.
  for (const auto& [station, counts] : all)
    if (!station.empty()) most = std::max(most, mostRuns(counts));
  Element stations{.tag = "div", .attributes = {{"id", "station-charts"}}};
  for (const auto& [station, counts] : all) {
    if (station.empty()) continue;
    std::vector<Element> charts;
    for (const ChartKind& k : kCharts)
      charts.push_back(figure("small-chart", k.caption,
                              {barChart(chartOf(k, v.day, station, counts, most, true))}));
    Element f = figure("station-chart", station, std::move(charts));
    f.attributes.emplace_back("data-station", station);
    stations.children.push_back(std::move(f));
  }
  section.children.push_back(std::move(stations));
  return section;
}

std::string html(const LineView& v, std::time_t now) {
  std::string rows;
  for (const auto& s : v.table.stations) rows += row(v, s);
  const std::string q = "day=" + percentEncode(v.day);
  const std::string none;
  // The total's links go to the runs without naming a station, even when some stations have
  // operations only.
  const RowOf line{.day = v.day, .station = none, .fromRuns = true};
  return pageHtml(
      "Line " + v.day,
      "<h1>The line on " + escapeHtml(v.day) + "</h1>\n" +
          "<form id=\"pick-day\" action=\"/\" method=\"get\"><input type=\"date\" name=\"day\" "
          "value=\"" +
          escapeHtml(v.day) +
          "\"> <button type=\"submit\">Show</button></form>\n"
          "<p>Updated <span id=\"updated\">" +
          localClockOf(now) + "</span></p>\n" +
          scrollingTable(
              "<table id=\"stations\" data-day=\"" + escapeHtml(v.day) +
              "\">\n<thead><tr><th>Station</th><th>Packs</th><th>Passed</th><th>Failed</th>"
              "<th>Tester faults</th><th>First-pass yield</th><th>Retests</th><th>Rework</th>"
              "<th>Last operation</th><th>Last time</th><th>Activity</th></tr></thead>\n"
              "<tbody>\n" +
              rows + "</tbody>\n<tfoot><tr class=\"line-total\">" + cell("name", "Line") +
              counts(line, v.table.line) + cell("last-operation", "") + cell("last-time", "") +
              "<td class=\"activity\"></td></tr></tfoot>\n</table>\n") +
          markupOf(chartsOf(v).tree) + "\n" + csvLink("/?" + q + "&format=csv"));
}

// These eight cells must keep the order of the first eight headings in csv(). The yield goes out
// as the page's text, such as "50.0 %", the counts as numbers.
std::vector<CsvCell> csvCounts(const std::string& name, const StationYield& y) {
  return {name, y.packs, y.passed, y.failed, y.testerFaults, yieldText(y), y.retests, y.rework};
}

// The line's total last, its station "(line)".
std::string csv(const LineTable& all) {
  std::string s = csvLine({"station", "packs", "passed", "failed", "tester_faults",
                           "first_pass_yield", "retests", "rework", "last_operation", "last_time"});
  for (const auto& r : all.stations) {
    auto cells = csvCounts(r.summary.station, r.counts);
    cells.push_back(r.summary.lastOperation);
    cells.push_back(r.summary.lastStarted.empty() ? "" : localClock(r.summary.lastStarted));
    s += csvLine(cells);
  }
  auto line = csvCounts("(line)", all.line);
  // Two empty cells for the last operation and time, so that the total has ten cells like the
  // heading.
  line.push_back("");
  line.push_back("");
  return s + csvLine(line);
}

// The yield as a fraction to four places, as the page shows it to one.
constexpr double kYieldPlaces = 10000;

// Flat members beside the counts ("href_packs"), so that a station stays one line of the text.
Json linksJson(const RowOf& r) {
  Json links = Json::object();
  for (const CountColumn& c : kCountColumns) links["href_" + std::string(c.cls)] = hrefOf(r, c);
  return links;
}

Json countsJson(const StationYield& c) {
  const auto fpy = records::line_yield::firstPassYield(c);
  // Null tells a reader that there were no packs, where 0 would mean that none passed at first.
  // Two of three gives 0.6667.
  const Json yield = fpy ? Json(std::round(kYieldPlaces * *fpy) / kYieldPlaces) : Json(nullptr);
  return {{"packs", c.packs},
          {"passed", c.passed},
          {"failed", c.failed},
          {"first_pass", c.firstPass},
          {"first_pass_yield", yield},
          {"fpy_text", yieldText(c)},
          {"tester_faults", c.testerFaults},
          {"retests", c.retests},
          {"rework", c.rework}};
}

// The hours with something, each with its local hour and the link to its runs; `station` empty:
// the line's, summed over its stations.
void addHours(const LineView& v, const std::string& station, Json& out) {
  // Appends to `out` and does not clear it, so json() can gather the hours of all stations in one
  // array. Without hours, or for a station that has none, it adds nothing.
  if (!v.hours) return;
  const auto all = byStationAndHour(*v.hours);
  const auto counts = all.find(station);
  if (counts == all.end()) return;
  for (const Hour& h : hoursOf(v.day)) {
    const auto it = counts->second.find(h.key);
    // Unlike the charts, the list leaves out hours without an entry.
    if (it == counts->second.end()) continue;
    const HourCounts& n = it->second;
    out.push_back({{"hour", h.local},
                   {"station", station},
                   {"runs", n.runs},
                   {"passed", n.passed},
                   {"failed", n.failed},
                   {"tester_faults", n.testerFaults},
                   {"first_runs", n.firstRuns},
                   {"first_pass", n.firstPass},
                   {"operations", n.operations},
                   {"failed_operations", n.failedOperations},
                   {"href", hourHref(v.day, h.local, station)}});
  }
}

Json stationJson(const LineView& v, const LineRow& r) {
  const auto& s = r.summary;
  Json o = {{"station", s.station}};
  // Each update adds members after those already there, so the order of these calls is the order
  // of the members in the text.
  o.update(countsJson(r.counts));
  const Activity& a = activityOf(v, s.station);
  o.update(Json{{"operations", s.operations},
                {"failed_operations", s.failedOperations},
                {"last_operation", s.lastOperation},
                {"last_started", s.lastStarted},
                {"last_time", s.lastStarted.empty() ? "" : localClock(s.lastStarted)},
                {"last_pack", s.lastPack},
                {"last_success", s.lastSuccess},
                {"from_runs", v.withRuns.count(s.station) > 0},
                {"last_activity", a.latest},
                {"activity", a.mark}});
  o.update(linksJson(rowOf(v, s.station)));
  return o;
}

// An element tree as the page's script rebuilds it; members without content are left out.
Json elementJson(const Element& e) {
  Json o = {{"tag", e.tag}};
  if (!e.attributes.empty()) {
    // Attributes go as pairs in an array, such as ["id", "charts"], which keeps their order.
    Json attributes = Json::array();
    for (const auto& [name, value] : e.attributes) attributes.push_back({name, value});
    o["attributes"] = std::move(attributes);
  }
  if (!e.text.empty()) o["text"] = e.text;
  if (!e.children.empty()) {
    Json children = Json::array();
    for (const Element& c : e.children) children.push_back(elementJson(c));
    o["children"] = std::move(children);
  }
  return o;
}

std::string json(const LineView& v, const std::string& since, const std::string& until,
                 const PageInput& in) {
  const PageSettings& settings = in.settings;
  const std::time_t now = in.now;
  // Drawn for each request, even when the script already has them: the version comes from the
  // drawing, and must be known before it can be compared with charts_seen.
  const Charts charts = chartsOf(v);
  const std::string* seen = param(in.params, "charts_seen");
  Json stations = Json::array();
  Json hours = Json::array();
  for (const auto& s : v.table.stations) {
    stations.push_back(stationJson(v, s));
    addHours(v, s.summary.station, hours);
  }
  Json line = countsJson(v.table.line);
  const std::string none;
  line.update(linksJson({.day = v.day, .station = none, .fromRuns = true}));
  Json lineHours = Json::array();
  addHours(v, "", lineHours);
  return records::jsonText(
      {{"day", v.day},
       {"since", since},
       {"until", until},
       {"updated", localClockOf(now)},
       {"stations", std::move(stations)},
       {"line", std::move(line)},
       {"today", v.today},
       {"idle_minutes", settings.idleMinutes},
       {"offline_minutes", settings.offlineMinutes},
       {"hours", std::move(hours)},
       {"line_hours", std::move(lineHours)},
       {"charts_version", charts.version},
       {"charts", seen && *seen == charts.version ? Json(nullptr) : elementJson(charts.tree)}});
}

// Each station's latest pack run of the period, for its activity.
bool latestRuns(const PageInput& in, const std::string& since, const std::string& until,
                LineView& v, std::string& error) {
  for (const LineRow& r : v.table.stations) {
    // Creates an entry for each station of the table, also for those without runs, so that the
    // loop at the end marks them all. The table and withRuns must be filled before this.
    Activity& a = v.activity[r.summary.station];
    a.latest = r.summary.lastStarted;
    if (!v.withRuns.count(r.summary.station)) continue;
    // One run is enough, since the store is relied on to give the latest first.
    const auto runs = in.store.packRuns(
        {.station = r.summary.station, .since = since, .until = until, .limit = 1}, error);
    if (!runs) return false;
    // Fixed-width UTC texts, so the greater text is the later time, and an empty one loses to any.
    // An operation 90 minutes ago and a run 3 minutes ago give the run's time.
    if (!runs->empty()) a.latest = std::max(a.latest, runs->front().started);
  }
  for (auto& [station, a] : v.activity) a.mark = markOf(a.latest, in.now, in.settings);
  return true;
}

}  // namespace

Response linePage(const PageInput& in) {
  std::string error;
  const auto day = dayParam(in.params, "day", localDay(in.now), error);
  if (!day) return failure(in.form, 400, error);
  // The period runs from one local midnight up to, but not including, the next, both as UTC. Going
  // by the next day's start instead of adding 24 hours keeps it right when the clock changes.
  const std::string since = utcStartOf(*day), until = utcStartOf(dayAfter(*day, 1));
  const auto operations = in.store.stations(since, until, error);
  if (!operations) return storeUnavailable(in.form, error);
  const auto runs = in.store.packRunYield(since, until, error);
  if (!runs) return storeUnavailable(in.form, error);
  LineView v{.day = *day, .today = *day == localDay(in.now)};
  v.table = records::line_yield::lineTable(*operations, *runs);
  for (const StationYield& y : runs->stations) v.withRuns.insert(y.station);
  if (v.today && !latestRuns(in, since, until, v, error)) return storeUnavailable(in.form, error);
  // The CSV file holds the table alone, so the store is not asked for hours it would not use.
  if (in.form != Form::Csv) {
    // A store that keeps no hours still shows its table.
    std::string why;
    // The reason goes into a text of its own and ends up in the note beside the table; a failure
    // here does not fail the page, as the store calls above do.
    v.hours = in.store.hourly(since, until, why);
    v.hoursError = why;
  }
  switch (in.form) {
    case Form::Csv:
      return csvAnswer("line-" + *day + ".csv", csv(v.table));
    case Form::Json:
      return jsonAnswer(200, json(v, since, until, in));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(v, in.now));
}

}  // namespace kv::dashboard
