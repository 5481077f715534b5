// One full chemistry update (tables, Chem ID, verify) on the simulated gauge and the virtual
// clock: CPU time per update, with the bus transfers and the virtual seconds it pauses.
#include <benchmark/benchmark.h>

#include "chemistry/core/programming.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace {

using namespace kv;

void ChemistryUpdate(benchmark::State& state) {
  const std::string data = KV_SAMPLE_SOURCE;
  auto r = xcfg::loadFile(data + "/kv550_1_10.encr");
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  host::CfgReader reader(KV_READER_LIBRARY);
  chem::ChemModule m;
  m.clock = &clock;
  m.dialogs = &dialogs;
  m.reader = &reader;
  m.hostFolder = data + "/";
  m.gDeviceKey = "550_1_10";
  const std::string file = data + "/Plugins/Chemistry/1210.chem";
  size_t transfers = 0;
  int64_t virtualMs = 0;
  for (auto _ : state) {
    // A fresh gauge each time: on one that already holds the chemistry nothing is written.
    state.PauseTiming();
    auto gauge = sim::SimGauge::create(clock, r.model, {});
    m.gHost = gauge.get();
    state.ResumeTiming();
    const int64_t t0 = clock.monotonicMs();
    int32_t st = chem::WriteChemistry(m, file, "");
    if (st == 0) st = chem::WriteChemID(m, file);
    if (st == 0) st = chem::VerifyChemChecksum(m, file);
    if (st != 0) state.SkipWithError("update failed");
    virtualMs += clock.monotonicMs() - t0;
    transfers += gauge->takeLog().size();
    dialogs.takeShown();
  }
  state.counters["transfers"] =
      benchmark::Counter(double(transfers), benchmark::Counter::kAvgIterations);
  state.counters["virtual_s"] =
      benchmark::Counter(virtualMs / 1000.0, benchmark::Counter::kAvgIterations);
}

BENCHMARK(ChemistryUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
