// The line on one day: per station its packs, how they ended, the first-pass yield and the
// latest operation. /app.js keeps the rows current from /api/stations.
#include <cstdio>

#include "app/dashboard/html.h"
#include "app/dashboard/local_days.h"
#include "app/dashboard/page_csv.h"
#include "app/dashboard/page_params.h"
#include "app/dashboard/pages.h"
#include "app/kvvalmo/station_json.h"

namespace kv::dashboard {
namespace {

using records::StationSummary;

// The share of packs that passed at first go, as a percentage with one decimal: 47 of 50 gives
// "94.0 %". The page, the CSV and the JSON's fpy_text take it from here, so the three read alike.
// The test for zero packs must come first, as it guards the division.
std::string yieldText(const StationSummary& s) {
  if (s.packs == 0) return "\xE2\x80\x93";  // an en dash: no packs, no yield
  char out[16];
  std::snprintf(out, sizeof out, "%.1f %%", 100.0 * double(s.firstPass) / double(s.packs));
  return out;
}

// Only the text is escaped. The class name goes into the markup as it is, so pass a literal from
// this code, never data.
std::string cell(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

// One table row, keyed by data-station. A station without a last start time gets an empty time
// cell.
std::string row(const StationSummary& s) {
  return "<tr class=\"station\" data-station=\"" + escapeHtml(s.station) + "\">" +
         cell("name", s.station) + cell("packs", std::to_string(s.packs)) +
         cell("passed", std::to_string(s.passed)) + cell("failed", std::to_string(s.failed)) +
         cell("fpy", yieldText(s)) + cell("last-operation", s.lastOperation) +
         cell("last-time", s.lastStarted.empty() ? "" : localClock(s.lastStarted)) + "</tr>\n";
}

// The rows arrive here already escaped by row(), so they are joined in unchanged; escaping them
// again would show their tags as text.
std::string html(const std::string& day, const std::vector<StationSummary>& all, std::time_t now) {
  std::string rows;
  for (const auto& s : all) rows += row(s);
  // The CSV link names the day outright, so a page opened without ?day= still offers the day it
  // shows, even if followed after midnight.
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

// The cells of a line must keep the order of the header. Counts go in as numbers, but the yield is
// the page's text, percent sign or dash included.
std::string csv(const std::vector<StationSummary>& all) {
  std::string s = csvLine(
      {"station", "packs", "passed", "failed", "first_pass_yield", "last_operation", "last_time"});
  for (const auto& st : all)
    s += csvLine({st.station, st.packs, st.passed, st.failed, yieldText(st), st.lastOperation,
                  st.lastStarted.empty() ? "" : localClock(st.lastStarted)});
  return s;
}

// Gives the yield twice: as a fraction to calculate with and as the text the page shows. 47 of 50
// packs becomes 0.9400 and "94.0 %".
std::string stationJson(const StationSummary& s) {
  using app::jsonString;
  // Without packs the yield stays null, which a reader can tell from 0.0000, where packs ran and
  // none passed at first go.
  std::string yield = "null";
  if (s.packs > 0) {
    char out[32];
    std::snprintf(out, sizeof out, "%.4f", double(s.firstPass) / double(s.packs));
    yield = out;
  }
  return "{\"station\": " + jsonString(s.station) + ", \"packs\": " + std::to_string(s.packs) +
         ", \"passed\": " + std::to_string(s.passed) + ", \"failed\": " + std::to_string(s.failed) +
         ", \"first_pass\": " + std::to_string(s.firstPass) + ", \"first_pass_yield\": " + yield +
         ", \"fpy_text\": " + jsonString(yieldText(s)) +
         ", \"operations\": " + std::to_string(s.operations) +
         ", \"failed_operations\": " + std::to_string(s.failedOperations) +
         ", \"last_operation\": " + jsonString(s.lastOperation) +
         ", \"last_started\": " + jsonString(s.lastStarted) +
         ", \"last_time\": " + jsonString(s.lastStarted.empty() ? "" : localClock(s.lastStarted)) +
         ", \"last_pack\": " + jsonString(s.lastPack) +
         ", \"last_success\": " + (s.lastSuccess ? "true" : "false") + "}";
}

std::string json(const std::string& day, const std::string& since, const std::string& until,
                 const std::vector<StationSummary>& all, std::time_t now) {
  using app::jsonString;
  std::string s = "{\"day\": " + jsonString(day) + ", \"since\": " + jsonString(since) +
                  ", \"until\": " + jsonString(until) +
                  ", \"updated\": " + jsonString(localClockOf(now)) + ", \"stations\": [";
  // The separator goes before an element, so no comma trails after the last one.
  for (size_t i = 0; i < all.size(); ++i) s += (i ? ",\n  " : "\n  ") + stationJson(all[i]);
  // With no stations the brackets close at once, as [], instead of on a line of their own.
  return s + (all.empty() ? "]}\n" : "\n]}\n");
}

}  // namespace

// The day is settled first, then the store is asked once, and the three forms are built from that
// one answer. Today and the "updated" time both derive from in.now, so they can't disagree around
// midnight.
Response linePage(const PageInput& in) {
  std::string error;
  const auto day = dayParam(in.params, "day", localDay(in.now), error);
  if (!day) return failure(in.form, 400, error);
  // Both ends are local midnights, converted separately. On a server one hour ahead of UTC,
  // 2026-12-23 runs from 2026-12-22T23:00:00.000Z to 2026-12-23T23:00:00.000Z; a day on which the
  // clocks change comes out 23 or 25 hours long, as it should.
  const std::string since = utcStartOf(*day), until = utcStartOf(dayAfter(*day, 1));
  const auto all = in.store.stations(since, until, error);
  // No result means the store failed. An empty list is a good answer and gives a table without
  // rows.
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
