// CPU time of one scan tick of the calibration screen against the simulated gauge on the
// virtual clock (its waits and pauses cost no real time there).
#include <benchmark/benchmark.h>

#include "calibration/cal_control.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace {

using namespace kv;

class Bench : public host::Container {
 public:
  host::HostDevice* Parent() override { return device; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return 0; }
  VirtualClock clock_;
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  host::HostDevice* device = nullptr;
};

void ScanTick(benchmark::State& state) {
  Bench bench;
  auto r = xcfg::loadFile(KV_SAMPLE_SOURCE "/kv550_1_10.encr");
  sim::SimConfig config;
  auto gauge = sim::SimGauge::create(bench.clock_, r.model, config);
  bench.device = gauge.get();
  cal::CalModule module;
  cal::CalControl control(bench, module);
  module.CalDebug = static_cast<int16_t>(state.range(0));
  control.show();
  module.CalDebug = static_cast<int16_t>(state.range(0));
  for (auto _ : state) {
    control.ScanTick();
    gauge->takeLog();
  }
}

BENCHMARK(ScanTick)->Arg(0)->Arg(1)->ArgName("debug");

}  // namespace

BENCHMARK_MAIN();
