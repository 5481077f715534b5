// Every filter a reader gives is answered through an index on both stores, never by reading the
// whole table: the plan each database makes for the very SQL the stores run.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string_view>

#include "platform/fs/temp_dir.h"
#include "records/line_sql.h"
#include "records/line_yield.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"

namespace kv::records {
namespace {

// One statement to be planned, with its parameter values as text in the order they are bound. The
// name labels failures and, for SQLite, becomes part of the test's name.
struct Query {
  std::string name;
  std::string sql;
  std::vector<std::string> values;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const Query& q, std::ostream* os) { *os << q.name; }

const char* const kSince = "2026-12-23T00:00:00.000Z";
const char* const kUntil = "2026-12-24T00:00:00.000Z";

// Takes SQL and values from the same filter, so that the parameters and the values bound to them
// agree.
Query records(const char* name, const Filter& f) {
  return {name, line_sql::selectSql(f), line_sql::filterValues(f)};
}
Query packRuns(const std::string& name, const PackRunFilter& f) {
  return {name, packRunSelectSql(f), packRunFilterValues(f)};
}

// Both databases are checked against this one list, so a new filter or report needs a single entry
// here. Names must stay distinct even after punctuation and spaces become underscores, because the
// SQLite suite builds its test names from them.
std::vector<Query> queries() {
  std::vector<Query> out = {
      records("pack", {.pack = "PK-1"}),
      records("since", {.since = kSince}),
      records("until", {.until = kUntil}),
      records("period", {.since = kSince, .until = kUntil}),
      records("operation", {.operation = "chem-update"}),
      records("station", {.station = "ST-01"}),
      records("passed", {.success = true}),
      records("failed", {.success = false}),
      records("status", {.status = 7}),
      records("message", {.message = "no answer"}),
      records("empty message", {.message = ""}),
      records("a failure's reason",
              {.operation = "chem-update", .success = false, .status = 7, .message = "no answer"}),
      records("pack, newest few", {.pack = "PK-1", .limit = 5}),
      records("station in a period", {.since = kSince, .until = kUntil, .station = "ST-01"}),
      packRuns("runs of a pack", {.pack = "PK-1"}),
      packRuns("runs of a product", {.product = "BP-40"}),
      packRuns("runs at a station", {.station = "ST-01"}),
      packRuns("runs since", {.since = kSince}),
      packRuns("runs until", {.until = kUntil}),
      packRuns("runs of a pack, newest", {.pack = "PK-1", .limit = 1}),
      {"line's stations", line_sql::kStations, {kSince, kUntil}},
      {"failures by operation", line_sql::kFailuresByOperation, {kSince, kUntil}},
      {"failures by reason", line_sql::kFailuresByReason, {kSince, kUntil}},
      {"pack run yield", line_yield::kPackRunYield, {kSince, kUntil}},
      {"failures by station", line_sql::kFailuresByStation, {kSince, kUntil}},
      {"failures by hour", line_sql::kFailuresByHour, {kSince, kUntil}},
      {"runs that did not pass", line_sql::kRunFailures, {kSince, kUntil}},
      {"hours", line_sql::kHourly, {kSince, kUntil}},
      packRuns("runs of a verdict", {.verdict = "fail"}),
      packRuns("runs of a reason", {.reason = "CC Gain 1.31 is over 1.2"}),
      packRuns("runs of a verdict and reason at a station",
               {.station = "ST-01", .verdict = "fail", .reason = "CC Gain 1.31 is over 1.2"}),
  };
  using Behind = PackRunFilter::Behind;
  // Each kind is asked for in three widths: the whole line, one station, and one station with one
  // reason. Seven kinds thus add 21 queries.
  for (const auto& [kind, name] : {std::pair{Behind::Packs, "packs"},
                                   {Behind::Passed, "passed"},
                                   {Behind::Failed, "failed"},
                                   {Behind::FirstPass, "first pass"},
                                   {Behind::TesterFaults, "tester faults"},
                                   {Behind::Retests, "retests"},
                                   {Behind::Rework, "rework"}}) {
    const std::string line = std::string("runs behind the line's ") + name;
    const std::string station = std::string("runs behind a station's ") + name;
    const std::string reason = station + " of a reason";
    out.push_back(packRuns(line, {.since = kSince, .until = kUntil, .behind = kind}));
    out.push_back(
        packRuns(station, {.station = "ST-01", .since = kSince, .until = kUntil, .behind = kind}));
    out.push_back(packRuns(reason, {.station = "ST-01",
                                    .since = kSince,
                                    .until = kUntil,
                                    .behind = kind,
                                    .reason = "CC Gain 1.31 is over 1.2"}));
  }
  return out;
}

// Whether `text` holds `step` followed by a table of records or pack runs (under its alias or
// its name) as a whole word: a read of that whole table.
bool readsWholeTable(std::string_view text, std::string_view step) {
  // Looks at every occurrence of `step`, since a plan may read several tables. `step` has to end
  // in its space, as the table name is expected right after it.
  for (size_t at = text.find(step); at != std::string_view::npos; at = text.find(step, at + 1)) {
    // The character after the name decides: "SCAN r USING INDEX x" counts because a space follows
    // "r", while "SCAN records_failed" does not, as "r" is followed by "e" and "records" by "_".
    const std::string_view rest = text.substr(at + step.size());
    for (std::string_view table : {"r", "p", "records", "pack_runs"})
      if (rest.starts_with(table) &&
          (rest.size() == table.size() || rest[table.size()] == ' ' || rest[table.size()] == '\n'))
        return true;
  }
  return false;
}

// Runs once for each query, each time on a new database file, so one failing plan does not hide
// the others.
class SqlitePlan : public ::testing::TestWithParam<Query> {};

TEST_P(SqlitePlan, SearchesAnIndex) {
  fs::TempDir dir;
  const std::string path = dir.file("records.sqlite");
  std::string error;
  // The store opens the file first because the statement below can be prepared only when its
  // tables exist.
  ASSERT_TRUE(SqliteStore::open(path, error)) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + GetParam().sql;
  // The values are left unbound: SQLite explains the plan without them, and an unbound parameter
  // counts as NULL.
  ASSERT_EQ(sqlite3_prepare_v2(db, explain.c_str(), -1, &s, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << "\n"
      << GetParam().sql;
  std::string plan;
  bool searched = false, wholeTable = false;
  while (sqlite3_step(s) == SQLITE_ROW) {
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, such as "SEARCH r USING INDEX ...".
    const std::string step = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
    plan += step + "\n";
    // One step that uses an index or the primary key is enough here. A sort step says "USE TEMP
    // B-TREE", which does not contain "USING".
    searched = searched || step.find("USING") != std::string::npos;
    // A single whole-table step fails the query even if other steps search. A scan that walks an
    // index from end to end also starts with "SCAN " and counts.
    wholeTable = wholeTable || (step.starts_with("SCAN ") && readsWholeTable(step, "SCAN "));
  }
  // The statement goes before the connection, as sqlite3_close refuses to close while one is still
  // open.
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_TRUE(searched) << plan;
  EXPECT_FALSE(wholeTable) << plan;
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, SqlitePlan, ::testing::ValuesIn(queries()),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: "pack, newest few" becomes "pack__newest_few".
                           for (char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// One server for every query: the schema is the same for all of them.
class PgPlan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new testing::PgServer;
    // `started` stays empty on success and otherwise keeps the error text, which the test checks
    // before it uses the server.
    started = server->start();
    if (started.empty()) PgStore::open(server->uri(), started);
  }
  static void TearDownTestSuite() { delete server; }
  static testing::PgServer* server;
  static std::string started;
};
testing::PgServer* PgPlan::server = nullptr;
std::string PgPlan::started;

std::string pgPlan(PGconn* c, const Query& q) {
  std::vector<const char*> values;
  // These pointers borrow from `q.values`, which must outlive the call below.
  for (const std::string& v : q.values) values.push_back(v.c_str());
  const std::string explain = "EXPLAIN " + line_sql::forPostgres(q.sql);
  // Null types let the server infer each parameter's type; null lengths and formats mean that the
  // values are sent as text.
  PGresult* r = PQexecParams(c, explain.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  std::string plan;
  // A failed statement returns no rows, so its error text becomes the plan; it then fails the
  // index check and shows up in the message.
  if (PQresultStatus(r) != PGRES_TUPLES_OK) plan = std::string("failed: ") + PQerrorMessage(c);
  for (int i = 0; i < PQntuples(r); ++i) plan += std::string(PQgetvalue(r, i, 0)) + "\n";
  PQclear(r);
  return plan;
}

// The indices of a table's few rows (its failures), which a read needs no condition to serve.
bool readsAPartialIndex(const std::string& plan) {
  // Both spellings are needed: a bitmap scan says "Bitmap Index Scan on records_failed", a plain
  // one "Index Scan using records_failed on records".
  for (const char* index : {" on records_failed", " on pack_runs_not_passed",
                            " using records_failed", " using pack_runs_not_passed"})
    if (plan.find(index) != std::string::npos) return true;
  return false;
}

// With sequential reads priced out, a plan still reads a whole table only when no index can
// serve the filter; an index read of the whole table in start order has no condition on it.
TEST_F(PgPlan, EveryFilterHasAnIndexCondition) {
  ASSERT_EQ(started, "");
  PGconn* c = PQconnectdb(server->uri().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  // The setting lasts for this session only, so every plan has to be made on this same connection.
  PQclear(PQexec(c, "SET enable_seqscan = off"));
  for (const Query& q : queries()) {
    const std::string plan = pgPlan(c, q);
    // EXPECT instead of ASSERT lets the loop go on, so one run reports every query that has a bad
    // plan.
    EXPECT_TRUE(plan.find("Index Cond") != std::string::npos || readsAPartialIndex(plan))
        << q.name << "\n"
        << plan;
    // Checked separately, because a join can have an index condition on one table and still read
    // the other in full.
    EXPECT_FALSE(readsWholeTable(plan, "Seq Scan on ")) << q.name << "\n" << plan;
  }
  PQfinish(c);
}

}  // namespace
}  // namespace kv::records
