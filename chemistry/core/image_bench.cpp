// Writing a whole image on the simulated gauge at its default programming time (20 ms a row):
// the backup read, all 32 rows programmed and read back, the final read verify. CPU time per
// write, and what it costs on a real bus: the virtual seconds it takes and its bus transfers.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "chemistry/core/image_write.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace {

using namespace kv;

// The sample's flash with every byte changed, so that every row is written.
std::string everyRowChanged(const sim::DataFlash& flash) {
  std::string image(flash.image().begin(), flash.image().end());
  for (char& b : image) b = static_cast<char>(~b);
  return image + '\0';
}

void WholeImageWrite(benchmark::State& state) {
  auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/kv550_1_10.encr");
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  fs::TempDir dir;
  chem::ChemModule m;
  m.clock = &clock;
  m.dialogs = &dialogs;
  chem::ImageWrite w;
  w.key = {0x0414, 0x3672};
  w.programRow = sim::kRomProgramRow;
  w.source = "bench.dfi";
  w.backupFolder = dir.path();
  w.backupName = "backup.dfi";
  int64_t transfers = 0, virtualMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto gauge = sim::SimGauge::create(clock, r.model, {});
    m.gHost = gauge.get();
    w.image = everyRowChanged(gauge->flash());
    std::filesystem::remove(dir.file(w.backupName));
    dialogs.queueAnswer(ui::mb::kYes);
    state.ResumeTiming();
    const int64_t t0 = clock.monotonicMs();
    if (chem::WriteFlashImage(m, w) != 0) state.SkipWithError("write failed");
    virtualMs += clock.monotonicMs() - t0;
    transfers += static_cast<int64_t>(gauge->takeLog().size());
    dialogs.takeShown();
  }
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["virtual_s"] = benchmark::Counter(virtualMs / 1000.0, avg);
  state.counters["transfers"] = benchmark::Counter(double(transfers), avg);
}

BENCHMARK(WholeImageWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
