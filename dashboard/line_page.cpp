// The line on one day: per station its packs, how they ended, the first-pass yield and the
// latest operation. /app.js keeps the rows current from /api/stations.
#include <cmath>
#include <cstdio>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_csv.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "records/json_writer.h"

namespace kv::dashboard {
namespace {

using records::StationSummary;

std::string yieldText(const StationSummary& s) {
  if (s.packs == 0) return "\xE2\x80\x93";  // an en dash: no packs, no yield
  char out[16];
  std::snprintf(out, sizeof out, "%.1f %%", 100.0 * double(s.firstPass) / double(s.packs));
  return out;
}

std::string cell(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

std::string row(const StationSummary& s) {
  return "<tr class=\"station\" data-station=\"" + escapeHtml(s.station) + "\">" +
         cell("name", s.station) + cell("packs", std::to_string(s.packs)) +
         cell("passed", std::to_string(s.passed)) + cell("failed", std::to_string(s.failed)) +
         cell("fpy", yieldText(s)) + cell("last-operation", s.lastOperation) +
         cell("last-time", s.lastStarted.empty() ? "" : localClock(s.lastStarted)) + "</tr>\n";
}

std::string html(const std::string& day, const std::vector<StationSummary>& all, std::time_t now) {
  std::string rows;
  for (const auto& s : all) rows += row(s);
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
          "<th>First-pass yield</th><th>Last operation</th><th>Last time</th></tr></thead>\n"
          "<tbody>\n" +
          rows + "</tbody>\n</table>\n" + csvLink("/?" + q + "&format=csv"));
}

std::string csv(const std::vector<StationSummary>& all) {
  std::string s = csvLine(
      {"station", "packs", "passed", "failed", "first_pass_yield", "last_operation", "last_time"});
  for (const auto& st : all)
    s += csvLine({st.station, st.packs, st.passed, st.failed, yieldText(st), st.lastOperation,
                  st.lastStarted.empty() ? "" : localClock(st.lastStarted)});
  return s;
}

// The yield as a fraction to four places, as the page shows it to one.
constexpr double kYieldPlaces = 10000;

records::Json stationJson(const StationSummary& s) {
  const records::Json yield =
      s.packs > 0 ? records::Json(std::round(kYieldPlaces * double(s.firstPass) / double(s.packs)) /
                                  kYieldPlaces)
                  : records::Json(nullptr);
  return {{"station", s.station},
          {"packs", s.packs},
          {"passed", s.passed},
          {"failed", s.failed},
          {"first_pass", s.firstPass},
          {"first_pass_yield", yield},
          {"fpy_text", yieldText(s)},
          {"operations", s.operations},
          {"failed_operations", s.failedOperations},
          {"last_operation", s.lastOperation},
          {"last_started", s.lastStarted},
          {"last_time", s.lastStarted.empty() ? "" : localClock(s.lastStarted)},
          {"last_pack", s.lastPack},
          {"last_success", s.lastSuccess}};
}

std::string json(const std::string& day, const std::string& since, const std::string& until,
                 const std::vector<StationSummary>& all, std::time_t now) {
  records::Json stations = records::Json::array();
  for (const auto& s : all) stations.push_back(stationJson(s));
  return records::jsonText({{"day", day},
                            {"since", since},
                            {"until", until},
                            {"updated", localClockOf(now)},
                            {"stations", std::move(stations)}});
}

}  // namespace

Response linePage(const PageInput& in) {
  std::string error;
  const auto day = dayParam(in.params, "day", localDay(in.now), error);
  if (!day) return failure(in.form, 400, error);
  const std::string since = utcStartOf(*day), until = utcStartOf(dayAfter(*day, 1));
  const auto all = in.store.stations(since, until, error);
  if (!all) return storeUnavailable(in.form, error);
  switch (in.form) {
    case Form::Csv:
      return csvAnswer("line-" + *day + ".csv", csv(*all));
    case Form::Json:
      return jsonAnswer(200, json(*day, since, until, *all, in.now));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(*day, *all, in.now));
}

}  // namespace kv::dashboard
