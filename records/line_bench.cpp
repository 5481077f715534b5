// The line's summaries over a day of 100,000 records in a PostgreSQL server on this machine
// that the test harness starts: what the dashboard's line page asks on every refresh.
#include <benchmark/benchmark.h>

#include "records/pg_store.h"
#include "records/testing/bulk_fill.h"
#include "records/testing/pg_server.h"

namespace {

using namespace kv::records;

constexpr int64_t kRecords = 100000;
constexpr const char* kDay = "2026-12-23";
constexpr const char* kSince = "2026-12-23T00:00:00.000Z";
constexpr const char* kUntil = "2026-12-24T00:00:00.000Z";

// One server for every benchmark of the run, filled once.
PgStore* filledStore(std::string& error) {
  static testing::PgServer server;
  static std::unique_ptr<PgStore> store;
  static std::string why = [&] {
    std::string e = server.start();
    if (e.empty()) PgStore::open(server.uri(), e);  // the schema
    if (e.empty()) e = testing::fillPostgres(server.uri(), kRecords, kDay);
    // As the dashboard reads.
    if (e.empty()) store = PgStore::openReadOnly(server.uri(), e);
    return e;
  }();
  error = why;
  return why.empty() ? store.get() : nullptr;
}

template <class Ask>
void asking(benchmark::State& state, Ask ask) {
  std::string error;
  PgStore* store = filledStore(error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state)
    if (!ask(*store, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
}

void Stations(benchmark::State& state) {
  asking(state, [](PgStore& s, std::string& e) { return s.stations(kSince, kUntil, e); });
}
void Failures(benchmark::State& state) {
  asking(state, [](PgStore& s, std::string& e) { return s.failures(kSince, kUntil, e); });
}
BENCHMARK(Stations)->Unit(benchmark::kMillisecond);
BENCHMARK(Failures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
