// The records that match a filter, newest first: the list behind each count of the other
// pages.
#include <algorithm>
#include <map>
#include <tuple>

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

// The pack cell is built by hand because td would escape its link. The serial is percent-encoded
// first, which keeps a '/' in it as %2F within one path segment, and the address is then escaped
// for the attribute.
std::string row(const Record& r) {
  return "<tr class=\"record\" data-uuid=\"" + escapeHtml(r.uuid) + "\">" +
         td("time", localDateTime(r.started)) + td("station", r.station) +
         "<td class=\"pack\"><a href=\"" + escapeHtml("/packs/" + percentEncode(r.pack)) + "\">" +
         escapeHtml(r.pack) + "</a></td>" + td("operation", r.operation) +
         td("outcome", outcomeText(r)) + td("status", std::to_string(r.status)) +
         td("message", r.message) + "</tr>\n";
}

// Names each filter that is set, in the order queryText writes them; the result is plain text,
// which html() escapes.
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
  if (q.firstPass)
    part("packs", "passed the first time, each by its latest record");
  else if (q.latest)
    part("packs", "each by its latest record");
  return s.empty() ? "all records" : s;
}

// `shown` is already cut to the limit by recordsPage, so the count is of the rows listed, and
// `more` only adds the note.
std::string html(const RecordsQuery& q, const std::vector<Record>& shown, bool more) {
  std::string rows;
  for (const auto& r : shown) rows += row(r);
  const std::string note =
      more ? "<p id=\"more\">Only the newest " + std::to_string(kMostRecords) +
                 " records are shown; narrow the filter to see the others.</p>\n"
           : "";
  // The CSV link repeats the page's own filter; an empty query needs no '&' before format.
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

// A pack's latest record as the line finds it: the later start, then a success, then the
// greater operation.
bool later(const Record& a, const Record& b) {
  return std::tie(a.started, a.success, a.operation) > std::tie(b.started, b.success, b.operation);
}

// The uuid settles equal start times, so such records keep the same order from one request to the
// next.
bool newestFirst(const Record& a, const Record& b) {
  return std::tie(a.started, a.uuid) > std::tie(b.started, b.uuid);
}

// Each pack's latest record at each station, newest first, as `query` gives them.
std::optional<std::vector<Record>> latestOfEachPack(records::RecordStore& store,
                                                    const RecordsQuery& q, std::string& error) {
  struct Latest {
    Record record;
    bool failed = false;  // any of the pack's records there
  };
  records::Filter f = filterOf(q, 0);
  // The outcome has to wait until the latest record is known. With outcome=failed left in the
  // filter, a pack that failed at 09:00 and passed at 10:00 would show only its failure and be
  // listed as failed.
  f.success.reset();
  std::map<std::pair<std::string, std::string>, Latest> packs;
  const auto each = [&packs](const Record& r) {
    if (r.pack.empty()) return true;  // an operation, no pack's
    // The key is station and pack, so one serial seen at two stations gives two entries.
    // try_emplace leaves an existing entry alone, and `added` tells whether this record already
    // started it.
    auto [at, added] = packs.try_emplace({r.station, r.pack}, Latest{r, !r.success});
    if (added) return true;
    // Once set, the failure stays, even when a later success replaces the record.
    at->second.failed = at->second.failed || !r.success;
    // Comparing explicitly makes the result independent of the order in which records arrive; a
    // tie keeps the one already held.
    if (later(r, at->second.record)) at->second.record = r;
    return true;
  };
  if (!store.eachRecord(f, each, error)) return std::nullopt;
  std::vector<Record> out;
  for (auto& [key, pack] : packs) {
    // Only failures within the filter's bounds count here: one on another day does not take the
    // pack out.
    if (q.firstPass && pack.failed) continue;
    // The outcome is that of the latest record alone: failed at 09:00 and passed at 10:00 is
    // listed under passed, unless firstPass has dropped it.
    if (q.passed && pack.record.success != *q.passed) continue;
    out.push_back(std::move(pack.record));
  }
  // The map runs by station and pack, so the list needs sorting before recordsPage cuts its end
  // off; otherwise the cut could drop the newest records.
  std::sort(out.begin(), out.end(), newestFirst);
  return out;
}

std::optional<std::vector<Record>> found(records::RecordStore& store, const RecordsQuery& q,
                                         std::string& error) {
  // This way returns every pack found, with no limit of its own; recordsPage does the cutting.
  if (q.latest) return latestOfEachPack(store, q, error);
  // One more than is shown tells whether there are more.
  return store.query(filterOf(q, kMostRecords + 1), error);
}

}  // namespace

Response recordsPage(const PageInput& in) {
  std::string error;
  const auto q = recordsQuery(in.params, error);
  // A wrong parameter answers 400 before the store is asked. A search that matches nothing is no
  // failure: it goes on with an empty list.
  if (!q) return failure(in.form, 400, error);
  auto shown = found(in.store, *q, error);
  if (!shown) return storeUnavailable(in.form, error);
  // Works for both ways of finding records: 500 leave `more` false, while 501, or a longer list of
  // packs, set it and are cut to the first 500.
  const bool more = shown->size() > kMostRecords;
  if (more) shown->resize(kMostRecords);
  // JSON and HTML tell the reader that the list was cut; the CSV gets the same cut records without
  // `more`.
  switch (in.form) {
    case Form::Csv:
      return csvAnswer("records.csv", records::recordsCsv(*shown));
    case Form::Json:
      return jsonAnswer(200, json(*shown, more));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(*q, *shown, more));
}

}  // namespace kv::dashboard
