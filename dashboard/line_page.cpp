// The line on one day: per station and for the whole line its packs, how they ended, the
// tester's faults, the first-pass yield, retests and rework, and each station's latest
// operation. The counts come from the pack runs where a station has any, from its operations
// where it has none. /app.js keeps the rows current from /api/stations.
#include <cmath>
#include <cstdio>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_csv.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "records/json_writer.h"
#include "records/line_yield.h"

namespace kv::dashboard {
namespace {

using records::StationYield;
using records::line_yield::LineRow;
using records::line_yield::LineTable;

std::string yieldText(const StationYield& s) {
  const auto fpy = records::line_yield::firstPassYield(s);
  if (!fpy) return "\xE2\x80\x93";  // an en dash: no packs, no yield
  char out[16];
  std::snprintf(out, sizeof out, "%.1f %%", 100.0 * *fpy);
  return out;
}

std::string cell(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

std::string counts(const StationYield& y) {
  return cell("packs", std::to_string(y.packs)) + cell("passed", std::to_string(y.passed)) +
         cell("failed", std::to_string(y.failed)) +
         cell("tester-faults", std::to_string(y.testerFaults)) + cell("fpy", yieldText(y)) +
         cell("retests", std::to_string(y.retests)) + cell("rework", std::to_string(y.rework));
}

std::string row(const LineRow& r) {
  const auto& s = r.summary;
  return "<tr class=\"station\" data-station=\"" + escapeHtml(s.station) + "\">" +
         cell("name", s.station) + counts(r.counts) + cell("last-operation", s.lastOperation) +
         cell("last-time", s.lastStarted.empty() ? "" : localClock(s.lastStarted)) + "</tr>\n";
}

std::string html(const std::string& day, const LineTable& all, std::time_t now) {
  std::string rows;
  for (const auto& s : all.stations) rows += row(s);
  const std::string q = "day=" + percentEncode(day);
  return pageHtml(
      "Line " + day,
      "<h1>The line on " + escapeHtml(day) + "</h1>\n" +
          "<form id=\"pick-day\" action=\"/\" method=\"get\"><input type=\"date\" name=\"day\" "
          "value=\"" +
          escapeHtml(day) +
          "\"> <button type=\"submit\">Show</button></form>\n"
          "<p>Updated <span id=\"updated\">" +
          localClockOf(now) +
          "</span></p>\n"
          "<table id=\"stations\" data-day=\"" +
          escapeHtml(day) +
          "\">\n<thead><tr><th>Station</th><th>Packs</th><th>Passed</th><th>Failed</th>"
          "<th>Tester faults</th><th>First-pass yield</th><th>Retests</th><th>Rework</th>"
          "<th>Last operation</th><th>Last time</th></tr></thead>\n"
          "<tbody>\n" +
          rows + "</tbody>\n<tfoot><tr class=\"line-total\">" + cell("name", "Line") +
          counts(all.line) + cell("last-operation", "") + cell("last-time", "") +
          "</tr></tfoot>\n</table>\n" + csvLink("/?" + q + "&format=csv"));
}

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
  line.push_back("");
  line.push_back("");
  return s + csvLine(line);
}

// The yield as a fraction to four places, as the page shows it to one.
constexpr double kYieldPlaces = 10000;

records::Json countsJson(const StationYield& c) {
  const auto fpy = records::line_yield::firstPassYield(c);
  const records::Json yield =
      fpy ? records::Json(std::round(kYieldPlaces * *fpy) / kYieldPlaces) : records::Json(nullptr);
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

records::Json stationJson(const LineRow& r) {
  const auto& s = r.summary;
  records::Json o = {{"station", s.station}};
  o.update(countsJson(r.counts));
  o.update(records::Json{{"operations", s.operations},
                         {"failed_operations", s.failedOperations},
                         {"last_operation", s.lastOperation},
                         {"last_started", s.lastStarted},
                         {"last_time", s.lastStarted.empty() ? "" : localClock(s.lastStarted)},
                         {"last_pack", s.lastPack},
                         {"last_success", s.lastSuccess}});
  return o;
}

std::string json(const std::string& day, const std::string& since, const std::string& until,
                 const LineTable& all, std::time_t now) {
  records::Json stations = records::Json::array();
  for (const auto& s : all.stations) stations.push_back(stationJson(s));
  return records::jsonText({{"day", day},
                            {"since", since},
                            {"until", until},
                            {"updated", localClockOf(now)},
                            {"stations", std::move(stations)},
                            {"line", countsJson(all.line)}});
}

}  // namespace

Response linePage(const PageInput& in) {
  std::string error;
  const auto day = dayParam(in.params, "day", localDay(in.now), error);
  if (!day) return failure(in.form, 400, error);
  const std::string since = utcStartOf(*day), until = utcStartOf(dayAfter(*day, 1));
  const auto operations = in.store.stations(since, until, error);
  if (!operations) return storeUnavailable(in.form, error);
  const auto runs = in.store.packRunYield(since, until, error);
  if (!runs) return storeUnavailable(in.form, error);
  const auto all = records::line_yield::lineTable(*operations, *runs);
  switch (in.form) {
    case Form::Csv:
      return csvAnswer("line-" + *day + ".csv", csv(all));
    case Form::Json:
      return jsonAnswer(200, json(*day, since, until, all, in.now));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(*day, all, in.now));
}

}  // namespace kv::dashboard
