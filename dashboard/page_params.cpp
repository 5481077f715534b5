/*
 * Turns the pages' decoded parameters into checked values, and a checked RecordsQuery into either
 * the store's filter or the query string that asks for it again. The parsers stop at the first
 * wrong parameter, put the reason in `error` and return nothing or false. Days and hours stay
 * local in RecordsQuery and become UTC bounds only in filterOf. The checks for the hour and for
 * one day's packs compare since with until, so recordsQuery fills in both days before it calls
 * them.
 */
#include "dashboard/page_params.h"

#include <charconv>
#include <cstdio>
#include <tuple>

#include "dashboard/local_days.h"

namespace kv::dashboard {
namespace {

constexpr int kHoursADay = 24;

// Only the value is percent-encoded, so `name` has to be plain text that needs no escaping.
void add(std::string& query, const char* name, const std::string& value) {
  query += (query.empty() ? "" : "&") + std::string(name) + "=" + percentEncode(value);
}

// The whole text has to be the number: from_chars stops at the first other character and takes no
// leading space or plus, so "12a", "+5" and 99999999999 (out of range) all give nothing.
std::optional<int32_t> integer(const std::string& s) {
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// An hour is of one day: of several, it would not say which.
bool hourOf(const Params& params, RecordsQuery& q, std::string& error) {
  const std::string* v = param(params, "hour");
  if (!v || v->empty()) return true;
  q.hour = integer(*v);
  if (!q.hour || *q.hour < 0 || *q.hour >= kHoursADay) {
    error = "hour is a whole number from 0 to 23";
    return false;
  }
  // An open end fails here too: with since set and until empty the two differ.
  if (q.since.empty() || q.since != q.until) {
    error = "hour narrows one day: since and until are the same day";
    return false;
  }
  return true;
}

// ?latest=1, ?first_pass=1: 0 or absent is no.
bool flag(const Params& params, const char* name, bool& value, std::string& error) {
  // `value` is written only for "1"; otherwise it keeps what the caller had, which is false in a
  // fresh RecordsQuery.
  const std::string* v = param(params, name);
  if (!v || v->empty() || *v == "0") return true;
  if (*v != "1") {
    error = std::string(name) + " is 0 or 1";
    return false;
  }
  value = true;
  return true;
}

// A pack's latest record is found among all of the period's: one day keeps that to a day's
// packs.
bool packsOf(const Params& params, RecordsQuery& q, std::string& error) {
  if (!flag(params, "latest", q.latest, error) || !flag(params, "first_pass", q.firstPass, error))
    return false;
  if (!q.latest && !q.firstPass) return true;
  // first_pass implies latest, so code that picks the way to read records needs to test q.latest
  // alone.
  q.latest = true;
  if (q.since.empty() || q.since != q.until) {
    error = "latest and first_pass list one day's packs: since and until are the same day";
    return false;
  }
  return true;
}

}  // namespace

// Walks the day's hour starts and keeps the first and last whose local hour matches. Where the
// clock goes back from 3 to 2, hour 2 starts twice, one hour apart, and the range runs from the
// first start to an hour after the second: two hours.
std::pair<std::string, std::string> utcBoundsOfHour(const std::string& day, int hour) {
  constexpr std::time_t kHour = 3600;
  std::optional<std::time_t> first, last;
  for (std::time_t h : hourStartsOf(day)) {
    if (localHour(h) != hour) continue;
    if (!first) first = h;
    last = h;
  }
  // A skipped hour has no start; equal bounds make an empty half-open range, so it matches nothing
  // instead of the whole day.
  if (!first) return {utcStartOf(day), utcStartOf(day)};
  return {utcTextOf(*first), utcTextOf(*last + kHour)};
}

std::optional<LocalHour> localHourOf(const std::string& utcHour) {
  std::tm t{};
  char sep = 0;
  int used = 0;
  // %n stores how many characters were read and is not counted in sscanf's result, hence 5
  // conversions. "2026-12-23T8" has only 12 characters and is refused.
  if (utcHour.size() != 13 ||
      std::sscanf(utcHour.c_str(), "%4d-%2d-%2d%c%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &sep,
                  &t.tm_hour, &used) != 5 ||
      sep != 'T' || used != 13)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // timegm reads the fields as UTC, where mktime would take them as local time. In a zone one hour
  // ahead, "2026-12-23T23" comes out as day 2026-12-24, hour 0.
  const std::time_t when = timegm(&t);
  std::tm local{};
  localtime_r(&when, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return LocalHour{day, local.tm_hour};
}

std::string hourText(int hour) {
  char out[8];
  std::snprintf(out, sizeof out, "%02d:00", hour);
  return out;
}

std::optional<std::string> dayParam(const Params& params, const char* name,
                                    const std::string& fallback, std::string& error) {
  // An empty field of a form is no choice.
  const std::string* v = param(params, name);
  if (!v || v->empty()) return fallback;
  if (auto day = validDay(*v)) return day;
  error = std::string(name) + " is a day such as 2026-12-23";
  return std::nullopt;
}

std::optional<RecordsQuery> recordsQuery(const Params& params, std::string& error) {
  RecordsQuery q;
  auto since = dayParam(params, "since", "", error);
  // until is not looked at once since has failed, so `error` keeps the reason for since.
  auto until = since ? dayParam(params, "until", "", error) : std::nullopt;
  if (!since || !until) return std::nullopt;
  q.since = *since;
  q.until = *until;
  // These texts are taken as they come; an empty one is the same as no filter.
  for (auto [name, field] : {std::pair{"operation", &q.operation}, std::pair{"station", &q.station},
                             std::pair{"pack", &q.pack}})
    if (const std::string* v = param(params, name)) *field = *v;
  // Unlike an empty day or hour, an empty status is an error, because integer() gives nothing for
  // it.
  if (const std::string* v = param(params, "status")) {
    q.status = integer(*v);
    if (!q.status) {
      error = "status is a whole number";
      return std::nullopt;
    }
  }
  if (const std::string* v = param(params, "message")) q.message = *v;
  if (const std::string* v = param(params, "outcome")) {
    if (*v != "passed" && *v != "failed") {
      error = "outcome is passed or failed";
      return std::nullopt;
    }
    q.passed = *v == "passed";
  }
  if (!hourOf(params, q, error) || !packsOf(params, q, error)) return std::nullopt;
  return q;
}

records::Filter filterOf(const RecordsQuery& q, size_t limit) {
  records::Filter f;
  if (!q.since.empty()) f.since = utcStartOf(q.since);
  // until is inclusive as a day but exclusive as a bound: 2026-12-23 ends where 2026-12-24 starts.
  // Stepping by calendar day stays right on days of 23 or 25 hours.
  if (!q.until.empty()) f.until = utcStartOf(dayAfter(q.until, 1));
  // The hour replaces the day bounds set above; q.since alone names the day because hourOf accepts
  // an hour only when since equals until.
  if (q.hour) std::tie(f.since, f.until) = utcBoundsOfHour(q.since, *q.hour);
  f.operation = q.operation;
  f.station = q.station;
  f.pack = q.pack;
  f.status = q.status;
  f.message = q.message;
  f.success = q.passed;
  f.limit = limit;
  return f;
}

std::string queryText(const RecordsQuery& q) {
  std::string s;
  if (!q.since.empty()) add(s, "since", q.since);
  if (!q.until.empty()) add(s, "until", q.until);
  if (q.hour) add(s, "hour", std::to_string(*q.hour));
  if (!q.station.empty()) add(s, "station", q.station);
  if (!q.pack.empty()) add(s, "pack", q.pack);
  if (!q.operation.empty()) add(s, "operation", q.operation);
  if (q.passed) add(s, "outcome", *q.passed ? "passed" : "failed");
  if (q.status) add(s, "status", std::to_string(*q.status));
  if (q.message) add(s, "message", *q.message);
  // firstPass is tested first because packsOf sets latest with it; first_pass=1 alone restores
  // both when read back.
  if (q.firstPass)
    add(s, "first_pass", "1");
  else if (q.latest)
    add(s, "latest", "1");
  return s;
}

// Nothing means a wrong format, while false means HTML, so callers have to test the optional
// before its value.
std::optional<bool> wantsCsv(const Params& params, std::string& error) {
  const std::string* v = param(params, "format");
  if (!v || *v == "html") return false;
  if (*v == "csv") return true;
  error = "format is html or csv";
  return std::nullopt;
}

}  // namespace kv::dashboard
