// Raw bus transactions against the simulator, so that whole scenarios stay cheap.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/clock/clock.h"
#include "sim/sim_gauge.h"

namespace {

using namespace kv;

// Null when the sample description does not load; otherwise a gauge with the default
// configuration.
std::unique_ptr<sim::SimGauge> gauge(Clock& clock) {
  auto r = xcfg::loadFile(KV_SAMPLE_SOURCE "/kv550_1_10.encr");
  if (!r.ok) return nullptr;
  return sim::SimGauge::create(clock, r.model, {});
}

// The log is taken in every iteration, so its growth does not enter the timing; more than one
// entry for a single read is reported as an error.
void WordRead(benchmark::State& state) {
  VirtualClock clock;
  auto g = gauge(clock);
  std::vector<uint8_t> buf(2);
  int16_t count = 2;
  for (auto _ : state) {
    g->I2CReadBlock_(0x08, host::byRef(count), buf, 0xAA);
    benchmark::DoNotOptimize(buf.data());
    if (g->takeLog().size() > 1) state.SkipWithError("log");
  }
  state.SetItemsProcessed(state.iterations());
}

// Writing 104 to 0x3E selects that subclass, so the measured cost includes loading its first block
// into the staging area.
void ByteWrite(benchmark::State& state) {
  VirtualClock clock;
  auto g = gauge(clock);
  std::vector<uint8_t> buf{104};
  for (auto _ : state) {
    g->I2CWriteBlock(0x3E, 1, buf, 0xAA);
    g->takeLog();
  }
  state.SetItemsProcessed(state.iterations());
}

// Registers 0x40 to 0x5F are the staged block, so this reads 32 bytes in one transfer.
void BlockRead(benchmark::State& state) {
  VirtualClock clock;
  auto g = gauge(clock);
  std::vector<uint8_t> buf(33);
  for (auto _ : state) {
    g->I2CReadBlock_(0x40, 32, buf, 0xAA);
    g->takeLog();
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The word 0x0000 matches no subcommand with an answer, so the read that follows returns the live
// control status.
void SubcommandAndStatus(benchmark::State& state) {
  VirtualClock clock;
  auto g = gauge(clock);
  std::vector<uint8_t> word{0x00, 0x00}, out(2);
  for (auto _ : state) {
    g->I2CWriteBlock(0x00, 2, word, 0xAA);
    g->I2CReadBlock_(0x00, 2, out, 0xAA);
    g->takeLog();
  }
  // Each iteration makes one write and one read, hence two items.
  state.SetItemsProcessed(2 * state.iterations());
}

BENCHMARK(WordRead);
BENCHMARK(ByteWrite);
BENCHMARK(BlockRead);
BENCHMARK(SubcommandAndStatus);

}  // namespace

BENCHMARK_MAIN();
