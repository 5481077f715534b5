// The records that match a filter, newest first: the list behind each count of the other
// pages.
#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "records/record_csv.h"
#include "records/record_json.h"

namespace kv::dashboard {
namespace {

using records::Record;

const char* outcomeText(const Record& r) { return r.success ? "passed" : "failed"; }

std::string td(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

std::string row(const Record& r) {
  return "<tr class=\"record\" data-uuid=\"" + escapeHtml(r.uuid) + "\">" +
         td("time", localDateTime(r.started)) + td("station", r.station) +
         "<td class=\"pack\"><a href=\"" + escapeHtml("/packs/" + percentEncode(r.pack)) + "\">" +
         escapeHtml(r.pack) + "</a></td>" + td("operation", r.operation) +
         td("outcome", outcomeText(r)) + td("status", std::to_string(r.status)) +
         td("message", r.message) + "</tr>\n";
}

std::string describe(const RecordsQuery& q) {
  std::string s;
  const auto part = [&s](const std::string& label, const std::string& value) {
    s += (s.empty() ? "" : ", ") + label + " " + value;
  };
  if (!q.since.empty()) part("from", q.since);
  if (!q.until.empty()) part("to", q.until);
  if (q.hour) part("hour", hourText(*q.hour));
  if (!q.station.empty()) part("station", q.station);
  if (!q.pack.empty()) part("pack", q.pack);
  if (!q.operation.empty()) part("operation", q.operation);
  if (q.passed) part("outcome", *q.passed ? "passed" : "failed");
  if (q.status) part("status", std::to_string(*q.status));
  if (q.message) part("message", "\"" + *q.message + "\"");
  return s.empty() ? "all records" : s;
}

std::string html(const RecordsQuery& q, const std::vector<Record>& shown, bool more) {
  std::string rows;
  for (const auto& r : shown) rows += row(r);
  const std::string note =
      more ? "<p id=\"more\">Only the newest " + std::to_string(kMostRecords) +
                 " records are shown; narrow the filter to see the others.</p>\n"
           : "";
  const std::string query = queryText(q);
  return pageHtml(
      "Records",
      "<h1>Records</h1>\n<p id=\"filter\">" + escapeHtml(describe(q)) + ": " +
          std::to_string(shown.size()) + (shown.size() == 1 ? " record" : " records") + "</p>\n" +
          note +
          "<table id=\"records\">\n<thead><tr><th>Time</th><th>Station</th><th>Pack</th>"
          "<th>Operation</th><th>Outcome</th><th>Status</th><th>Message</th></tr></thead>\n"
          "<tbody>\n" +
          rows + "</tbody>\n</table>\n" +
          csvLink(query.empty() ? "/records?format=csv" : "/records?" + query + "&format=csv"));
}

std::string json(const std::vector<Record>& shown, bool more) {
  return records::jsonText(
      {{"limit", kMostRecords}, {"more", more}, {"records", records::recordsArray(shown)}});
}

}  // namespace

Response recordsPage(const PageInput& in) {
  std::string error;
  const auto q = recordsQuery(in.params, error);
  if (!q) return failure(in.form, 400, error);
  // One more than is shown tells whether there are more.
  auto found = in.store.query(filterOf(*q, kMostRecords + 1), error);
  if (!found) return storeUnavailable(in.form, error);
  const bool more = found->size() > kMostRecords;
  if (more) found->resize(kMostRecords);
  switch (in.form) {
    case Form::Csv:
      return csvAnswer("records.csv", records::recordsCsv(*found));
    case Form::Json:
      return jsonAnswer(200, json(*found, more));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(*q, *found, more));
}

}  // namespace kv::dashboard
