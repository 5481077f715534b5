#include "records/line_sql.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace kv::records::line_sql {

// A pack's latest record decides whether it passed; one with no failure at the station passed
// the first time. Two records of a pack with the same start count once.
const char* const kStations = R"sql(
WITH period AS (
  SELECT uuid, station, pack, started, operation, success FROM records
  WHERE started >= ?1 AND started < ?2),
packs AS (
  SELECT station, pack, MAX(started) AS last_started,
         SUM(CASE WHEN success THEN 0 ELSE 1 END) AS failures
  FROM period WHERE pack <> '' GROUP BY station, pack),
verdicts AS (
  SELECT k.station, k.pack, k.failures,
         MAX(CASE WHEN p.success THEN 1 ELSE 0 END) AS last_ok
  FROM packs k JOIN period p
    ON p.station = k.station AND p.pack = k.pack AND p.started = k.last_started
  GROUP BY k.station, k.pack, k.failures),
per_station AS (
  SELECT station, COUNT(*) AS packs, SUM(last_ok) AS passed,
         SUM(CASE WHEN failures = 0 THEN 1 ELSE 0 END) AS first_pass
  FROM verdicts GROUP BY station),
operations AS (
  SELECT station, COUNT(*) AS operations, SUM(CASE WHEN success THEN 0 ELSE 1 END) AS failed
  FROM period GROUP BY station),
latest AS (
  SELECT station, operation, started, pack, CASE WHEN success THEN 1 ELSE 0 END AS ok,
         ROW_NUMBER() OVER (PARTITION BY station ORDER BY started DESC, uuid DESC) AS n
  FROM period)
SELECT o.station, COALESCE(s.packs, 0), COALESCE(s.passed, 0), COALESCE(s.first_pass, 0),
       o.operations, o.failed, l.operation, l.started, l.pack, l.ok
FROM operations o
  JOIN latest l ON l.station = o.station AND l.n = 1
  LEFT JOIN per_station s ON s.station = o.station
)sql";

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

const char* const kRecordColumns =
    "r.uuid, r.started, r.ended, r.duration_ms, r.station, r.operator, r.pack, r.device_type, "
    "r.firmware, r.target_key, r.backend, r.operation, r.success, r.status, r.message, "
    "r.transfers, r.retries, r.host_version";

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
