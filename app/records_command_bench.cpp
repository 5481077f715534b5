// kvvalmo records --format csv over a record file of a line's day, to /dev/null: records a
// second, and the most the process held resident while it listed them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/records_command.h"
#include "platform/fs/temp_dir.h"
#include "records/sqlite_store.h"
#include "records/testing/bulk_fill.h"

namespace {

constexpr double kKibPerMib = 1024.0;

// The peak resident set from here on: the kernel's high-water mark, reset where it can be.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peakMib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / kKibPerMib;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / kKibPerMib;
}

void RecordsCsvToDevNull(benchmark::State& state) {
  const int64_t count = state.range(0);
  kv::fs::TempDir dir;
  std::ofstream(dir.file("kvValmo.ini")) << "[Records]\n";
  const std::string file = dir.file("Records/records.sqlite");
  std::string error;
  if (!kv::records::SqliteStore::open(file, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (error = kv::records::testing::fillSqlite(file, count, "2026-12-23"); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::ofstream devNull("/dev/null");
  resetPeak();
  for (auto _ : state) {
    std::ostringstream err;
    if (kv::app::runRecords({"--host-folder", dir.path(), "--format", "csv"}, devNull, err) != 0) {
      state.SkipWithError(err.str().c_str());
      return;
    }
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_resident_MiB"] = peakMib();
}
BENCHMARK(RecordsCsvToDevNull)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
