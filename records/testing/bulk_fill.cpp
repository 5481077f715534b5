#include "records/testing/bulk_fill.h"

#include <libpq-fe.h>
#include <sqlite3.h>

namespace kv::records::testing {
namespace {

// $1 the day, $2 the count. Each record's UUID carries the day, so that several days fill one
// database.
constexpr const char* kFill = R"sql(
INSERT INTO records (uuid, started, ended, duration_ms, station, operator, pack, device_type,
  firmware, target_key, backend, operation, success, status, message, transfers, retries,
  host_version)
SELECT 'bulk-' || $1 || '-' || lpad(i::text, 9, '0'), t, t, 850,
  'line-' || lpad(((i / 3) % 12 + 1)::text, 2, '0'), 'bench', 'PK-' || $1 || '-' || (i / 3),
  '0550', '0110', '550_1_10', 'simulator',
  (ARRAY['chem-update', 'cal-volt-temp', 'cal-cc-offset'])[i % 3 + 1],
  i % 33 <> 0,
  CASE WHEN i % 33 = 0 THEN (ARRAY[772, 999, 7])[(i / 33) % 3 + 1] ELSE 0 END,
  CASE WHEN i % 33 = 0
    THEN (ARRAY['no gauge', 'Verify failed', 'Step 2 failed'])[(i / 33) % 3 + 1]
    ELSE 'done' END,
  224, 0, 'bench'
FROM generate_series(0, $2::bigint - 1) AS i,
  LATERAL (SELECT to_char($1::date + (i * (86399000.0 / $2::bigint)) * interval '1 millisecond',
                          'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS t) AS at
)sql";

std::string run(PGconn* c, const char* sql, const std::string& day, const std::string& count) {
  const char* values[] = {day.c_str(), count.c_str()};
  PGresult* r = PQexecParams(c, sql, sql == kFill ? 2 : 0, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok ? "" : PQerrorMessage(c);
}

// The same for SQLite: ?1 the day, ?2 the count.
constexpr const char* kSqliteFill = R"sql(
INSERT INTO records (uuid, started, ended, duration_ms, station, operator, pack, device_type,
  firmware, target_key, backend, operation, success, status, message, transfers, retries,
  host_version)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2)
SELECT 'bulk-' || ?1 || '-' || printf('%09d', i), t, t, 850,
  'line-' || printf('%02d', (i / 3) % 12 + 1), 'bench', 'PK-' || ?1 || '-' || (i / 3),
  '0550', '0110', '550_1_10', 'simulator',
  CASE i % 3 WHEN 0 THEN 'chem-update' WHEN 1 THEN 'cal-volt-temp' ELSE 'cal-cc-offset' END,
  i % 33 <> 0,
  CASE WHEN i % 33 = 0 THEN CASE (i / 33) % 3 WHEN 0 THEN 772 WHEN 1 THEN 999 ELSE 7 END
    ELSE 0 END,
  CASE WHEN i % 33 = 0
    THEN CASE (i / 33) % 3 WHEN 0 THEN 'no gauge' WHEN 1 THEN 'Verify failed'
      ELSE 'Step 2 failed' END
    ELSE 'done' END,
  224, 0, 'bench'
FROM (SELECT i, strftime('%Y-%m-%dT%H:%M:%fZ', ?1, '+' || (i * 86399 / ?2) || ' seconds') AS t
      FROM n)
)sql";

}  // namespace

std::string fillSqlite(const std::string& path, int64_t count, const std::string& dayUtc) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
  } else {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, kSqliteFill, -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, dayUtc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 2, count);
      if (sqlite3_step(s) != SQLITE_DONE) error = sqlite3_errmsg(db);
    } else {
      error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    if (error.empty() && sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr) != SQLITE_OK)
      error = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return error;
}

std::string fillPostgres(const std::string& conninfo, int64_t count, const std::string& dayUtc) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string error = PQstatus(c) == CONNECTION_OK ? "" : PQerrorMessage(c);
  if (error.empty()) error = run(c, kFill, dayUtc, std::to_string(count));
  if (error.empty()) error = run(c, "ANALYZE records", "", "");
  PQfinish(c);
  return error;
}

}  // namespace kv::records::testing
