// The line page as the dashboard answers it, router and store query together, over a
// PostgreSQL server on this machine holding 100,000 records of today; and the JSON the page
// polls every 2 seconds.
#include <benchmark/benchmark.h>

#include <iostream>

#include "dashboard/local_days.h"
#include "dashboard/router.h"
#include "records/pg_store.h"
#include "records/testing/bulk_fill.h"
#include "records/testing/pg_server.h"

namespace {

using namespace kv;

constexpr int64_t kRecords = 100000;

void answering(benchmark::State& state, dashboard::Router& router, const std::string& path) {
  dashboard::Request request;
  request.method = "GET";
  request.path = path;
  request.headers = {{"Host", "localhost"}};
  size_t bytes = 0;
  for (auto _ : state) {
    const dashboard::Response r = router.handle(request);
    if (r.status != 200) {
      state.SkipWithError(("status " + std::to_string(r.status) + ": " + r.body).c_str());
      break;
    }
    bytes = r.body.size();
  }
  state.counters["bytes"] = double(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::time_t now = std::time(nullptr);
  // Today's records, as the fill lays them over the UTC day of that date.
  const std::string today = dashboard::localDay(now);
  records::testing::PgServer server;
  std::string error = server.start();
  if (error.empty()) records::PgStore::open(server.uri(), error);  // the schema
  if (error.empty()) error = records::testing::fillPostgres(server.uri(), kRecords, today);
  if (!error.empty()) {
    std::cerr << "kv_dashboard_bench: no PostgreSQL server with the records: " << error << "\n";
    return 1;
  }
  dashboard::Access access("", [] { return int64_t{0}; });
  dashboard::Router router(
      [&server](std::string& why) -> std::unique_ptr<records::RecordStore> {
        return records::PgStore::openReadOnly(server.uri(), why);
      },
      access, [now] { return now; });
  for (const char* path : {"/", "/api/stations", "/failures"})
    benchmark::RegisterBenchmark(
        (std::string("LinePage") + path).c_str(),
        [&router, path](benchmark::State& state) { answering(state, router, path); })
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
