// Which station is failing and why, over a period of local days: each station's top reasons
// (failed operations by status and message, pack runs that did not pass by reason), the
// failures of each local hour, and the failed operations by operation and by reason. Every
// count links to exactly the records or the pack runs behind it.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_csv.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "records/json_writer.h"

namespace kv::dashboard {
namespace {

using records::FailureCounts;
using records::Json;

// A station's reasons shown on the page of every station; the rest are summed as one.
constexpr size_t kTopReasons = 5;

// Compared with the verdicts the store returns and sent as the verdict parameter of /runs, so this
// must match the value stored with a run. The word a reader sees comes from kVerdictNames.
constexpr const char* kFailed = "fail";
constexpr const char* kTesterFault = "tester-fault";

// What a pack run's verdict is called on the page.
struct VerdictName {
  const char* verdict;
  const char* text;
};
constexpr VerdictName kVerdictNames[] = {
    {.verdict = kFailed, .text = "failed"},
    {.verdict = kTesterFault, .text = "tester fault"},
};

// A verdict with no entry in kVerdictNames is shown as it is stored, so its row still says
// something.
std::string verdictText(const std::string& verdict) {
  for (const auto& v : kVerdictNames)
    if (verdict == v.verdict) return v.text;
  return verdict;
}

// Days are YYYY-MM-DD text, which sorts as time does; failuresPage relies on that when it compares
// the two with <.
struct Period {
  std::string since, until;  // local days, both inclusive
};

// What the page is asked for.
struct Ask {
  Period p;
  std::string station;  // empty: every station
};

// One reason a station failed: an operation's status and message, or the verdict and reason
// of pack runs that did not pass.
struct Reason {
  // Decides which of the fields below are filled: a run leaves operation empty and status 0, an
  // operation leaves verdict empty. reasonRow and stationJson branch on it to link to the runs or
  // to the records.
  bool run = false;
  std::string operation{};  // an operation's
  int32_t status = 0;       // an operation's
  std::string verdict{};    // a run's
  std::string message{};    // an operation's message, a run's reason
  int64_t count = 0;
};

struct StationFailures {
  std::string station;
  // Kept apart rather than as one sum, because each of the three links to a list of its own.
  int64_t operations = 0, failedRuns = 0, testerFaults = 0;
  std::vector<Reason> reasons;  // most first
  // Ranks the stations in perStation. It is worked out on demand, so it cannot drift from the
  // three counts.
  int64_t total() const { return operations + failedRuns + testerFaults; }
};

// One station's failures that began in one local hour.
struct HourFailures {
  LocalHour at;
  std::string station;
  int64_t operations = 0, failedRuns = 0, testerFaults = 0;
};

// The page's content, narrowed to the station asked for.
struct View {
  Ask ask;
  // Must stay sorted: viewOf looks a name up with binary_search and inserts at lower_bound.
  std::vector<std::string> stations;  // the period's stations with failures, by name
  bool known = true;                  // the period has records or runs of the station asked for
  std::vector<FailureCounts::ByOperation> byOperation{};
  std::vector<FailureCounts::ByReason> byReason{};
  std::vector<StationFailures> perStation{};  // most failing first
  std::vector<HourFailures> hours{};          // by hour, then station
};

// ---- the links behind the counts

RecordsQuery failedRecords(const Ask& a, const std::string& station) {
  // The base of the record links over the whole period. The next two overloads each start from the
  // one before and add filters, so a page cell and the JSON member for the same count name the
  // same records.
  RecordsQuery q;
  q.since = a.p.since;
  q.until = a.p.until;
  q.station = station;
  // Without this the list would also hold the passing records and be longer than the count that
  // leads to it.
  q.passed = false;
  return q;
}

RecordsQuery failedRecords(const Ask& a, const std::string& station, const std::string& operation) {
  RecordsQuery q = failedRecords(a, station);
  q.operation = operation;
  return q;
}

RecordsQuery failedRecords(const Ask& a, const std::string& station, const std::string& operation,
                           int32_t status, const std::string& message) {
  RecordsQuery q = failedRecords(a, station, operation);
  q.status = status;
  // Set even when it is empty: the link then ends in "message=" and lists just the failures
  // without a message, not those of every message.
  q.message = message;
  return q;
}

RecordsQuery failedRecords(const HourFailures& h) {
  RecordsQuery q;
  // One local hour is asked for as a single day and an hour of it. /records refuses an hour over
  // several days, so since and until must be equal here.
  q.since = q.until = h.at.day;
  q.hour = h.at.hour;
  q.station = h.station;
  q.passed = false;
  return q;
}

// The parameters of /runs for the pack runs behind a count.
struct RunsQuery {
  std::string since{}, until{};  // a period of days
  // Takes the place of since and until when it is set: queryText then writes day and hour and
  // leaves the period out.
  std::optional<LocalHour> hour{};
  std::string station{}, verdict{};
  // Unset means whatever the reason, set but empty means the runs that have none. A plain string
  // could not tell the two apart.
  std::optional<std::string> reason{};
};

// Leaves reason unset, so the link covers the verdict whatever the reason, as the summed columns
// need. runsBehind narrows it further.
RunsQuery runsOf(const Ask& a, const std::string& station, const std::string& verdict) {
  return {.since = a.p.since, .until = a.p.until, .station = station, .verdict = verdict};
}

RunsQuery runsOf(const HourFailures& h, const std::string& verdict) {
  return {.hour = h.at, .station = h.station, .verdict = verdict};
}

std::string queryText(const RunsQuery& q) {
  std::string s;
  const auto add = [&s](const char* name, const std::string& value) {
    // Only the value is encoded, since the names are literals from this function. A station called
    // "a&station=line-1#x" would otherwise end its own parameter and start a second one; encoded
    // it is a%26station%3Dline-1%23x.
    s += (s.empty() ? "" : "&") + std::string(name) + "=" + percentEncode(value);
  };
  if (q.hour) {
    add("day", q.hour->day);
    add("hour", std::to_string(q.hour->hour));
  } else {
    add("since", q.since);
    add("until", q.until);
  }
  if (!q.station.empty()) add("station", q.station);
  // Written without a check, unlike station, because both runsOf overloads fill it.
  add("verdict", q.verdict);
  if (q.reason) add("reason", *q.reason);
  return s;
}

std::string recordsHref(const RecordsQuery& q) { return "/records?" + queryText(q); }
// Plain text with a bare & between the parameters. Whoever puts it into an attribute has to escape
// it, as countCell and lineCountCell do.
std::string runsHref(const RunsQuery& q) { return "/runs?" + queryText(q); }

// Leads back to this page for the same period. An empty station leaves the parameter out, which
// failuresPage takes as every station. since and until are written in either case, so a caller can
// append "&format=csv" without looking for a "?".
std::string failuresHref(const Period& p, const std::string& station) {
  std::string s = "/failures?since=" + percentEncode(p.since) + "&until=" + percentEncode(p.until);
  if (!station.empty()) s += "&station=" + percentEncode(station);
  return s;
}

// For a reason whose run is false: a run's message is not a record's message, and its operation is
// empty.
RecordsQuery recordsBehind(const Ask& a, const StationFailures& s, const Reason& r) {
  return failedRecords(a, s.station, r.operation, r.status, r.message);
}

RunsQuery runsBehind(const Ask& a, const StationFailures& s, const Reason& r) {
  RunsQuery q = runsOf(a, s.station, r.verdict);
  // Set for an empty reason too, so that runs failing without a reason link to
  // "verdict=fail&reason=" and not to every failed run of the station.
  q.reason = r.message;
  return q;
}

// ---- what the store's counts come to for the station asked for

bool asked(const Ask& a, const std::string& station) {
  return a.station.empty() || a.station == station;
}

// Takes the names from all three lists, because a station may be in one and not in another, such
// as one with failed runs but no failed operation. The set drops duplicates and hands the names
// out sorted, which the binary searches in viewOf and knows depend on.
std::vector<std::string> stationsOf(const FailureCounts& counts) {
  std::set<std::string> names;
  for (const auto& h : counts.byHour) names.insert(h.station);
  for (const auto& s : counts.byStation) names.insert(s.station);
  for (const auto& r : counts.runFailures) names.insert(r.station);
  return {names.begin(), names.end()};
}

bool mostFirst(const Reason& a, const Reason& b) {
  // The counts are swapped, b's against a's, so that the greater comes first, while the other
  // fields compare a with b and so ascend. Of two reasons with one failure each, false < true puts
  // the operation before the run. Comparing every field makes the order independent of the order
  // the store returns.
  return std::tie(b.count, a.run, a.operation, a.status, a.verdict, a.message) <
         std::tie(a.count, b.run, b.operation, b.status, b.verdict, b.message);
}

// Folds the failed operations and the runs that did not pass into one entry per station, then
// ranks twice: the reasons within a station and the stations among themselves.
std::vector<StationFailures> perStation(const Ask& a, const FailureCounts& counts) {
  std::map<std::string, StationFailures> by;
  const auto of = [&by](const std::string& station) -> StationFailures& {
    // Makes an entry with zero counts on the first use of a name. A reference into a std::map
    // stays valid when other keys are added, so the caller may keep it while it fills the entry.
    StationFailures& s = by[station];
    s.station = station;
    return s;
  };
  for (const auto& f : counts.byStation) {
    if (!asked(a, f.station)) continue;
    StationFailures& s = of(f.station);
    s.operations += f.count;
    s.reasons.push_back(
        {.operation = f.operation, .status = f.status, .message = f.message, .count = f.count});
  }
  // Runs go into the same reasons list as the operations, so mostFirst can rank the two kinds
  // together.
  for (const auto& f : counts.runFailures) {
    if (!asked(a, f.station)) continue;
    StationFailures& s = of(f.station);
    if (f.verdict == kFailed) s.failedRuns += f.count;
    if (f.verdict == kTesterFault) s.testerFaults += f.count;
    s.reasons.push_back({.run = true, .verdict = f.verdict, .message = f.reason, .count = f.count});
  }
  std::vector<StationFailures> out;
  // The map gives the stations by name, and the stable sort below keeps that order among equal
  // totals.
  for (auto& [name, s] : by) {
    std::sort(s.reasons.begin(), s.reasons.end(), mostFirst);
    out.push_back(std::move(s));
  }
  // A station with 4 failed operations, 2 failed runs and 1 tester fault totals 7 and comes before
  // one with 2, 2 and 0, which totals 4.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& x, const auto& y) { return x.total() > y.total(); });
  return out;
}

// Hours in local time: a UTC hour of a zone a whole number of hours away is one local hour; two
// UTC hours with the same local name (the clock turned back) are one row.
std::vector<HourFailures> perHour(const Ask& a, const std::vector<FailureCounts::ByHour>& hours) {
  // Keyed by hour and then station, so walking the map gives the rows in the order the View
  // promises, with no sort afterwards.
  std::map<std::pair<LocalHour, std::string>, HourFailures> by;
  for (const auto& h : hours) {
    if (!asked(a, h.station)) continue;
    const auto at = localHourOf(h.hour);
    // A row needs a local day and hour for its label and its links, so an hour that gives none is
    // passed over.
    if (!at) continue;
    HourFailures& row = by[{*at, h.station}];
    row.at = *at;
    row.station = h.station;
    // Added, not assigned, since a second UTC hour may land on the same row. Where the clock goes
    // back at 01:00 UTC, one failure at 00:30 UTC and one at 01:30 UTC are both at 02:30 local and
    // make a row of 2.
    row.operations += h.operations;
    // runs counts the runs that did not pass whatever their verdict, so the tester faults come
    // off: 3 runs with 1 tester fault leave 2 failed.
    row.failedRuns += h.runs - h.testerFaults;
    row.testerFaults += h.testerFaults;
  }
  std::vector<HourFailures> out;
  for (auto& [key, row] : by) out.push_back(std::move(row));
  return out;
}

// Narrows the counts to the station once, so that the HTML, CSV and JSON writers can print the
// View as it stands. Without a station the store's own totals serve; with one they are rebuilt
// from byStation, because byOperation and byReason do not say which station a failure belongs to.
View viewOf(const Ask& a, const FailureCounts& counts, bool known) {
  // The station list is not narrowed, so the form still offers the other stations after one is
  // picked.
  View v{.ask = a, .stations = stationsOf(counts), .known = known};
  // A station picked stays in the list, failures or not.
  if (known && !a.station.empty() &&
      !std::binary_search(v.stations.begin(), v.stations.end(), a.station))
    v.stations.insert(std::lower_bound(v.stations.begin(), v.stations.end(), a.station), a.station);
  v.perStation = perStation(a, counts);
  v.hours = perHour(a, counts.byHour);
  if (a.station.empty()) {
    v.byOperation = counts.byOperation;
    v.byReason = counts.byReason;
    return v;
  }
  // byStation is in byReason's order within a station.
  std::map<std::string, int64_t> operations;
  for (const auto& f : counts.byStation) {
    if (f.station != a.station) continue;
    v.byReason.push_back({f.operation, f.status, f.message, f.count});
    // byStation splits an operation by status and message, so one operation may come up several
    // times and its counts have to be summed.
    operations[f.operation] += f.count;
  }
  // The map gives the operations by name; the stable sort then puts the greatest count first and
  // leaves equal counts in name order.
  for (const auto& [operation, count] : operations) v.byOperation.push_back({operation, count});
  std::stable_sort(v.byOperation.begin(), v.byOperation.end(),
                   [](const auto& x, const auto& y) { return x.count > y.count; });
  return v;
}

// ---- HTML

std::string td(const char* cls, const std::string& text) {
  // The text is escaped but cls is not, so cls must be a class name written in this code and not a
  // value from a record.
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

// A count and the list behind it; nothing to list behind a nought.
std::string countCell(const char* cls, const std::string& href, int64_t count) {
  if (count == 0) return td(cls, "0");
  // The whole link is escaped here, which turns its & into &amp;. Callers must pass it unescaped,
  // or it would be escaped twice and lead elsewhere.
  return "<td class=\"" + std::string(cls) + "\"><a href=\"" + escapeHtml(href) + "\">" +
         std::to_string(count) + "</a></td>";
}

std::string stationLink(const Period& p, const std::string& station) {
  // The name is encoded twice over in the link, for the URL inside failuresHref and then for the
  // attribute, but only escaped where it is read.
  return "<a href=\"" + escapeHtml(failuresHref(p, station)) + "\">" + escapeHtml(station) + "</a>";
}

// A day or a time kept whole where a line breaks.
std::string timeTag(const std::string& datetime, const std::string& text) {
  return "<time datetime=\"" + escapeHtml(datetime) + "\">" + escapeHtml(text) + "</time>";
}

// " from <time>D1</time> to <time>D2</time>"
std::string periodHtml(const Period& p) {
  return " from " + timeTag(p.since, p.since) + " to " + timeTag(p.until, p.until);
}

// Returns plain text with the station name in it, so heading and emptyNote escape it.
std::string atStation(const Ask& a) { return a.station.empty() ? "" : " at " + a.station; }

std::string heading(const Ask& a) {
  return "<h1>Failures" + escapeHtml(atStation(a)) + periodHtml(a.p) + "</h1>\n";
}

std::string pickForm(const View& v) {
  // Choosing this sends "station=", and failuresPage takes an empty station as every station. It
  // carries no "selected": when no station is asked for, the browser falls back to the first
  // option, which is this one.
  std::string options = "<option value=\"\">All stations</option>";
  for (const auto& s : v.stations)
    options += "<option value=\"" + escapeHtml(s) + "\"" + (s == v.ask.station ? " selected" : "") +
               ">" + escapeHtml(s) + "</option>";
  return "<form id=\"pick-period\" action=\"/failures\" method=\"get\">From <input type=\"date\" "
         "name=\"since\" value=\"" +
         escapeHtml(v.ask.p.since) + "\"> to <input type=\"date\" name=\"until\" value=\"" +
         escapeHtml(v.ask.p.until) + "\"> at <select name=\"station\">" + options +
         "</select> <button type=\"submit\">Show</button></form>\n";
}

// Why the tables below are empty, when they are.
std::string emptyNote(const View& v) {
  const std::string period = periodHtml(v.ask.p) + ".";
  // Tested before the empty table, because an unknown station has an empty table too and would be
  // reported as merely without failures.
  if (!v.known)
    return "<p id=\"unknown-station\">No records of station \"" + escapeHtml(v.ask.station) + "\"" +
           period + "</p>\n";
  if (v.perStation.empty())
    return "<p id=\"no-failures\">No failures" + escapeHtml(atStation(v.ask)) + period + "</p>\n";
  return "";
}

std::string stationTable(const View& v) {
  // Stays empty when no station failed. The table is written all the same, and emptyNote above it
  // says why it has no rows.
  std::string rows;
  for (const auto& s : v.perStation)
    rows +=
        "<tr class=\"station-failures\" data-station=\"" + escapeHtml(s.station) +
        "\"><td class=\"name\">" + stationLink(v.ask.p, s.station) + "</td>" +
        countCell("failed-operations", recordsHref(failedRecords(v.ask, s.station)), s.operations) +
        countCell("failed-runs", runsHref(runsOf(v.ask, s.station, kFailed)), s.failedRuns) +
        countCell("tester-faults", runsHref(runsOf(v.ask, s.station, kTesterFault)),
                  s.testerFaults) +
        "</tr>\n";
  return scrollingTable(
      "<table id=\"by-station\">\n<thead><tr><th>Station</th><th>Failed operations</th>"
      "<th>Failed runs</th><th>Tester faults</th></tr></thead>\n<tbody>\n" +
      rows + "</tbody>\n</table>\n");
}

std::string reasonRow(const Ask& a, const StationFailures& s, const Reason& r) {
  // A run fills the four columns of an operation so that both fit one ranked table: "pack run"
  // stands for the operation and the verdict's text for the status.
  if (r.run)
    return "<tr class=\"reason run\">" + td("operation", "pack run") +
           td("status", verdictText(r.verdict)) + td("message", r.message) +
           countCell("failed", runsHref(runsBehind(a, s, r)), r.count) + "</tr>\n";
  return "<tr class=\"reason\">" + td("operation", r.operation) +
         td("status", std::to_string(r.status)) + td("message", r.message) +
         countCell("failed", recordsHref(recordsBehind(a, s, r)), r.count) + "</tr>\n";
}

// The station's reasons, most first: on the page of every station its top few and the others
// summed, linking to the station's own page, which lists them all.
std::string reasonsOf(const Ask& a, const StationFailures& s) {
  // std::min keeps the loop inside a list shorter than kTopReasons. For a single station shown is
  // the full size, so the row of the others is not written.
  const size_t shown =
      a.station.empty() ? std::min(kTopReasons, s.reasons.size()) : s.reasons.size();
  std::string rows;
  for (size_t i = 0; i < shown; ++i) rows += reasonRow(a, s, s.reasons[i]);
  if (shown < s.reasons.size()) {
    int64_t rest = 0;
    // Seven reasons with 7, 6, 5, 4, 3, 2 and 1 failures show the first five; the last row then
    // reads "Other (2 reasons)" with 2 + 1 = 3.
    for (size_t i = shown; i < s.reasons.size(); ++i) rest += s.reasons[i].count;
    const size_t others = s.reasons.size() - shown;
    rows += "<tr class=\"other\"><td class=\"operation\" colspan=\"3\">Other (" +
            std::to_string(others) + (others == 1 ? " reason" : " reasons") + ")</td>" +
            countCell("failed", failuresHref(a.p, s.station), rest) + "</tr>\n";
  }
  return "<section class=\"station-reasons\" data-station=\"" + escapeHtml(s.station) +
         "\">\n<h3>" + stationLink(a.p, s.station) + "</h3>\n" +
         scrollingTable(
             "<table class=\"reasons\">\n<thead><tr><th>Failed</th><th>Status</th>"
             "<th>Reason</th><th>Count</th></tr></thead>\n<tbody>\n" +
             rows + "</tbody>\n</table>\n") +
         "</section>\n";
}

std::string hourTable(const View& v) {
  std::string rows;
  // The hour is written twice, joined with a "T" in the datetime attribute and with a space for
  // the reader.
  for (const auto& h : v.hours)
    rows += "<tr class=\"hour-failures\"><td class=\"hour\">" +
            timeTag(h.at.day + "T" + hourText(h.at.hour), h.at.day + " " + hourText(h.at.hour)) +
            "</td>" + "<td class=\"station\">" + stationLink(v.ask.p, h.station) + "</td>" +
            countCell("failed-operations", recordsHref(failedRecords(h)), h.operations) +
            countCell("failed-runs", runsHref(runsOf(h, kFailed)), h.failedRuns) +
            countCell("tester-faults", runsHref(runsOf(h, kTesterFault)), h.testerFaults) +
            "</tr>\n";
  return scrollingTable(
      "<table id=\"by-hour\">\n<thead><tr><th>Hour</th><th>Station</th><th>Failed operations</th>"
      "<th>Failed runs</th><th>Tester faults</th></tr></thead>\n<tbody>\n" +
      rows + "</tbody>\n</table>\n");
}

// Unlike countCell this links whatever the count is; its rows come from operations and reasons
// that were reported as failing.
std::string lineCountCell(const RecordsQuery& q, int64_t count) {
  return "<td class=\"count\"><a href=\"" + escapeHtml(recordsHref(q)) + "\">" +
         std::to_string(count) + "</a></td>";
}

// The links pass on the station asked for. When that is empty they name no station, so one piece
// of code serves the page of every station and the page of one.
std::string operationTables(const View& v) {
  std::string byOperation, byReason;
  for (const auto& o : v.byOperation)
    byOperation += "<tr class=\"failure\">" + td("operation", o.operation) +
                   lineCountCell(failedRecords(v.ask, v.ask.station, o.operation), o.count) +
                   "</tr>\n";
  for (const auto& r : v.byReason)
    byReason += "<tr class=\"failure\">" + td("operation", r.operation) +
                td("status", std::to_string(r.status)) + td("message", r.message) +
                lineCountCell(failedRecords(v.ask, v.ask.station, r.operation, r.status, r.message),
                              r.count) +
                "</tr>\n";
  return "<h2>By operation</h2>\n" +
         scrollingTable(
             "<table id=\"by-operation\">\n<thead><tr><th>Operation</th>"
             "<th>Failed</th></tr></thead>\n<tbody>\n" +
             byOperation + "</tbody>\n</table>\n") +
         "<h2>By reason</h2>\n" +
         scrollingTable(
             "<table id=\"by-reason\">\n<thead><tr><th>Operation</th><th>Status</th>"
             "<th>Message</th><th>Failed</th></tr></thead>\n<tbody>\n" +
             byReason + "</tbody>\n</table>\n");
}

// The notes and tables read from the View alone, and the CSV link repeats its period and station,
// so the download holds the same counts as the page around it.
std::string html(const View& v) {
  std::string reasons;
  for (const auto& s : v.perStation) reasons += reasonsOf(v.ask, s);
  return pageHtml("Failures", heading(v.ask) + pickForm(v) + emptyNote(v) +
                                  "<h2>By station</h2>\n" + stationTable(v) +
                                  "<h2>Top reasons per station</h2>\n" + reasons +
                                  "<h2>By hour</h2>\n" + hourTable(v) + operationTables(v) +
                                  csvLink(failuresHref(v.ask.p, v.ask.station) + "&format=csv"));
}

// ---- CSV: every table in one file, a "by" column telling them apart; the columns after
// "count" came later, so that the first five stay where they were.

const std::vector<CsvCell> kCsvColumns = {"by",      "operation", "status", "message", "count",
                                          "station", "day",       "hour",   "verdict", "reason"};

// Every line as wide as the heading.
std::string csvRow(std::vector<CsvCell> cells) {
  while (cells.size() < kCsvColumns.size()) cells.emplace_back("");
  return csvLine(cells);
}

std::string csv(const View& v) {
  std::string s = csvLine(kCsvColumns);
  for (const auto& o : v.byOperation) s += csvRow({"operation", o.operation, "", "", o.count});
  for (const auto& r : v.byReason)
    s += csvRow({"reason", r.operation, int64_t{r.status}, r.message, r.count});
  // Writes all the reasons of each station; the cut at kTopReasons belongs to the page only.
  for (const auto& st : v.perStation)
    for (const auto& r : st.reasons)
      s +=
          r.run
              ? csvRow(
                    {"station-run", "", "", "", r.count, st.station, "", "", r.verdict, r.message})
              : csvRow({"station", r.operation, int64_t{r.status}, r.message, r.count, st.station});
  for (const auto& h : v.hours) {
    const std::string hour = hourText(h.at.hour);
    // Operations and runs of an hour go on separate lines, and a nought gets none. An hour with 2
    // failed operations and 1 failed run gives an "hour" line with 2 and an "hour-run" line with 1
    // and its verdict.
    if (h.operations) s += csvRow({"hour", "", "", "", h.operations, h.station, h.at.day, hour});
    for (const auto& [verdict, count] :
         {std::pair{kFailed, h.failedRuns}, std::pair{kTesterFault, h.testerFaults}})
      if (count) s += csvRow({"hour-run", "", "", "", count, h.station, h.at.day, hour, verdict});
  }
  return s;
}

// A file name keeps to letters, digits, '.', '-' and '_'.
std::string fileNamePart(const std::string& text) {
  std::string out = text;
  // Works byte by byte, so the length stays the same: =HYPERLINK("x") becomes _HYPERLINK__x__. The
  // cast is needed because std::isalnum is undefined for the negative values a signed char can
  // hold.
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  return out;
}

std::string csvFileName(const Ask& a) {
  // The days go in as they are, since they hold only digits and '-'.
  return "failures-" + (a.station.empty() ? "" : fileNamePart(a.station) + "-") + a.p.since +
         "-to-" + a.p.until + ".csv";
}

// ---- JSON

std::string apiRecords(const RecordsQuery& q) { return "/api/records?" + queryText(q); }
// The API paths take the same query text as the pages, so a count in the JSON and its twin on the
// page are backed by the same filters.
std::string apiRuns(const RunsQuery& q) { return "/api/runs?" + queryText(q); }

Json stationJson(const Ask& a, const StationFailures& s) {
  // The one ranked list is split in two because the members of a run and an operation differ. Each
  // part keeps the order of mostFirst, and none is cut off.
  Json reasons = Json::array(), runReasons = Json::array();
  for (const auto& r : s.reasons) {
    if (r.run)
      runReasons.push_back({{"verdict", r.verdict},
                            {"reason", r.message},
                            {"count", r.count},
                            {"runs", apiRuns(runsBehind(a, s, r))}});
    else
      reasons.push_back({{"operation", r.operation},
                         {"status", r.status},
                         {"message", r.message},
                         {"count", r.count},
                         {"records", apiRecords(recordsBehind(a, s, r))}});
  }
  return {{"station", s.station},
          {"failed_operations", s.operations},
          {"records", apiRecords(failedRecords(a, s.station))},
          {"failed_runs", s.failedRuns},
          {"failed_runs_list", apiRuns(runsOf(a, s.station, kFailed))},
          {"tester_faults", s.testerFaults},
          {"tester_faults_list", apiRuns(runsOf(a, s.station, kTesterFault))},
          {"reasons", std::move(reasons)},
          {"run_reasons", std::move(runReasons)}};
}

Json hourJson(const HourFailures& h) {
  // The hour is a number here, 0 to 23, where the page and the CSV write it as "09:00".
  return {{"day", h.at.day},
          {"hour", h.at.hour},
          {"station", h.station},
          {"failed_operations", h.operations},
          {"records", apiRecords(failedRecords(h))},
          {"failed_runs", h.failedRuns},
          {"failed_runs_list", apiRuns(runsOf(h, kFailed))},
          {"tester_faults", h.testerFaults},
          {"tester_faults_list", apiRuns(runsOf(h, kTesterFault))}};
}

std::string json(const View& v) {
  const Ask& a = v.ask;
  Json byOperation = Json::array(), byReason = Json::array(), byStation = Json::array(),
       byHour = Json::array();
  for (const auto& o : v.byOperation)
    byOperation.push_back({{"operation", o.operation},
                           {"count", o.count},
                           {"records", apiRecords(failedRecords(a, a.station, o.operation))}});
  for (const auto& r : v.byReason)
    byReason.push_back(
        {{"operation", r.operation},
         {"status", r.status},
         {"message", r.message},
         {"count", r.count},
         {"records", apiRecords(failedRecords(a, a.station, r.operation, r.status, r.message))}});
  for (const auto& s : v.perStation) byStation.push_back(stationJson(a, s));
  for (const auto& h : v.hours) byHour.push_back(hourJson(h));
  // When every station was asked for, station is null rather than an empty string.
  return records::jsonText({{"since", a.p.since},
                            {"until", a.p.until},
                            {"station", a.station.empty() ? Json() : Json(a.station)},
                            {"known_station", v.known},
                            {"stations", v.stations},
                            {"by_operation", std::move(byOperation)},
                            {"by_reason", std::move(byReason)},
                            {"by_station", std::move(byStation)},
                            {"by_hour", std::move(byHour)}});
}

// Whether the period has a record or a pack run of `station` (or of every station); nothing when
// the store cannot say. A station with failures is known from the counts alone.
std::optional<bool> knows(records::RecordStore& store, const FailureCounts& counts,
                          const std::string& station, const std::string& since,
                          const std::string& until, std::string& error) {
  const auto all = stationsOf(counts);
  if (station.empty() || std::binary_search(all.begin(), all.end(), station)) return true;
  // One row is enough to show that the station exists in the period, hence the limit.
  const auto records =
      store.query({.since = since, .until = until, .station = station, .limit = 1}, error);
  // A query that failed is kept apart from one that found nothing: failuresPage answers the first
  // as an unavailable store and shows the second as an unknown station.
  if (!records) return std::nullopt;
  if (!records->empty()) return true;
  // Asked second because a station may have pack runs and no records, for instance a single run
  // that passed.
  const auto runs =
      store.packRuns({.station = station, .since = since, .until = until, .limit = 1}, error);
  if (!runs) return std::nullopt;
  return !runs->empty();
}

}  // namespace

// Checks the parameters before it touches the store, asks for the counts, then for whether the
// station is known, and builds one View that all three forms are written from. Each step returns
// its own answer on failure, so the later ones can rely on the values before them.
Response failuresPage(const PageInput& in) {
  std::string error;
  const std::string today = localDay(in.now);
  // Six days back plus today makes seven: with today 2026-12-23 the default period starts on
  // 2026-12-17.
  const auto since = dayParam(in.params, "since", dayAfter(today, -6), error);
  // Read only once since is good, so that error still holds the message about since when that was
  // the wrong one.
  const auto until = since ? dayParam(in.params, "until", today, error) : std::nullopt;
  if (!since || !until) return failure(in.form, 400, error);
  if (*until < *since) return failure(in.form, 400, "until is before since");
  const std::string* station = param(in.params, "station");
  // A missing station and an empty one come to the same, which is what the form's "All stations"
  // needs.
  const Ask a{{*since, *until}, station ? *station : ""};
  // The store is asked in UTC, up to the start of the day after until, so that the whole last day
  // counts. An hour east of UTC, 2026-12-23 runs from 23:00 UTC on the 22nd to 23:00 UTC on the
  // 23rd.
  const std::string from = utcStartOf(a.p.since), to = utcStartOf(dayAfter(a.p.until, 1));
  const auto counts = in.store.failures(from, to, error);
  if (!counts) return storeUnavailable(in.form, error);
  const auto known = knows(in.store, *counts, a.station, from, to, error);
  if (!known) return storeUnavailable(in.form, error);
  const View v = viewOf(a, *counts, *known);
  switch (in.form) {
    case Form::Csv:
      return csvAnswer(csvFileName(a), csv(v));
    case Form::Json:
      return jsonAnswer(200, json(v));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(v));
}

}  // namespace kv::dashboard
