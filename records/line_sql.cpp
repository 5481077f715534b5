#include "records/line_sql.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "records/fields.h"

namespace kv::records::line_sql {

// One pass over the period, grouped by station and pack (the records without a pack are one
// group of their own, counted as operations only). A pack's latest record decides whether it
// passed; one with no failure at the station passed the first time. A group's latest record is
// found in the same pass as its counts: its start (fixed-width text, so the greatest is the
// latest), its outcome, operation and pack behind it; the greatest of those texts is the
// latest record's. Here and in the hours' counts the groups name the pack or the hour first:
// grouped by station first, SQLite skips through the station index, station by station, which
// is slower than reading the period in start order.
const char* const kStations = R"sql(
WITH groups AS (
  SELECT station, pack, COUNT(*) AS operations,
         SUM(CASE WHEN success THEN 0 ELSE 1 END) AS failures,
         MAX(started || CASE WHEN success THEN '1' ELSE '0' END || operation || '/' || pack)
           AS latest
  FROM records WHERE started >= ?1 AND started < ?2
  GROUP BY pack, station)
SELECT station,
       SUM(CASE WHEN pack <> '' THEN 1 ELSE 0 END),
       SUM(CASE WHEN pack <> '' AND SUBSTR(latest, 25, 1) = '1' THEN 1 ELSE 0 END),
       SUM(CASE WHEN pack <> '' AND failures = 0 THEN 1 ELSE 0 END),
       SUM(operations), SUM(failures), MAX(latest)
FROM groups GROUP BY station
)sql";

void readLatest(const std::string& latest, StationSummary& s) {
  // started (24 characters), the outcome (1 or 0), the operation, '/', the pack. Operations
  // are the host's own names, never holding a '/'; a pack may.
  constexpr size_t kStarted = 24;
  const size_t slash = latest.find('/', kStarted + 1);
  if (latest.size() < kStarted + 1 || slash == std::string::npos) return;
  s.lastStarted = latest.substr(0, kStarted);
  s.lastSuccess = latest[kStarted] == '1';
  s.lastOperation = latest.substr(kStarted + 1, slash - kStarted - 1);
  s.lastPack = latest.substr(slash + 1);
}

const char* const kFailuresByOperation = R"sql(
SELECT operation, COUNT(*) FROM records
WHERE started >= ?1 AND started < ?2 AND NOT success
GROUP BY operation
)sql";

const char* const kFailuresByReason = R"sql(
SELECT operation, status, message, COUNT(*) FROM records
WHERE started >= ?1 AND started < ?2 AND NOT success
GROUP BY operation, status, message
)sql";

const char* const kFailuresByStation = R"sql(
SELECT station, operation, status, message, COUNT(*) FROM records
WHERE started >= ?1 AND started < ?2 AND NOT success
GROUP BY station, operation, status, message
)sql";

// An hour is its start's first 13 characters, "2026-12-23T08".
const char* const kFailuresByHour = R"sql(
SELECT station, at_hour, SUM(operations), SUM(runs), SUM(faults) FROM (
  SELECT station, SUBSTR(started, 1, 13) AS at_hour, COUNT(*) AS operations, 0 AS runs,
         0 AS faults
  FROM records WHERE started >= ?1 AND started < ?2 AND NOT success
  GROUP BY SUBSTR(started, 1, 13), station
  UNION ALL
  SELECT station, SUBSTR(started, 1, 13), 0, COUNT(*),
         SUM(CASE WHEN verdict = 'tester-fault' THEN 1 ELSE 0 END)
  FROM pack_runs WHERE started >= ?1 AND started < ?2 AND verdict <> 'pass'
  GROUP BY SUBSTR(started, 1, 13), station) AS failing
GROUP BY station, at_hour
)sql";

const char* const kRunFailures = R"sql(
SELECT station, verdict, reason, COUNT(*) FROM pack_runs
WHERE started >= ?1 AND started < ?2 AND verdict <> 'pass'
GROUP BY station, verdict, reason
)sql";

const char* const kHourly = R"sql(
SELECT station, at_hour, SUM(runs), SUM(passed), SUM(failed), SUM(faults), SUM(first_runs),
       SUM(first_pass), SUM(operations), SUM(failed_operations) FROM (
  SELECT station, SUBSTR(started, 1, 13) AS at_hour, COUNT(*) AS runs,
         SUM(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END) AS passed,
         SUM(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END) AS failed,
         SUM(CASE WHEN verdict = 'tester-fault' THEN 1 ELSE 0 END) AS faults,
         SUM(CASE WHEN attempt = 1 THEN 1 ELSE 0 END) AS first_runs,
         SUM(CASE WHEN attempt = 1 AND verdict = 'pass' THEN 1 ELSE 0 END) AS first_pass,
         0 AS operations, 0 AS failed_operations
  FROM pack_runs WHERE started >= ?1 AND started < ?2
  GROUP BY SUBSTR(started, 1, 13), station
  UNION ALL
  SELECT station, SUBSTR(started, 1, 13), 0, 0, 0, 0, 0, 0, COUNT(*),
         SUM(CASE WHEN success THEN 0 ELSE 1 END)
  FROM records WHERE started >= ?1 AND started < ?2
  GROUP BY SUBSTR(started, 1, 13), station) AS hours
GROUP BY station, at_hour
)sql";

std::string recordColumns() { return columnList("r."); }

namespace {

std::optional<std::string> given(const std::string& v) {
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

// A status travels as text and the outcome as the text of a comparison, so that both stores
// take the same bound values; each term still compares the column itself, as an index needs.
std::vector<Term> recordTerms(const Filter& f) {
  return {
      {.sql = "r.pack = ?", .value = given(f.pack)},
      {.sql = "r.started >= ?", .value = given(f.since)},
      {.sql = "r.started < ?", .value = given(f.until)},
      {.sql = "r.operation = ?", .value = given(f.operation)},
      {.sql = "r.station = ?", .value = given(f.station)},
      {.sql = "r.success = (? = 't')",
       .value = f.success ? std::optional<std::string>(*f.success ? "t" : "f") : std::nullopt},
      {.sql = "r.status = CAST(? AS INTEGER)",
       .value = f.status ? std::optional<std::string>(std::to_string(*f.status)) : std::nullopt},
      {.sql = "r.message = ?", .value = f.message},
  };
}

const char* const kNewestFirst = "r.started DESC, r.uuid";

}  // namespace

std::string whereOf(const std::vector<Term>& terms) {
  std::string out;
  int at = 2;
  for (const Term& t : terms) {
    if (!t.value) continue;
    const std::string sql = t.sql;
    const size_t mark = sql.find('?');
    out += (out.empty() ? " WHERE " : " AND ") + sql.substr(0, mark + 1) + std::to_string(at++) +
           sql.substr(mark + 1);
  }
  return out;
}

std::vector<std::string> valuesOf(const std::string& limit, const std::vector<Term>& terms) {
  std::vector<std::string> out{limit};
  for (const Term& t : terms)
    if (t.value) out.push_back(*t.value);
  return out;
}

std::string orderAndLimit(const char* order) {
  return std::string(" ORDER BY ") + order +
         " LIMIT CASE WHEN CAST(?1 AS BIGINT) > 0 THEN CAST(?1 AS BIGINT) ELSE "
         "9223372036854775807 END";
}

std::string selectSql(const Filter& f) {
  return "SELECT " + recordColumns() + " FROM records r" + whereOf(recordTerms(f)) +
         orderAndLimit(kNewestFirst);
}

std::string selectUuidsSql(const Filter& f) {
  return "SELECT r.uuid FROM records r" + whereOf(recordTerms(f)) + orderAndLimit(kNewestFirst);
}

std::vector<std::string> filterValues(const Filter& f) {
  return valuesOf(std::to_string(f.limit), recordTerms(f));
}

std::string forPostgres(const std::string& sql) {
  std::string out = sql;
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '?' && std::isdigit(static_cast<unsigned char>(out[i + 1]))) out[i] = '$';
  return out;
}

void sortStations(std::vector<StationSummary>& s) {
  std::sort(s.begin(), s.end(),
            [](const StationSummary& a, const StationSummary& b) { return a.station < b.station; });
}

void sortFailures(FailureCounts& f) {
  std::sort(f.byOperation.begin(), f.byOperation.end(), [](const auto& a, const auto& b) {
    return std::tie(b.count, a.operation) < std::tie(a.count, b.operation);
  });
  std::sort(f.byReason.begin(), f.byReason.end(), [](const auto& a, const auto& b) {
    return std::tie(b.count, a.operation, a.status, a.message) <
           std::tie(a.count, b.operation, b.status, b.message);
  });
  std::sort(f.byStation.begin(), f.byStation.end(), [](const auto& a, const auto& b) {
    return std::tie(a.station, b.count, a.operation, a.status, a.message) <
           std::tie(b.station, a.count, b.operation, b.status, b.message);
  });
  std::sort(f.byHour.begin(), f.byHour.end(), [](const auto& a, const auto& b) {
    return std::tie(a.station, a.hour) < std::tie(b.station, b.hour);
  });
  std::sort(f.runFailures.begin(), f.runFailures.end(), [](const auto& a, const auto& b) {
    return std::tie(a.station, b.count, a.verdict, a.reason) <
           std::tie(b.station, a.count, b.verdict, b.reason);
  });
}

void sortHours(std::vector<HourCounts>& h) {
  std::sort(h.begin(), h.end(), [](const HourCounts& a, const HourCounts& b) {
    return std::tie(a.station, a.hour) < std::tie(b.station, b.hour);
  });
}

}  // namespace kv::records::line_sql
