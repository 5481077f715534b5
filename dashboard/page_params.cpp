#include "dashboard/page_params.h"

#include <charconv>

#include "dashboard/local_days.h"

namespace kv::dashboard {
namespace {

void add(std::string& query, const char* name, const std::string& value) {
  query += (query.empty() ? "" : "&") + std::string(name) + "=" + percentEncode(value);
}

std::optional<int32_t> integer(const std::string& s) {
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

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
  auto until = since ? dayParam(params, "until", "", error) : std::nullopt;
  if (!since || !until) return std::nullopt;
  q.since = *since;
  q.until = *until;
  for (auto [name, field] : {std::pair{"operation", &q.operation}, std::pair{"station", &q.station},
                             std::pair{"pack", &q.pack}})
    if (const std::string* v = param(params, name)) *field = *v;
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
  return q;
}

records::Filter filterOf(const RecordsQuery& q, size_t limit) {
  records::Filter f;
  if (!q.since.empty()) f.since = utcStartOf(q.since);
  if (!q.until.empty()) f.until = utcStartOf(dayAfter(q.until, 1));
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
  if (!q.station.empty()) add(s, "station", q.station);
  if (!q.pack.empty()) add(s, "pack", q.pack);
  if (!q.operation.empty()) add(s, "operation", q.operation);
  if (q.passed) add(s, "outcome", *q.passed ? "passed" : "failed");
  if (q.status) add(s, "status", std::to_string(*q.status));
  if (q.message) add(s, "message", *q.message);
  return s;
}

std::optional<bool> wantsCsv(const Params& params, std::string& error) {
  const std::string* v = param(params, "format");
  if (!v || *v == "html") return false;
  if (*v == "csv") return true;
  error = "format is html or csv";
  return std::nullopt;
}

}  // namespace kv::dashboard
