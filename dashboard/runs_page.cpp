// The pack runs behind one of the line's counts, or of an hour of its charts: newest first,
// each pack a link to its history.
#include <algorithm>
#include <iterator>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/page_csv.h"
#include "dashboard/page_params.h"
#include "dashboard/pages.h"
#include "records/json_writer.h"
#include "records/record_json.h"

namespace kv::dashboard {
namespace {

using records::PackRun;
using Behind = records::PackRunFilter::Behind;

// A count of the line as ?count= names it and as the heading says it.
struct CountKind {
  // Compared whole and case-sensitively in runsQuery; also written back into the download link by
  // queryText and into the JSON's "count".
  const char* name;
  // Handed on to the store's filter by filterOf; the choosing of runs happens there, not on this
  // page.
  Behind behind;
  const char* heading;
};
// The names are part of the page's URLs, and the refusal in runsQuery spells them out by hand, so
// a new row needs a change to that text too.
constexpr CountKind kCounts[] = {
    {.name = "packs", .behind = Behind::Packs, .heading = "Packs"},
    {.name = "passed", .behind = Behind::Passed, .heading = "Passed"},
    {.name = "failed", .behind = Behind::Failed, .heading = "Failed"},
    {.name = "first-pass", .behind = Behind::FirstPass, .heading = "First passes"},
    {.name = "tester-faults", .behind = Behind::TesterFaults, .heading = "Tester faults"},
    {.name = "retests", .behind = Behind::Retests, .heading = "Retests"},
    {.name = "rework", .behind = Behind::Rework, .heading = "Rework"},
};
// Stands for no chosen count. It is kept out of kCounts, and RunsQuery points here from the start,
// so that `count` can be dereferenced without a check.
constexpr CountKind kAllRuns = {.name = "", .behind = Behind::Any, .heading = "Runs"};

// The verdicts ?verdict= accepts; the refusal in runsQuery repeats them in words and has to be
// kept in step.
constexpr const char* kVerdicts[] = {"pass", "fail", "tester-fault"};
constexpr int kLastHour = 23;

// The checked form of the parameters, from which the filter, the heading, the link and the JSON
// are all made. When runsQuery returns one, since is not after until, and hour is set only where
// the two are the same day.
struct RunsQuery {
  std::string since, until;  // local days, both inclusive; the same day for ?day=
  std::optional<int> hour;   // local, within the day
  std::string station, verdict, reason;
  bool reasonGiven = false;  // `reason=` present, even empty: the runs with that reason exactly
  const CountKind* count = &kAllRuns;
};

// The hour of a text of one or two digits, so "8" and "08" are both 8, while "24", "-1", "8am" and
// an empty text give nothing. The length and digit checks come first because std::stoi throws on
// text that is no number or is too big.
std::optional<int> hourParam(const std::string& text) {
  if (text.empty() || text.size() > 2 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int h = std::stoi(text);
  if (h > kLastHour) return std::nullopt;
  return h;
}

// Reads and checks the parameters in turn; the first wrong one ends it with nothing returned and
// the reason in `error`, which runsPage answers as a 400.
std::optional<RunsQuery> runsQuery(const PageInput& in, std::string& error) {
  RunsQuery q;
  const bool period = param(in.params, "since") || param(in.params, "until");
  if (period && param(in.params, "day")) {
    error = "day and since/until are one or the other";
    return std::nullopt;
  }
  const std::string today = localDay(in.now);
  // One of the two is enough: a missing since is six days before today, which makes seven days
  // with today, and a missing until is today.
  if (period) {
    auto since = dayParam(in.params, "since", dayAfter(today, -6), error);
    // until is read only once since is good, so that `error` keeps since's reason and the one
    // check below covers both.
    auto until = since ? dayParam(in.params, "until", today, error) : std::nullopt;
    if (!until) return std::nullopt;
    // Days are compared as text, which is also their order in time when written as 2026-12-23.
    if (*until < *since) {
      error = "until is on or after since";
      return std::nullopt;
    }
    q.since = *since;
    q.until = *until;
  } else {
    auto day = dayParam(in.params, "day", today, error);
    if (!day) return std::nullopt;
    q.since = q.until = *day;
  }
  // Unlike an empty verdict or count, which is passed over as if not given, an empty hour is
  // refused.
  if (const std::string* h = param(in.params, "hour")) {
    q.hour = hourParam(*h);
    if (!q.hour) {
      error = "hour is a whole hour from 0 to 23";
      return std::nullopt;
    }
    // It is the days that are compared, not which parameters were given: since and until on the
    // same day may take an hour too.
    if (q.since != q.until) {
      error = "hour narrows one day: give day, not since and until";
      return std::nullopt;
    }
  }
  // Taken as it comes: a station name is not checked here, so an unknown one is no bad request.
  if (const std::string* v = param(in.params, "station")) q.station = *v;
  if (const std::string* v = param(in.params, "reason")) {
    q.reason = *v;
    q.reasonGiven = true;
  }
  if (const std::string* v = param(in.params, "verdict"); v && !v->empty()) {
    if (std::find_if(std::begin(kVerdicts), std::end(kVerdicts),
                     [&](const char* k) { return *v == k; }) == std::end(kVerdicts)) {
      error = "verdict is pass, fail or tester-fault";
      return std::nullopt;
    }
    q.verdict = *v;
  }
  if (const std::string* v = param(in.params, "count"); v && !v->empty()) {
    const auto kind = std::find_if(std::begin(kCounts), std::end(kCounts),
                                   [&](const CountKind& k) { return *v == k.name; });
    if (kind == std::end(kCounts)) {
      error = "count is packs, passed, failed, first-pass, tester-faults, retests or rework";
      return std::nullopt;
    }
    q.count = kind;
  }
  return q;
}

// The UTC bounds of the query's period: its days, or the starts of its local hour (twice over
// where the clock goes back).
std::pair<std::string, std::string> bounds(const RunsQuery& q) {
  // The end is the start of the day after until, so that the last day is covered whole: 2026-12-22
  // to 2026-12-23 runs from the start of the 22nd to the start of the 24th.
  if (!q.hour) return {utcStartOf(q.since), utcStartOf(dayAfter(q.until, 1))};
  constexpr std::time_t kHour = 3600;
  std::optional<std::time_t> first, last;
  // Walking the day's real hour starts, rather than adding hours to midnight, keeps the hour right
  // on days that are not 24 hours long.
  for (std::time_t h : hourStartsOf(q.since)) {
    if (localHour(h) != *q.hour) continue;
    if (!first) first = h;
    last = h;
  }
  // An hour the clock skips holds nothing.
  if (!first) return {utcStartOf(q.since), utcStartOf(q.since)};
  // Usually first and last are the same start and the period is 3600 seconds. Where the clock goes
  // back over this hour there are two starts an hour apart, and the period is 7200 seconds,
  // covering both.
  return {utcTextOf(*first), utcTextOf(*last + kHour)};
}

// Turns the checked query into what the store is asked for. reasonGiven goes along with reason,
// since an empty reason alone can't tell "runs with no reason" from "whatever the reason".
records::PackRunFilter filterOf(const RunsQuery& q) {
  records::PackRunFilter f;
  std::tie(f.since, f.until) = bounds(q);
  f.station = q.station;
  f.behind = q.count->behind;
  f.verdict = q.verdict;
  f.reason = q.reason;
  f.reasonGiven = q.reasonGiven;
  // One more than the page shows: if that extra run comes back, runsPage knows there are others,
  // without a second query to count them.
  f.limit = int(kMostRecords) + 1;
  return f;
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// "Passed at line-2 on 2026-12-23, 08:00 to 09:00, verdict fail".
std::string heading(const RunsQuery& q) {
  // The parts are added in a fixed order and only where they narrow the list; the result is plain
  // text, which html() escapes and json() passes on as it is.
  std::string s = q.count->heading;
  s += q.station.empty() ? " on the line" : " at " + q.station;
  s += q.since == q.until ? " on " + q.since : " from " + q.since + " to " + q.until;
  // The end wraps at midnight: hour 23 gives (23 + 1) % 24 = 0, so "23:00 to 00:00".
  if (q.hour)
    s += ", " + twoDigits(*q.hour) + ":00 to " + twoDigits((*q.hour + 1) % (kLastHour + 1)) + ":00";
  if (!q.verdict.empty()) s += ", verdict " + q.verdict;
  if (q.reasonGiven) s += q.reason.empty() ? ", no reason" : ", reason \"" + q.reason + "\"";
  return s;
}

// The query string that asks for the same list again, rebuilt from the checked values and not
// copied from the request. A request without a day thus gets a link with the day it was answered
// for, which still means the same list tomorrow.
std::string queryText(const RunsQuery& q) {
  std::string s;
  const auto add = [&s](const char* name, const std::string& value) {
    if (!value.empty())
      s += (s.empty() ? "" : "&") + std::string(name) + "=" + percentEncode(value);
  };
  // A period of one day is written as day, however it was asked for; runsQuery refuses day
  // together with since or until, so only one of the forms may appear.
  if (q.since == q.until) {
    add("day", q.since);
  } else {
    add("since", q.since);
    add("until", q.until);
  }
  if (q.hour) add("hour", std::to_string(*q.hour));
  add("station", q.station);
  add("count", q.count->name);
  add("verdict", q.verdict);
  // Written out by hand because `add` drops empty values, and here "reason=" has a meaning of its
  // own: the runs with no reason.
  if (q.reasonGiven) s += (s.empty() ? "" : "&") + std::string("reason=") + percentEncode(q.reason);
  return s;
}

// Only the text is escaped; `cls` goes into the markup as it is and so has to be a literal of the
// code.
std::string td(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

// The pack is encoded twice for its link, first as one path segment and then as an attribute's
// text: "PK/7 #1" becomes /packs/PK%2F7%20%231. Without the first step its slash and # would split
// the address.
std::string row(const PackRun& r) {
  return "<tr class=\"run verdict-" + escapeHtml(r.verdict) + "\" data-uuid=\"" +
         escapeHtml(r.uuid) + "\">" + td("time", localDateTime(r.started)) +
         "<td class=\"pack\"><a href=\"" + escapeHtml("/packs/" + percentEncode(r.pack)) + "\">" +
         escapeHtml(r.pack) + "</a></td>" + td("product", r.product) + td("station", r.station) +
         td("attempt", std::to_string(r.attempt)) + td("verdict", r.verdict) +
         td("reason", r.reason) + td("rework", r.rework) + "</tr>\n";
}

std::string countText(size_t n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

// `shown` is already cut to the most the page holds; `more` says that something was cut and brings
// up the note.
std::string html(const RunsQuery& q, const std::vector<PackRun>& shown, bool more) {
  std::string rows;
  for (const auto& r : shown) rows += row(r);
  const std::string note = more ? "<p id=\"more\">Only the newest " + std::to_string(kMostRecords) +
                                      " runs are shown; narrow the list to see the others.</p>\n"
                                : "";
  const std::string title = heading(q);
  return pageHtml(
      title, "<h1 id=\"heading\">" + escapeHtml(title) + "</h1>\n<p id=\"count\">" +
                 countText(shown.size()) + "</p>\n" + note +
                 scrollingTable(
                     "<table id=\"runs\">\n<thead><tr><th>Time</th><th>Pack</th><th>Product</th>"
                     "<th>Station</th><th>Attempt</th><th>Verdict</th><th>Reason</th>"
                     "<th>Rework</th></tr></thead>\n<tbody>\n" +
                     rows + "</tbody>\n</table>\n") +
                 csvLink("/runs?" + queryText(q) + "&format=csv"));
}

// The values follow the header's order, so a column is added in both places. The uuid, which the
// table carries only as a row attribute, has a column here.
std::string csv(const std::vector<PackRun>& shown) {
  std::string s = csvLine(
      {"time", "pack", "product", "station", "attempt", "verdict", "reason", "rework", "uuid"});
  for (const auto& r : shown)
    s += csvLine({localDateTime(r.started), r.pack, r.product, r.station, int64_t{r.attempt},
                  r.verdict, r.reason, r.rework, r.uuid});
  return s;
}

// hour and reason are null when not asked for, so a reader can tell an empty reason, which picks
// runs with none, from no choice of reason.
std::string json(const RunsQuery& q, const std::vector<PackRun>& shown, bool more) {
  records::Json runs = records::Json::array();
  for (const auto& r : shown) runs.push_back(records::packRunJson(r));
  return records::jsonText(
      {{"heading", heading(q)},
       {"since", q.since},
       {"until", q.until},
       {"hour", q.hour ? records::Json(*q.hour) : records::Json(nullptr)},
       {"station", q.station},
       {"count", q.count->name},
       {"verdict", q.verdict},
       {"reason", q.reasonGiven ? records::Json(q.reason) : records::Json(nullptr)},
       {"shown", int64_t(shown.size())},
       {"more", more},
       {"runs", std::move(runs)}});
}

}  // namespace

// A wrong parameter is answered before the store is touched. A store that can't be read gets its
// own answer, and only then is the form chosen.
Response runsPage(const PageInput& in) {
  std::string error;
  const auto q = runsQuery(in, error);
  if (!q) return failure(in.form, 400, error);
  auto runs = in.store.packRuns(filterOf(*q), error);
  if (!runs) return storeUnavailable(in.form, error);
  // True only when the extra run asked for by filterOf came back. It is dropped here, before the
  // forms part ways, so that page, download and JSON hold the same runs.
  const bool more = runs->size() > kMostRecords;
  if (more) runs->resize(kMostRecords);
  switch (in.form) {
    case Form::Csv:
      // The file is named after the first day, also when the period has several.
      return csvAnswer("runs-" + q->since + ".csv", csv(*runs));
    case Form::Json:
      return jsonAnswer(200, json(*q, *runs, more));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(*q, *runs, more));
}

}  // namespace kv::dashboard
