// The failed operations of a period, by operation and by reason; each count links to the
// records behind it.
#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_csv.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "records/json_writer.h"

namespace kv::dashboard {
namespace {

using records::FailureCounts;

struct Period {
  std::string since, until;  // local days, both inclusive
};

RecordsQuery behind(const Period& p, const std::string& operation) {
  RecordsQuery q;
  q.since = p.since;
  q.until = p.until;
  q.operation = operation;
  q.passed = false;
  return q;
}

RecordsQuery behind(const Period& p, const FailureCounts::ByReason& r) {
  RecordsQuery q = behind(p, r.operation);
  q.status = r.status;
  q.message = r.message;
  return q;
}

std::string countCell(const RecordsQuery& q, int64_t count) {
  return "<td class=\"count\"><a href=\"" + escapeHtml("/records?" + queryText(q)) + "\">" +
         std::to_string(count) + "</a></td>";
}

std::string td(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

std::string html(const Period& p, const FailureCounts& counts) {
  std::string byOperation, byReason;
  for (const auto& o : counts.byOperation)
    byOperation += "<tr class=\"failure\">" + td("operation", o.operation) +
                   countCell(behind(p, o.operation), o.count) + "</tr>\n";
  for (const auto& r : counts.byReason)
    byReason += "<tr class=\"failure\">" + td("operation", r.operation) +
                td("status", std::to_string(r.status)) + td("message", r.message) +
                countCell(behind(p, r), r.count) + "</tr>\n";
  const std::string q = "since=" + percentEncode(p.since) + "&until=" + percentEncode(p.until);
  return pageHtml(
      "Failures",
      "<h1>Failures from " + escapeHtml(p.since) + " to " + escapeHtml(p.until) + "</h1>\n" +
          "<form id=\"pick-period\" action=\"/failures\" method=\"get\">From <input "
          "type=\"date\" name=\"since\" value=\"" +
          escapeHtml(p.since) + "\"> to <input type=\"date\" name=\"until\" value=\"" +
          escapeHtml(p.until) +
          "\"> <button type=\"submit\">Show</button></form>\n"
          "<h2>By operation</h2>\n<table id=\"by-operation\">\n<thead><tr><th>Operation</th>"
          "<th>Failed</th></tr></thead>\n<tbody>\n" +
          byOperation +
          "</tbody>\n</table>\n<h2>By reason</h2>\n<table id=\"by-reason\">\n<thead><tr>"
          "<th>Operation</th><th>Status</th><th>Message</th><th>Failed</th></tr></thead>\n"
          "<tbody>\n" +
          byReason + "</tbody>\n</table>\n" + csvLink("/failures?" + q + "&format=csv"));
}

// Both tables in one file: a "by" column tells them apart.
std::string csv(const FailureCounts& counts) {
  std::string s = csvLine({"by", "operation", "status", "message", "count"});
  for (const auto& o : counts.byOperation)
    s += csvLine({"operation", o.operation, "", "", o.count});
  for (const auto& r : counts.byReason)
    s += csvLine({"reason", r.operation, int64_t{r.status}, r.message, r.count});
  return s;
}

std::string json(const Period& p, const FailureCounts& counts) {
  using records::Json;
  Json byOperation = Json::array(), byReason = Json::array();
  for (const auto& o : counts.byOperation)
    byOperation.push_back({{"operation", o.operation},
                           {"count", o.count},
                           {"records", "/api/records?" + queryText(behind(p, o.operation))}});
  for (const auto& r : counts.byReason)
    byReason.push_back({{"operation", r.operation},
                        {"status", r.status},
                        {"message", r.message},
                        {"count", r.count},
                        {"records", "/api/records?" + queryText(behind(p, r))}});
  return records::jsonText({{"since", p.since},
                            {"until", p.until},
                            {"by_operation", std::move(byOperation)},
                            {"by_reason", std::move(byReason)}});
}

}  // namespace

Response failuresPage(const PageInput& in) {
  std::string error;
  const std::string today = localDay(in.now);
  const auto since = dayParam(in.params, "since", dayAfter(today, -6), error);
  const auto until = since ? dayParam(in.params, "until", today, error) : std::nullopt;
  if (!since || !until) return failure(in.form, 400, error);
  if (*until < *since) return failure(in.form, 400, "until is before since");
  const Period p{*since, *until};
  const auto counts =
      in.store.failures(utcStartOf(p.since), utcStartOf(dayAfter(p.until, 1)), error);
  if (!counts) return storeUnavailable(in.form, error);
  switch (in.form) {
    case Form::Csv:
      return csvAnswer("failures-" + p.since + "-to-" + p.until + ".csv", csv(*counts));
    case Form::Json:
      return jsonAnswer(200, json(p, *counts));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(p, *counts));
}

}  // namespace kv::dashboard
