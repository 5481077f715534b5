// The cost of writing one record (a chemistry update's: 3 inputs, a value, 2 verifies) to the
// embedded SQLite file, with its full syncs, and to a PostgreSQL server on this machine that
// the test harness starts. Wall time per record: the store waits for the disk either way.
#include <benchmark/benchmark.h>

#include "platform/fs/temp_dir.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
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

}  // namespace

BENCHMARK_MAIN();
