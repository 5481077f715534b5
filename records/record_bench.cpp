// The cost of writing one record (a chemistry update's: 3 inputs, a value, 2 verifies) to the
// embedded SQLite file, with its full syncs, and to a PostgreSQL server on this machine that
// the test harness starts. Wall time per record: the store waits for the disk either way.
// Then the reads a reader filters, on a SQLite file of a million records: a pack's records and
// a station's failures of the day.
#include <benchmark/benchmark.h>

#include "platform/fs/temp_dir.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/bulk_fill.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace {

using namespace kv::records;

void writeAll(benchmark::State& state, RecordStore& store) {
  const Record base = testing::sampleRecord("PK-0001", "2026-12-23T20:45:00.000Z", "chem-update");
  for (auto _ : state) {
    state.PauseTiming();
    Record r = base;
    r.uuid = newUuid();
    state.ResumeTiming();
    if (const std::string why = store.write(r); !why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void SqliteWrite(benchmark::State& state) {
  kv::fs::TempDir dir;
  std::string error;
  auto store = SqliteStore::open(dir.file("Records/records.sqlite"), error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  writeAll(state, *store);
}
BENCHMARK(SqliteWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void PostgresWrite(benchmark::State& state) {
  static testing::PgServer server;  // one for every run of this benchmark
  static const std::string started = server.start();
  if (!started.empty()) {
    state.SkipWithError(started.c_str());
    return;
  }
  std::string error;
  auto store = PgStore::open(server.uri(), error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  writeAll(state, *store);
}
BENCHMARK(PostgresWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int64_t kManyRecords = 1000000;
constexpr const char* kDay = "2026-12-23";

// One file for every read benchmark of the run, filled once, read as a reader opens it.
SqliteStore* millionRecords(std::string& error) {
  static kv::fs::TempDir dir;
  static std::unique_ptr<SqliteStore> store;
  static const std::string why = [] {
    const std::string path = dir.file("Records/records.sqlite");
    std::string e;
    if (!SqliteStore::open(path, e)) return e;  // the schema
    if (e = testing::fillSqlite(path, kManyRecords, kDay); !e.empty()) return e;
    store = SqliteStore::openReadOnly(path, e);
    return e;
  }();
  error = why;
  return why.empty() ? store.get() : nullptr;
}

void reading(benchmark::State& state, const Filter& f, size_t expected) {
  std::string error;
  SqliteStore* store = millionRecords(error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    const auto found = store->query(f, error);
    if (!found || found->size() != expected) {
      state.SkipWithError(found ? "not the records expected" : error.c_str());
      break;
    }
  }
}

// The fill gives each pack three operations.
void SqlitePackLookup(benchmark::State& state) {
  reading(state, {.pack = "PK-2026-12-23-123456"}, 3);
}
BENCHMARK(SqlitePackLookup)->Unit(benchmark::kMillisecond);

void SqliteStationFailures(benchmark::State& state) {
  reading(state,
          {.since = "2026-12-23T08:00:00.000Z",
           .until = "2026-12-23T09:00:00.000Z",
           .station = "line-05",
           .success = false,
           .limit = 50},
          50);
}
BENCHMARK(SqliteStationFailures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
