// What every record store promises, on the embedded SQLite file and on a PostgreSQL server the
// test starts for itself alike: what goes in comes out whole (every field), once, newest first;
// the filters select; hostile text is data.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/fs/temp_dir.h"
#include "records/fields.h"
#include "records/pg_store.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

using schema::Migration;

using testing::everyFieldPackRun;
using testing::everyFieldRecord;
using testing::samplePackRun;
using testing::sampleRecord;

// The migrations before `version` and the version row, as a store this old left them.
std::string schemaUpTo(int version, const char* Migration::*dialect) {
  std::string sql;
  // Migration v takes a store from version v to v + 1, so for version 2 those at index 0 and 1 run
  // and the row says 2. The pointer to member picks the SQLite or the PostgreSQL text. The table
  // for the version row is not made here: each side's sql puts it in front.
  for (int v = 0; v < version; ++v) sql += schema::migrations()[static_cast<size_t>(v)].*dialect;
  return sql + "INSERT INTO schema_version (version) VALUES (" + std::to_string(version) + ");";
}

// What the tests ask of a side: its Store type, open, openReadOnly, plain SQL and the dialect of
// its migrations. The temporary directory belongs to the side, so each test starts with no store,
// and opening again within a test finds the same file.
struct SqliteSide {
  using Store = SqliteStore;
  std::unique_ptr<SqliteStore> open(std::string& error) {
    return SqliteStore::open(dir.file("Records/records.sqlite"), error);
  }
  std::unique_ptr<SqliteStore> openReadOnly(std::string& error) {
    return SqliteStore::openReadOnly(dir.file("Records/records.sqlite"), error);
  }
  // Plain SQL on a file no store has opened yet.
  std::string sql(const std::string& text) {
    // SQLite creates a missing file but not a missing directory.
    std::filesystem::create_directories(dir.file("Records"));
    sqlite3* db = nullptr;
    sqlite3_open(dir.file("Records/records.sqlite").c_str(), &db);
    char* why = nullptr;
    std::string error;
    // The version table comes first because the text from schemaUpTo inserts a row into it.
    if (sqlite3_exec(db, (std::string(schema::kSqliteVersionTable) + ";" + text).c_str(), nullptr,
                     nullptr, &why) != SQLITE_OK)
      error = why ? why : "failed";
    // The message is SQLite's own allocation and is freed after its copy into error; freeing a
    // null pointer does nothing.
    sqlite3_free(why);
    sqlite3_close(db);
    return error;
  }
  // Lets a test shared by both sides choose the right migration text through TypeParam.
  static constexpr const char* Migration::*kDialect = &Migration::sqlite;
  fs::TempDir dir;
};

// The same face as SqliteSide over a server that belongs to the side, so each test has a database
// of its own and opening again reaches the same one.
struct PgSide {
  using Store = PgStore;
  // A constructor cannot use ASSERT, which returns from the function; a server that does not start
  // is noted here, and the test then stops where its store fails to open.
  PgSide() { EXPECT_EQ(server.start(), "") << "the store's tests need a PostgreSQL server"; }
  std::unique_ptr<PgStore> open(std::string& error) { return PgStore::open(server.uri(), error); }
  std::unique_ptr<PgStore> openReadOnly(std::string& error) {
    return PgStore::openReadOnly(server.uri(), error);
  }
  std::string sql(const std::string& text) {
    PGconn* c = PQconnectdb(server.uri().c_str());
    // PQexec takes several statements in one string, runs them as one transaction and gives the
    // result of the last, or of the one that failed.
    PGresult* r = PQexec(c, (std::string(schema::kPostgresVersionTable) + ";" + text).c_str());
    // PGRES_COMMAND_OK is the status of a statement that returns no rows, so the text must end
    // with one such as an INSERT. The message is copied before PQfinish frees the connection that
    // holds it.
    std::string error = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return error;
  }
  static constexpr const char* Migration::*kDialect = &Migration::postgres;
  testing::PgServer server;
};

// Each TYPED_TEST below runs once per side with a new fixture, so no test sees another's records.
// Members are reached through this-> because the base class depends on a template parameter.
template <class Side>
class Stores : public ::testing::Test {
 protected:
  // Returns a store, so it can only EXPECT; a test has to assert the result before using it.
  // Called a second time, it opens the same data again.
  auto open() {
    std::string error;
    auto s = side.open(error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  // A failed query is reported here and then gives an empty list, so the caller's comparison goes
  // on without touching a missing value.
  static std::vector<Record> all(RecordStore& s, const Filter& f = {}) {
    std::string error;
    auto r = s.query(f, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(std::vector<Record>{});
  }
  static std::vector<PackRun> runs(RecordStore& s, const PackRunFilter& f = {}) {
    std::string error;
    auto r = s.packRuns(f, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(std::vector<PackRun>{});
  }
  Side side;
};

using Sides = ::testing::Types<SqliteSide, PgSide>;
TYPED_TEST_SUITE(Stores, Sides);

// Read one at a time, the records come as a query gives them, details and all, over more
// records than one read from the server holds; a reader that stops is given no more.
TYPED_TEST(Stores, RecordsReadOneAtATimeComeAsTheQueryGivesThem) {
  constexpr int kRecords = 1500;
  auto s = this->open();
  ASSERT_TRUE(s);
  for (int i = 0; i < kRecords; ++i) {
    // i / 2 counts minutes, so records 0 and 1 both start at 00:00, 2 and 3 at 00:01, and the last
    // pair at 12:29. The day never wraps, so each moment has exactly two records.
    char started[32];
    // Pairs that started at the same moment: the UUID orders them.
    std::snprintf(started, sizeof started, "2026-12-23T%02d:%02d:00.000Z", i / 2 / 60 % 24,
                  i / 2 % 60);
    Record r = sampleRecord("PK-" + std::to_string(i % 7), started,
                            i % 3 ? "chem-update" : "cal-volt-temp");
    // Neighbouring records differ in how many details they have: each fifth has no inputs and each
    // fourth has one more verify. Details handed to the wrong record while streaming would then
    // show in the comparison.
    if (i % 5 == 0) r.inputs.clear();
    if (i % 4 == 0) r.verifies.push_back({"again " + std::to_string(i), i % 8 == 0});
    ASSERT_EQ(s->write(r), "");
  }
  // The callback answers whether it wants more: with stopAfter 3 it says yes after the first and
  // second record and no after the third, which is still kept. SIZE_MAX never stops. A read the
  // callback ends must still report success.
  auto streamed = [&](const Filter& f, size_t stopAfter) {
    std::vector<Record> got;
    std::string error;
    EXPECT_TRUE(s->eachRecord(
        f,
        [&](const Record& r) {
          got.push_back(r);
          return got.size() < stopAfter;
        },
        error))
        << error;
    return got;
  };
  struct {
    const char* what;
    Filter filter;
  } cases[] = {
      {"everything", {}},
      {"one pack", {.pack = "PK-3"}},
      {"an operation since a time", {.since = "2026-12-23T03:00", .operation = "cal-volt-temp"}},
      {"the newest few", {.limit = 7}},
      {"nothing matches", {.pack = "PK-none"}},
  };
  for (const auto& k : cases)
    EXPECT_EQ(streamed(k.filter, SIZE_MAX), this->all(*s, k.filter)) << k.what;
  const auto all = this->all(*s);
  // Asserted because the next line takes the first three elements.
  ASSERT_EQ(all.size(), size_t{kRecords});
  EXPECT_EQ(streamed({}, 3), std::vector<Record>(all.begin(), all.begin() + 3));
  // Has to follow the stopped read on the same store: it shows that nothing of the unfinished
  // result is left in the way of the next one.
  EXPECT_EQ(streamed({}, SIZE_MAX), all) << "the store reads on after a reader stopped";
}

TYPED_TEST(Stores, EveryFieldComesBackWholeAfterTheStoreIsOpenedAgain) {
  const Record every = everyFieldRecord();
  const Record usual = sampleRecord("PK-0001", "2026-12-23T20:44:00.000Z", "chem-update");
  // Every type at its edges: a failure, no details, the widest numbers, text beyond ASCII.
  Record edges = sampleRecord("PK-Ω-µA", "2026-12-23T20:46:00.000Z", "cal-volt-temp");
  // The narrowest and widest values of the 32 and 64 bit members, together with an empty message,
  // would show a column too small for its member or an empty text that comes back as something
  // else.
  edges.success = false;
  edges.status = INT32_MIN;
  edges.durationMs = INT64_MAX;
  edges.gaugeMs = INT64_MIN;
  edges.transfers = INT64_MIN;
  edges.retries = 0;
  edges.inputs.clear();
  edges.values.clear();
  edges.verifies = {{"voltage read-back", false}};
  edges.message = "";
  {
    // The block closes the store before it is opened again, so what is compared below was really
    // kept and not remembered by the object that wrote it.
    auto s = this->open();
    ASSERT_TRUE(s);
    for (const Record& r : {every, usual, edges}) EXPECT_EQ(s->write(r), "");
  }
  auto s = this->open();
  ASSERT_TRUE(s);
  // Written as every, usual, edges, and expected by start time from 20:46 down to 20:44.
  EXPECT_EQ(this->all(*s), (std::vector<Record>{edges, every, usual}));
  EXPECT_EQ(s->schemaVersion(), TypeParam::Store::currentSchemaVersion());
}

TYPED_TEST(Stores, AUuidThatArrivesTwiceIsStoredOnce) {
  auto s = this->open();
  ASSERT_TRUE(s);
  Record r = sampleRecord("PK-0001", "2026-12-23T20:45:00.000Z", "chem-update");
  EXPECT_EQ(s->write(r), "");
  // Both the record's own text and its list of values change under the same UUID. A store that
  // skipped the repeated record but still added its details would end with two values instead of
  // one.
  r.message = "the same record forwarded again";
  r.values.push_back({"Update Status", "00", "02"});
  EXPECT_EQ(s->write(r), "") << "a second arrival is no error";
  const auto back = this->all(*s);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].message, "Chemistry update is completed") << "the first one stands";
  EXPECT_EQ(back[0].values.size(), 1u) << "its details once";
}

TYPED_TEST(Stores, FiltersSelectAndTheNewestComesFirst) {
  auto s = this->open();
  ASSERT_TRUE(s);
  const Record a = sampleRecord("PK-1", "2026-12-22T10:00:00.000Z", "chem-update");
  const Record b = sampleRecord("PK-1", "2026-12-23T09:00:00.000Z", "cal-volt-temp");
  Record c = sampleRecord("PK-2", "2026-12-23T11:00:00.000Z", "chem-update");
  c.station = "line-2";
  // Started at the same moment as c: the UUID orders them, byte by byte.
  Record d = c;
  // The two UUIDs lie below and above that of c. Times run downwards but UUIDs within one moment
  // run upwards, so the order expected is d, c, e.
  d.uuid = "00000000-0000-4000-8000-000000000000";
  Record e = c;
  e.uuid = "ffffffff-ffff-4fff-bfff-ffffffffffff";
  // Written in an order that is neither the expected one nor its reverse, so the result cannot
  // come from the order of arrival.
  for (const Record& r : {e, a, d, b, c}) ASSERT_EQ(s->write(r), "");
  auto uuids = [&](const Filter& f) {
    std::vector<std::string> u;
    for (const Record& r : this->all(*s, f)) u.push_back(r.uuid);
    return u;
  };
  // The positional filters read pack, since, until, operation, station, and an empty text sets no
  // condition. A bare day sorts before every time on that day, so since 2026-12-23 takes all of it
  // and until 2026-12-23 takes none.
  struct {
    const char* what;
    Filter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"everything, newest first", {}, {d.uuid, c.uuid, e.uuid, b.uuid, a.uuid}},
      {"one pack", {"PK-1", "", "", "", ""}, {b.uuid, a.uuid}},
      {"since a day", {"", "2026-12-23", "", "", ""}, {d.uuid, c.uuid, e.uuid, b.uuid}},
      {"until a day", {"", "", "2026-12-23", "", ""}, {a.uuid}},
      {"since is inclusive",
       {"", "2026-12-23T09:00:00.000Z", "", "", ""},
       {d.uuid, c.uuid, e.uuid, b.uuid}},
      {"until is exclusive", {"", "", "2026-12-23T09:00:00.000Z", "", ""}, {a.uuid}},
      {"an operation", {"", "", "", "chem-update", ""}, {d.uuid, c.uuid, e.uuid, a.uuid}},
      {"a station", {"", "", "", "", "line-2"}, {d.uuid, c.uuid, e.uuid}},
      {"all fields at once",
       {"PK-1", "2026-12-23", "2026-12-24", "cal-volt-temp", "line-1"},
       {b.uuid}},
      {"nothing matches", {"PK-9", "", "", "", ""}, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(uuids(k.filter), k.expected) << k.what;
  // Each record keeps its own details in their order, whatever the filter selects.
  for (const Record& r : this->all(*s, {"PK-1", "", "", "", ""}))
    EXPECT_EQ(r, r.uuid == a.uuid ? a : b);
}

TYPED_TEST(Stores, HostileTextIsStoredAndFoundVerbatim) {
  auto s = this->open();
  ASSERT_TRUE(s);
  const std::string serial = "'; DROP TABLE records; --";
  Record r = sampleRecord(serial, "2026-12-23T20:45:00.000Z", "chem-update");
  // Holds what each dialect treats as special in SQL text: both kinds of quotes, backslashes, a
  // parameter mark, dollar quotes and an escape string.
  r.operatorName = "O'Brien \"quoted\" \\ back $1 $$ E'\\x00'";
  r.message = "line one\nline two\ttabbed";
  r.inputs.push_back({"file", "a'b\\c.chem"});
  ASSERT_EQ(s->write(r), "");
  // Pasted into the SQL, the second text would make a condition that is true for each record and
  // find one. The third would find one if the store kept the serial with its quotes doubled.
  struct {
    const char* what;
    std::string pack;
    size_t found;
  } cases[] = {
      {"the serial itself", serial, 1},
      {"an injected condition", "' OR ''='", 0},
      {"a quoted serial", "''; DROP TABLE records; --", 0},
  };
  for (const auto& k : cases) {
    Filter byPack;
    byPack.pack = k.pack;
    const auto found = this->all(*s, byPack);
    // Asserted, since the comparison below reads found[0].
    ASSERT_EQ(found.size(), k.found) << k.what;
    if (k.found) {
      EXPECT_EQ(found[0], r) << k.what;
    }
  }
}

TYPED_TEST(Stores, APackRunComesBackWholeOnceAfterTheStoreIsOpenedAgain) {
  const PackRun every = everyFieldPackRun();
  // No details at all, the widest attempt, a tester fault.
  PackRun bare = samplePackRun("PK-0001", "2026-12-23T21:05:00.000Z");
  // A run with no measurements still has to come back as a run: a query that joined the details
  // strictly would lose it.
  bare.measurements.clear();
  bare.attempt = INT32_MAX;
  bare.verdict = "tester-fault";
  bare.reason = "the voltage reference is to be typed in the station view";
  {
    auto s = this->open();
    ASSERT_TRUE(s);
    for (const PackRun& r : {every, bare}) {
      std::string error;
      const Placement where = s->addPackRun(r, error);
      EXPECT_EQ(error, "");
      EXPECT_FALSE(where.kept);
    }
    // The copy keeps the UUID but has another verdict, one measurement less and one reference
    // less, so both an overwritten row and replaced details would show in the comparison after the
    // store is opened again.
    PackRun again = every;
    again.verdict = "pass";
    again.measurements.pop_back();
    again.references.pop_back();
    std::string error;
    s->addPackRun(again, error);
    EXPECT_EQ(error, "") << "a second arrival is no error";
  }
  auto s = this->open();
  ASSERT_TRUE(s);
  EXPECT_EQ(this->runs(*s), (std::vector<PackRun>{bare, every})) << "the first arrival stands";
  // Runs and records share a store but not a list: adding runs must leave the query for records
  // empty.
  EXPECT_TRUE(this->all(*s).empty()) << "a pack run is no operation record";
}

TYPED_TEST(Stores, PackRunFiltersSelectAndTheNewestComesFirst) {
  auto s = this->open();
  ASSERT_TRUE(s);
  const PackRun a = samplePackRun("PK-1", "2026-12-22T10:00:00.000Z");
  const PackRun b = samplePackRun("PK-1", "2026-12-23T09:00:00.000Z", "PK-2S1P");
  PackRun c = samplePackRun("PK-2", "2026-12-23T11:00:00.000Z");
  c.station = "line-2";
  PackRun d = c;  // started with c: the UUID orders them
  d.uuid = "00000000-0000-4000-8000-000000000000";
  // The order of arrival again differs from the expected one, so the sorting has to come from the
  // store.
  for (const PackRun& r : {c, a, d, b}) {
    std::string error;
    s->addPackRun(r, error);
    ASSERT_EQ(error, "");
  }
  // The limit applies after the sorting, so two means the two newest, d and c. In the case with
  // four conditions b is left out twice: it has another product, and it started on the day until
  // excludes.
  struct {
    const char* what;
    PackRunFilter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"everything, newest first", {}, {d.uuid, c.uuid, b.uuid, a.uuid}},
      {"one pack", {.pack = "PK-1"}, {b.uuid, a.uuid}},
      {"one product", {.product = "PK-2S1P"}, {b.uuid}},
      {"a station", {.station = "line-2"}, {d.uuid, c.uuid}},
      {"since is inclusive", {.since = "2026-12-23T09:00:00.000Z"}, {d.uuid, c.uuid, b.uuid}},
      {"until is exclusive", {.until = "2026-12-23T09:00:00.000Z"}, {a.uuid}},
      {"the newest two", {.limit = 2}, {d.uuid, c.uuid}},
      {"a pack's product",
       {.pack = "PK-1", .product = "PK-4S2P", .since = "2026-12-22", .until = "2026-12-23"},
       {a.uuid}},
      {"nothing matches", {.pack = "PK-9"}, {}},
  };
  for (const auto& k : cases) {
    std::vector<std::string> uuids;
    for (const PackRun& r : this->runs(*s, k.filter)) uuids.push_back(r.uuid);
    EXPECT_EQ(uuids, k.expected) << k.what;
  }
}

TYPED_TEST(Stores, AStoreOfThePreviousSchemaIsBroughtUpToDateWithItsRecords) {
  // Counted back from the current version, so the test moves along whenever a migration is added.
  const int previous = TypeParam::Store::currentSchemaVersion() - 1;
  // A record and a pack run as a build that recorded no references left them.
  ASSERT_EQ(this->side.sql(schemaUpTo(previous, TypeParam::kDialect) + "INSERT INTO records (" +
                           columnList() +
                           ") VALUES ('u-1', '2026-12-23T20:44:00.000Z', "
                           "'2026-12-23T20:44:01.000Z', 1000, 900, 'line-1', 'ana', 'PK-0001', "
                           "'0550', '0110', '550_1_10', 'simulator', 'chem-update', TRUE, 0, "
                           "'done', 12, 0, '1.0.2');"
                           "INSERT INTO pack_runs (" +
                           packRunColumnList() +
                           ") VALUES ('r-1', '2026-12-23T20:44:00.000Z', "
                           "'2026-12-23T20:44:02.000Z', 'PK-4S2P', 'PN-4S2P-01', '" +
                           std::string(64, 'a') +
                           "', 'PK-0001', 'line-1', 'works-1', 'A', 'ana', 1, '', 'pass', '', "
                           "'1.0.2');"
                           "INSERT INTO pack_run_measurements (uuid, seq, name, value, unit, low, "
                           "high, passed) VALUES ('r-1', 0, 'voltage residual', 1.5, 'mV', NULL, "
                           "5, TRUE);"
                           "INSERT INTO pack_run_operations (uuid, seq, record) VALUES ('r-1', 0, "
                           "'u-1')"),
            "");
  // Begins as the sample run and then takes the values inserted above wherever they differ, so the
  // SQL text and these lines have to be changed together.
  PackRun oldRun = samplePackRun("PK-0001", "2026-12-23T20:44:00.000Z", "PK-4S2P", {"u-1"});
  oldRun.uuid = "r-1";
  oldRun.ended = "2026-12-23T20:44:02.000Z";
  oldRun.partNumber = "PN-4S2P-01";
  oldRun.hostVersion = "1.0.2";
  // Filled column by column from text, with t for true as PostgreSQL prints it. Looking up with at
  // throws for a column the map lacks, so a new column needs an entry here. No detail rows were
  // inserted, so inputs, values and verifies stay empty.
  Record old;
  for (const Field* f : recordColumns())
    setColumnText(*f, old,
                  std::map<std::string, std::string>{{"uuid", "u-1"},
                                                     {"started", "2026-12-23T20:44:00.000Z"},
                                                     {"ended", "2026-12-23T20:44:01.000Z"},
                                                     {"duration_ms", "1000"},
                                                     {"gauge_ms", "900"},
                                                     {"station", "line-1"},
                                                     {"operator", "ana"},
                                                     {"pack", "PK-0001"},
                                                     {"device_type", "0550"},
                                                     {"firmware", "0110"},
                                                     {"target_key", "550_1_10"},
                                                     {"backend", "simulator"},
                                                     {"operation", "chem-update"},
                                                     {"success", "t"},
                                                     {"status", "0"},
                                                     {"message", "done"},
                                                     {"transfers", "12"},
                                                     {"retries", "0"},
                                                     {"host_version", "1.0.2"}}
                      .at(f->name));
  // Opening is what runs the missing migration; the checks after it show the new version and the
  // old rows unchanged.
  auto s = this->open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->schemaVersion(), TypeParam::Store::currentSchemaVersion());
  EXPECT_EQ(this->all(*s), std::vector<Record>{old});
  EXPECT_EQ(this->runs(*s), std::vector<PackRun>{oldRun}) << "an old run has no references";
  PackRun run = everyFieldPackRun();
  // Moved to a minute after the old run, so that the order expected below is settled by time.
  run.started = "2026-12-23T20:45:00.000Z";
  std::string error;
  // This run has references, which the old one lacks, so writing it and reading it back shows that
  // the migrated store takes them.
  s->addPackRun(run, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(this->runs(*s), (std::vector<PackRun>{run, oldRun}));
}

TYPED_TEST(Stores, AReaderReadsPackRunsAndWritesNone) {
  const PackRun stored = samplePackRun("PK-1", "2026-12-23T20:45:00.000Z");
  {
    // The writer creates the store and is closed at the end of this block, before the reader opens
    // what it left.
    auto s = this->open();
    ASSERT_TRUE(s);
    std::string error;
    s->addPackRun(stored, error);
    ASSERT_EQ(error, "");
  }
  std::string error;
  auto reader = this->side.openReadOnly(error);
  ASSERT_TRUE(reader) << error;
  reader->addPackRun(samplePackRun("PK-2", "2026-12-23T20:46:00.000Z"), error);
  EXPECT_NE(error, "") << "a reader cannot write";
  // Read after the refused write and through the same reader: the new run is not there, and the
  // refusal has not stopped it from reading.
  EXPECT_EQ(this->runs(*reader), std::vector<PackRun>{stored});
}

}  // namespace
}  // namespace kv::records
