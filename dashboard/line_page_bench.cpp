// The dashboard's pages as a supervisor asks for them, router and store query together, over a
// line's history of a million records with its pack runs, in an SQLite record file and in a
// PostgreSQL server on this machine: the line page, the JSON it polls, the failures, one pack's
// page and the runs behind a count. Each run fills both afresh (the bulk paths: set-based on
// the server, one transaction in SQLite) and says how long that took.
//
//   kv_dashboard_bench [--records=N] [--days=N] [benchmark flags]
//
// This file holds the executable's main(); the server's concurrency benchmark registers beside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dashboard/local_days.h"
#include "dashboard/router.h"
#include "platform/fs/temp_dir.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/bulk_fill.h"
#include "records/testing/pg_server.h"

namespace {

using namespace kv;

constexpr int64_t kRecords = 1000000;
// Two months of a line: about 16,700 records and 5,600 pack runs a day.
constexpr int kDays = 60;
constexpr int kRunsPerPack = 2, kOperationsPerRun = 3;

struct Layout {
  int64_t records = kRecords;
  int days = kDays;
};

// --records=N and --days=N, taken out of the arguments the benchmark library reads.
Layout layoutFrom(int& argc, char** argv) {
  Layout layout;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--records=", 0) == 0)
      layout.records = std::stoll(arg.substr(10));
    else if (arg.rfind("--days=", 0) == 0)
      layout.days = std::stoi(arg.substr(7));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return layout;
}

// A pack of today with a history to show: its first run failed, its second ran at the next
// station. The fill's run g fails when one of its operations 3g..3g+2 is a multiple of 31.
std::string packWithHistory(const Layout& layout) {
  const int64_t runs = layout.records / kOperationsPerRun;
  const auto fails = [](int64_t g) { return (31 - (3 * g) % 31) % 31 < 3; };
  int64_t g = runs * (layout.days - 1) / layout.days + runs / layout.days / 2;
  g -= g % kRunsPerPack;
  while (g + 1 < runs && (!fails(g) || g % 97 == 0)) g += kRunsPerPack;
  return records::testing::lineFillPack(g);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void answering(benchmark::State& state, dashboard::Router& router, const std::string& target) {
  dashboard::Request request;
  request.method = "GET";
  const size_t mark = target.find('?');
  request.path = target.substr(0, mark);
  if (mark != std::string::npos) request.query = target.substr(mark + 1);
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

// One store's filled records and the router over them.
struct Filled {
  std::string name;
  dashboard::Router::StoreOpener open;
};

void registerPages(const Filled& store, dashboard::Access& access, std::time_t now,
                   const std::string& pack, std::vector<std::unique_ptr<dashboard::Router>>& keep) {
  keep.push_back(std::make_unique<dashboard::Router>(store.open, access, [now] { return now; }));
  dashboard::Router& router = *keep.back();
  const std::vector<std::string> targets = {"/", "/api/stations", "/failures", "/packs/" + pack,
                                            "/runs?count=failed"};
  for (const std::string& target : targets)
    benchmark::RegisterBenchmark((store.name + target).c_str(), [&router,
                                                                 target](benchmark::State& state) {
      answering(state, router, target);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Layout layout = layoutFrom(argc, argv);
  const std::time_t now = std::time(nullptr);
  // The fill's last day is today, as the line page's day is.
  const records::testing::LineFill fill{
      .records = layout.records, .days = layout.days, .lastDayUtc = dashboard::localDay(now)};
  const std::string pack = packWithHistory(layout);
  std::cout << "kv_dashboard_bench: " << layout.records << " records over " << layout.days
            << " days on " << records::testing::kLineStations << " stations, "
            << layout.records / kOperationsPerRun << " pack runs; /packs/" << pack << "\n";

  fs::TempDir dir;
  const std::string file = dir.file("records.sqlite");
  std::string error;
  auto started = std::chrono::steady_clock::now();
  if (records::SqliteStore::open(file, error)) error = records::testing::fillSqliteLine(file, fill);
  if (!error.empty()) {
    std::cerr << "kv_dashboard_bench: the SQLite record file was not filled: " << error << "\n";
    return 1;
  }
  std::cout << "SQLite filled in " << secondsSince(started) << " s\n";

  records::testing::PgServer server;
  error = server.start();
  started = std::chrono::steady_clock::now();
  if (error.empty()) records::PgStore::open(server.uri(), error);  // the schema
  if (error.empty()) error = records::testing::fillPostgresLine(server.uri(), fill);
  if (!error.empty()) {
    std::cerr << "kv_dashboard_bench: no PostgreSQL server with the records: " << error << "\n";
    return 1;
  }
  std::cout << "PostgreSQL filled in " << secondsSince(started) << " s" << std::endl;

  dashboard::Access access("", [] { return int64_t{0}; });
  std::vector<std::unique_ptr<dashboard::Router>> routers;
  const std::string uri = server.uri();
  registerPages({"SQLite",
                 [file](std::string& why) -> std::unique_ptr<records::RecordStore> {
                   return records::SqliteStore::openReadOnly(file, why);
                 }},
                access, now, pack, routers);
  registerPages({"PostgreSQL",
                 [uri](std::string& why) -> std::unique_ptr<records::RecordStore> {
                   return records::PgStore::openReadOnly(uri, why);
                 }},
                access, now, pack, routers);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
