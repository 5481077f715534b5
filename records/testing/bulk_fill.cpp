/*
 * Fills an existing records database, SQLite or PostgreSQL, with made-up rows that the database
 * generates itself from one INSERT ... SELECT per table. Every value is arithmetic on a row
 * number, so the same arguments give the same rows again. One kind of fill writes a single day of
 * operation records; the other writes a line over several days, first the records, then the pack
 * runs that take their times from them, then the details taken from the runs. Each public fill
 * opens its own connection and carries one error text through its steps: a step runs only while
 * that text is empty, and the first failure is what the caller gets back.
 */
#include "records/testing/bulk_fill.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <utility>
#include <vector>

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

// Tells the fill from other statements by comparing the pointer, not the text, so the caller must
// pass `kFill` itself. Any other statement is sent with a parameter count of 0, and `day` and
// `count` are then ignored.
std::string run(PGconn* c, const char* sql, const std::string& day, const std::string& count) {
  const char* values[] = {day.c_str(), count.c_str()};
  PGresult* r = PQexecParams(c, sql, sql == kFill ? 2 : 0, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  // The message belongs to the connection, not to the result, so it can still be read after
  // PQclear.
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

// The rows go in as one statement, so a failure partway leaves none of them. A second fill of the
// same day makes the same UUIDs again. Times are whole seconds from integer division: with a count
// of 1000, record 999 starts 999 * 86399 / 1000 = 86312 seconds into the day, at 23:58:32, so none
// reaches the next day.
std::string fillSqlite(const std::string& path, int64_t count, const std::string& dayUtc) {
  sqlite3* db = nullptr;
  std::string error;
  // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new, empty database that
  // lacks the tables.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // A failed open still gives a handle that holds the message, unless there was no memory for
    // the handle itself.
    error = db ? sqlite3_errmsg(db) : "out of memory";
  } else {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, kSqliteFill, -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, dayUtc.c_str(), -1, SQLITE_TRANSIENT);
      // Bound as an integer, which lets the statement compare and divide by ?2 without the casts
      // that the line's statements need for their text values.
      sqlite3_bind_int64(s, 2, count);
      // An INSERT gives no rows, so this one step does all the work and anything but SQLITE_DONE
      // is a failure.
      if (sqlite3_step(s) != SQLITE_DONE) error = sqlite3_errmsg(db);
    } else {
      error = sqlite3_errmsg(db);
    }
    // Does nothing for the null statement of a failed prepare. It has to come before
    // sqlite3_close, which refuses to close while a statement is open.
    sqlite3_finalize(s);
    // Gives the query planner statistics on the new rows, so that it plans for the table's filled
    // size.
    if (error.empty() && sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr) != SQLITE_OK)
      error = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return error;
}

// There is no transaction around the two steps: the insert commits on its own, so when ANALYZE
// fails the error is returned but the rows stay.
std::string fillPostgres(const std::string& conninfo, int64_t count, const std::string& dayUtc) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string error = PQstatus(c) == CONNECTION_OK ? "" : PQerrorMessage(c);
  if (error.empty()) error = run(c, kFill, dayUtc, std::to_string(count));
  if (error.empty()) error = run(c, "ANALYZE records", "", "");
  // Needed after a failed connection too, since PQconnectdb gives an object to free in that case
  // as well.
  PQfinish(c);
  return error;
}

namespace {

// The line's fill. Parameters (as text): 1 the last day, 2 the records, 3 the days, 4 the
// stations. Record i is operation i % 3 of run i / 3, which is the (i / 6)th pack's first or
// second; the records spread evenly over the days, so that each day holds its share.
constexpr const char* kPgLineRecords = R"sql(
INSERT INTO records (uuid, started, ended, duration_ms, station, operator, pack, device_type,
  firmware, target_key, backend, operation, success, status, message, transfers, retries,
  host_version)
SELECT 'line-' || i, t, t, 850, 'ST-0' || ((i / 3) % $4::int + 1), 'bench', 'PK-L-' || (i / 6),
  '0550', '0110', '550_1_10', 'simulator',
  (ARRAY['chem-update', 'cal-volt-temp', 'cal-cc-offset'])[i % 3 + 1],
  i % 31 <> 0,
  CASE WHEN i % 31 = 0 THEN (ARRAY[772, 999, 7])[(i / 31) % 3 + 1] ELSE 0 END,
  CASE WHEN i % 31 = 0
    THEN (ARRAY['no gauge', 'Verify failed', 'Step 2 failed'])[(i / 31) % 3 + 1]
    ELSE 'done' END,
  224, 0, 'bench'
FROM generate_series(0, $2::bigint - 1) AS i,
  LATERAL (SELECT to_char(($1::date - ($3::int - 1)) + (i * ($3::bigint * 86400000 - 1000)
                          / $2::bigint) * interval '1 millisecond',
                          'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS t) AS at
)sql";

// Run g: its times are its operations', and its first failing one is 3g + k when k < 3.
constexpr const char* kPgLineRuns = R"sql(
INSERT INTO pack_runs (uuid, started, ended, product, part_number, product_sha256, pack, station,
  site, line, operator, attempt, rework, verdict, reason, host_version)
SELECT 'run-' || g, (SELECT started FROM records WHERE uuid = 'line-' || (3 * g)),
  (SELECT started FROM records WHERE uuid = 'line-' || (3 * g + 2)),
  CASE WHEN (g / 2) % 5 = 4 THEN 'PK-3S1P' ELSE 'PK-4S2P' END,
  CASE WHEN (g / 2) % 5 = 4 THEN 'PN-3S1P-01' ELSE 'PN-4S2P-01' END, repeat('a', 64),
  'PK-L-' || (g / 2), 'ST-0' || (g % $4::int + 1), 'Lakeside', 'L2', 'bench', g % 2 + 1,
  CASE WHEN g % 26 = 1 THEN 'replaced cell 3' ELSE '' END,
  CASE WHEN g % 97 = 0 THEN 'tester-fault' WHEN k < 3 THEN 'fail' ELSE 'pass' END,
  CASE WHEN g % 97 = 0 THEN 'the meter did not answer'
    WHEN k < 3 THEN (ARRAY['no gauge', 'Verify failed', 'Step 2 failed'])[((3 * g + k) / 31) % 3 + 1]
    ELSE '' END,
  'bench'
FROM generate_series(0, $2::bigint / 3 - 1) AS g,
  LATERAL (SELECT (31 - (3 * g) % 31) % 31 AS k) AS f
)sql";

// The parameters arrive as text, hence the casts. SQLite sorts any integer before any text, so
// without the cast `i + 1 < ?2` would hold for good and the recursion would never end. Record 31,
// with 4 stations, is operation 1 of run 10, at ST-03 on pack PK-L-5; it fails because 31 % 31 is
// 0, with status 999 and 'Verify failed'. With 7 days, the first is the last day less 6.
constexpr const char* kSqliteLineRecords = R"sql(
INSERT INTO records (uuid, started, ended, duration_ms, station, operator, pack, device_type,
  firmware, target_key, backend, operation, success, status, message, transfers, retries,
  host_version)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < CAST(?2 AS INTEGER))
SELECT 'line-' || i, t, t, 850, 'ST-0' || ((i / 3) % CAST(?4 AS INTEGER) + 1), 'bench',
  'PK-L-' || (i / 6), '0550', '0110', '550_1_10', 'simulator',
  CASE i % 3 WHEN 0 THEN 'chem-update' WHEN 1 THEN 'cal-volt-temp' ELSE 'cal-cc-offset' END,
  i % 31 <> 0,
  CASE WHEN i % 31 = 0 THEN CASE (i / 31) % 3 WHEN 0 THEN 772 WHEN 1 THEN 999 ELSE 7 END
    ELSE 0 END,
  CASE WHEN i % 31 = 0
    THEN CASE (i / 31) % 3 WHEN 0 THEN 'no gauge' WHEN 1 THEN 'Verify failed'
      ELSE 'Step 2 failed' END
    ELSE 'done' END,
  224, 0, 'bench'
FROM (SELECT i, strftime('%Y-%m-%dT%H:%M:%fZ', ?1, '-' || (CAST(?3 AS INTEGER) - 1) || ' days',
                         '+' || (i * (CAST(?3 AS INTEGER) * 86400 - 1) / CAST(?2 AS INTEGER))
                           || ' seconds') AS t
      FROM n)
)sql";

// Needs the line's records in place, as its times are looked up there. k is the distance from the
// run's first record to the next multiple of 31: run 10 starts at record 30, so k = 1, record 31
// failed, and the run fails with that record's reason. Every 97th run is a tester fault whatever k
// is. Runs 10 and 11 are attempts 1 and 2 of pack 5; rework falls on odd runs only, so always on a
// second attempt. Records left over after division by 3 belong to no run.
constexpr const char* kSqliteLineRuns = R"sql(
INSERT INTO pack_runs (uuid, started, ended, product, part_number, product_sha256, pack, station,
  site, line, operator, attempt, rework, verdict, reason, host_version)
WITH RECURSIVE n(g) AS (SELECT 0 UNION ALL SELECT g + 1 FROM n
                        WHERE g + 1 < CAST(?2 AS INTEGER) / 3),
  at(g, first, last) AS (
    SELECT g, (SELECT started FROM records WHERE uuid = 'line-' || (3 * g)),
           (SELECT started FROM records WHERE uuid = 'line-' || (3 * g + 2)) FROM n)
SELECT 'run-' || g, first, last,
  CASE WHEN (g / 2) % 5 = 4 THEN 'PK-3S1P' ELSE 'PK-4S2P' END,
  CASE WHEN (g / 2) % 5 = 4 THEN 'PN-3S1P-01' ELSE 'PN-4S2P-01' END,
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',
  'PK-L-' || (g / 2), 'ST-0' || (g % CAST(?4 AS INTEGER) + 1), 'Lakeside', 'L2', 'bench',
  g % 2 + 1,
  CASE WHEN g % 26 = 1 THEN 'replaced cell 3' ELSE '' END,
  CASE WHEN g % 97 = 0 THEN 'tester-fault' WHEN k < 3 THEN 'fail' ELSE 'pass' END,
  CASE WHEN g % 97 = 0 THEN 'the meter did not answer'
    WHEN k < 3 THEN CASE ((3 * g + k) / 31) % 3 WHEN 0 THEN 'no gauge' WHEN 1 THEN 'Verify failed'
      ELSE 'Step 2 failed' END
    ELSE '' END,
  'bench'
FROM (SELECT g, first, last, (31 - (3 * g) % 31) % 31 AS k FROM at)
)sql";

// A run's details, from the runs the fill made: the same SQL for both databases.
constexpr const char* kLineRunDetails[] = {
    R"sql(
INSERT INTO pack_run_measurements (uuid, seq, name, value, unit, low, high, passed)
SELECT p.uuid, m.seq, m.name,
  CASE m.seq WHEN 0 THEN 0.4 WHEN 1 THEN CASE WHEN p.verdict = 'fail' THEN 1.31 ELSE 1.02 END
    ELSE 24.5 END,
  m.unit, m.low, m.high, p.verdict <> 'fail' OR m.seq <> 1
FROM pack_runs p,
  (SELECT 0 AS seq, 'voltage residual' AS name, 'mV' AS unit, -5.0 AS low, 5.0 AS high
   UNION ALL SELECT 1, 'CC Gain', '', 0.8, 1.2
   UNION ALL SELECT 2, 'temperature', 'degC', 15.0, 35.0) AS m
WHERE p.uuid LIKE 'run-%'
)sql",
    R"sql(
INSERT INTO pack_run_references (uuid, seq, quantity, value, unit, source, vendor, model, serial,
  firmware, read_at)
SELECT uuid, 0, 'voltage', 16012.5, 'mV', 'meter', 'Bench Instruments', 'DM-1', 'M-0042', '1.2',
  started
FROM pack_runs WHERE uuid LIKE 'run-%'
)sql",
    R"sql(
INSERT INTO pack_run_operations (uuid, seq, record)
SELECT p.uuid, o.k, 'line-' || (3 * CAST(SUBSTR(p.uuid, 5) AS BIGINT) + o.k)
FROM pack_runs p, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) AS o
WHERE p.uuid LIKE 'run-%'
)sql",
};

// The indices a store made (not its primary keys): name, and the statement that makes it.
constexpr const char* kPgIndices = R"sql(
SELECT indexname, indexdef FROM pg_indexes
WHERE schemaname = current_schema() AND indexname NOT LIKE '%\_pkey'
  AND tablename IN ('records', 'pack_runs', 'pack_run_measurements', 'pack_run_references',
                    'pack_run_operations')
)sql";
// The indices SQLite makes itself for primary keys and unique constraints have no SQL text and
// cannot be dropped, so they are left out.
constexpr const char* kSqliteIndices =
    "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL";

// The order is that of parameters 1 to 4 in the line's statements for both databases; changing it
// means renumbering them all.
std::vector<std::string> lineValues(const LineFill& fill) {
  return {fill.lastDayUtc, std::to_string(fill.records), std::to_string(fill.days),
          std::to_string(kLineStations)};
}

// For statements that return no rows: only PGRES_COMMAND_OK counts as success.
std::string runPg(PGconn* c, const char* sql, const std::vector<std::string>& values) {
  std::vector<const char*> texts;
  // These point into `values`, which outlives the call below.
  for (const std::string& v : values) texts.push_back(v.c_str());
  // Every value as text, so that a statement may leave some unused.
  const std::vector<Oid> types(values.size(), 25);
  // The run insert uses only $2 and $4. PostgreSQL cannot work out the type of a parameter that a
  // statement never mentions and would reject it, so the types are given.
  PGresult* r = PQexecParams(c, sql, static_cast<int>(texts.size()), types.data(), texts.data(),
                             nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok ? "" : PQerrorMessage(c);
}

// Like `runPg`, for a statement that returns no rows; a row would count as a failure.
std::string runSqlite(sqlite3* db, const char* sql, const std::vector<std::string>& values) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  // This is the highest parameter number, not how many are used: the run insert mentions only ?2
  // and ?4 and gives 4, so the values keep their positions. A statement without parameters binds
  // nothing.
  const int used = sqlite3_bind_parameter_count(s);
  for (int i = 0; i < used && i < static_cast<int>(values.size()); ++i)
    sqlite3_bind_text(s, i + 1, values[size_t(i)].c_str(), -1, SQLITE_TRANSIENT);
  std::string error = sqlite3_step(s) == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(s);
  return error;
}

}  // namespace

// Takes a run's number: 10 and 11 both give PK-L-5. Must stay in step with `g / 2` in the run
// inserts and `i / 6` in the record inserts.
std::string lineFillPack(int64_t n) { return "PK-L-" + std::to_string(n / 2); }

// Everything from dropping the indices to building them again is one transaction. After a failure
// the connection closes without a COMMIT and the server rolls back, which brings the old indices
// back and leaves no rows.
std::string fillPostgresLine(const std::string& conninfo, const LineFill& fill) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string error = PQstatus(c) == CONNECTION_OK ? "" : PQerrorMessage(c);
  const auto values = lineValues(fill);
  if (error.empty()) error = runPg(c, "BEGIN", {});
  // The secondary indices are built once, after the rows, rather than grown row by row.
  std::vector<std::string> indices;
  if (error.empty()) {
    PGresult* r = PQexec(c, kPgIndices);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) error = PQerrorMessage(c);
    for (int i = 0; error.empty() && i < PQntuples(r); ++i) {
      // The definition has to be saved before the drop, which removes it from the catalog. The
      // result being read is held in the client, so running other statements on this connection
      // does not disturb it.
      indices.push_back(PQgetvalue(r, i, 1));
      error = runPg(c, (std::string("DROP INDEX ") + PQgetvalue(r, i, 0)).c_str(), {});
    }
    PQclear(r);
  }
  // SET LOCAL lasts until the transaction ends, so it must follow BEGIN; the larger memory is for
  // building the indices again below.
  if (error.empty()) error = runPg(c, "SET LOCAL maintenance_work_mem = '256MB'", {});
  if (error.empty()) error = runPg(c, kPgLineRecords, values);
  if (error.empty()) error = runPg(c, kPgLineRuns, values);
  // The details select from the runs just inserted, and find a run's records by the number in its
  // UUID: 'run-12' gives 12, so records 36, 37 and 38.
  for (const char* sql : kLineRunDetails)
    if (error.empty()) error = runPg(c, sql, {});
  for (const std::string& sql : indices)
    if (error.empty()) error = runPg(c, sql.c_str(), {});
  if (error.empty()) error = runPg(c, "COMMIT", {});
  // Runs after the commit, so a failure here is reported although the rows are already stored.
  if (error.empty()) error = runPg(c, "ANALYZE", {});
  PQfinish(c);
  return error;
}

// Keeps the same order and the same single transaction as `fillPostgresLine`; closing the file
// with the transaction still open rolls it back, dropped indices included.
std::string fillSqliteLine(const std::string& path, const LineFill& fill) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    error = db ? sqlite3_errmsg(db) : "out of memory";
  const auto values = lineValues(fill);
  if (error.empty()) error = runSqlite(db, "BEGIN", {});
  // The secondary indices are built once, after the rows, rather than grown row by row.
  std::vector<std::pair<std::string, std::string>> indices;
  if (error.empty()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, kSqliteIndices, -1, &s, nullptr) != SQLITE_OK)
      error = sqlite3_errmsg(db);
    // The whole list is read, and the statement finalized, before the first drop: SQLite refuses
    // to drop an index while a SELECT on the same connection is still running.
    while (error.empty() && sqlite3_step(s) == SQLITE_ROW)
      indices.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                           reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    sqlite3_finalize(s);
  }
  for (const auto& [name, sql] : indices)
    if (error.empty()) error = runSqlite(db, ("DROP INDEX " + name).c_str(), {});
  if (error.empty()) error = runSqlite(db, kSqliteLineRecords, values);
  if (error.empty()) error = runSqlite(db, kSqliteLineRuns, values);
  for (const char* sql : kLineRunDetails)
    if (error.empty()) error = runSqlite(db, sql, {});
  // Runs the saved CREATE INDEX texts, so the indices come back as the store defined them, without
  // their definitions being repeated here.
  for (const auto& [name, sql] : indices)
    if (error.empty()) error = runSqlite(db, sql.c_str(), {});
  if (error.empty()) error = runSqlite(db, "COMMIT", {});
  if (error.empty()) error = runSqlite(db, "ANALYZE", {});
  sqlite3_close(db);
  return error;
}

}  // namespace kv::records::testing
