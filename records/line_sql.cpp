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
// latest record's.
const char* const kStations = R"sql(
WITH groups AS (
  SELECT station, pack, COUNT(*) AS operations,
         SUM(CASE WHEN success THEN 0 ELSE 1 END) AS failures,
         MAX(started || CASE WHEN success THEN '1' ELSE '0' END || operation || '/' || pack)
           AS latest
  FROM records WHERE started >= ?1 AND started < ?2
  GROUP BY station, pack)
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

std::string recordColumns() { return columnList("r."); }

// An empty value matches every record. A status and a limit travel as text, so that no
// cast of an empty value can fail; the message has a flag of its own, since an empty message
// is one to look for.
const char* const kFilterWhere =
    " WHERE (CAST(?1 AS TEXT) = '' OR r.pack = ?1) AND (CAST(?2 AS TEXT) = '' OR r.started >= ?2) "
    "AND (CAST(?3 AS TEXT) = '' OR "
    "r.started < ?3) AND (CAST(?4 AS TEXT) = '' OR r.operation = ?4) AND (CAST(?5 AS TEXT) = '' OR "
    "r.station = ?5) AND "
    "(CAST(?6 AS TEXT) = '' OR (CASE WHEN r.success THEN 't' ELSE 'f' END) = ?6) AND (CAST(?7 AS "
    "TEXT) = '' OR "
    "CAST(r.status AS TEXT) = ?7) AND (CAST(?8 AS TEXT) = '' OR r.message = ?9)";

const char* const kOrderAndLimit =
    " ORDER BY r.started DESC, r.uuid LIMIT CASE WHEN CAST(?10 AS BIGINT) > 0 THEN "
    "CAST(?10 AS BIGINT) ELSE 9223372036854775807 END";

std::vector<std::string> filterValues(const Filter& f) {
  return {f.pack,
          f.since,
          f.until,
          f.operation,
          f.station,
          f.success ? (*f.success ? "t" : "f") : "",
          f.status ? std::to_string(*f.status) : "",
          f.message ? "1" : "",
          f.message.value_or(""),
          std::to_string(f.limit)};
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
}

}  // namespace kv::records::line_sql
