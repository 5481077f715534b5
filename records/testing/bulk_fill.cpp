/*
 * Fills a PostgreSQL `records` table with one generated INSERT, then refreshes the planner's
 * statistics. The server derives each row from its index i: i = 33 gives pack number 11, station
 * line-12 and, as a multiple of 33, a failure with status 999, "Verify failed". Errors travel as
 * text, and an empty string lets the next step run.
 */
#include "records/testing/bulk_fill.h"

#include <libpq-fe.h>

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

// The parameter count hangs on the pointer comparison with `kFill`: any other statement is sent
// with none, and its `day` and `count` are ignored.
std::string run(PGconn* c, const char* sql, const std::string& day, const std::string& count) {
  const char* values[] = {day.c_str(), count.c_str()};
  PGresult* r = PQexecParams(c, sql, sql == kFill ? 2 : 0, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok ? "" : PQerrorMessage(c);
}

}  // namespace

// UUIDs are built from day and index, so filling the same day twice repeats them. The connection
// is finished on each path, since libpq hands back an object to free even when connecting failed.
std::string fillPostgres(const std::string& conninfo, int64_t count, const std::string& dayUtc) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string error = PQstatus(c) == CONNECTION_OK ? "" : PQerrorMessage(c);
  if (error.empty()) error = run(c, kFill, dayUtc, std::to_string(count));
  if (error.empty()) error = run(c, "ANALYZE records", "", "");
  PQfinish(c);
  return error;
}

}  // namespace kv::records::testing
