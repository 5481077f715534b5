// One full chemistry update (tables, Chem ID, verify) on the simulated gauge and the virtual
// clock, value by value and by block, on a device with one R_b table and one with two: CPU
// time per update, and what it costs on a real bus: the virtual seconds it takes, the bus
// transfers, the bytes they put on the bus and the time those need at 100 kHz, and the blocks
// committed, each of which must have been read back.
#include <benchmark/benchmark.h>

#include "chemistry/core/programming.h"
#include "gauge/commands.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace {

using namespace kv;

struct Device {
  const char* key;
  const char* description;
  int style;
};
const Device kDevices[] = {{"550_1_10", "kv550_1_10.encr", 6}, {"551_2_01", "kv551_2_01.encr", 2}};

// Bytes on the wire: the address, the command and the data of a write; a read adds the
// repeated start's address. A transfer the gauge does not acknowledge ends after its address.
int64_t busBytes(const std::vector<sim::Transaction>& log) {
  int64_t n = 0;
  for (const auto& t : log) {
    if (t.status != 0)
      n += 1;
    else
      n += static_cast<int64_t>(t.bytes.size()) + (t.write ? 2 : 3);
  }
  return n;
}

// Commits the gauge was sent, and those of them no read of block data followed before the next
// commit: a block written and never read back.
struct Commits {
  int64_t sent = 0;
  int64_t unread = 0;
};
Commits commitsOf(const std::vector<sim::Transaction>& log) {
  Commits c;
  bool awaitingRead = false;
  for (const auto& t : log) {
    if (t.status != 0) continue;
    if (t.write && t.command == gauge::cmd::kBlockChecksum) {
      c.unread += awaitingRead;
      ++c.sent;
      awaitingRead = true;
    } else if (!t.write && t.command == gauge::cmd::kBlockData) {
      awaitingRead = false;
    }
  }
  c.unread += awaitingRead;
  return c;
}

constexpr double kBitsPerByte = 9;  // 8 data bits and the acknowledge
constexpr double kBusHz = 100000;

void ChemistryUpdate(benchmark::State& state) {
  const Device& device = kDevices[state.range(0)];
  const bool fast = state.range(1) != 0;
  const std::string data = KV_SAMPLE_SOURCE;
  auto r = xcfg::loadFile(data + "/" + device.description);
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  host::CfgReader reader(KV_READER_LIBRARY);
  chem::ChemModule m;
  m.clock = &clock;
  m.dialogs = &dialogs;
  m.reader = &reader;
  m.hostFolder = data + "/";
  m.gDeviceKey = device.key;
  m.fastProgramming = fast;
  const std::string file = data + "/Plugins/Chemistry/1210.chem";
  int64_t transfers = 0, bytes = 0, virtualMs = 0, commits = 0, unread = 0;
  for (auto _ : state) {
    // A fresh gauge each time: on one that already holds the chemistry nothing is written.
    state.PauseTiming();
    sim::SimConfig config;
    config.style = device.style;
    auto gauge = sim::SimGauge::create(clock, r.model, config);
    m.gHost = gauge.get();
    m.tables = {};
    state.ResumeTiming();
    const int64_t t0 = clock.monotonicMs();
    int32_t st = chem::WriteChemistry(m, file, "");
    if (st == 0) st = chem::WriteChemID(m, file);
    if (st == 0) st = chem::VerifyChemChecksum(m, file);
    if (st != 0) state.SkipWithError("update failed");
    virtualMs += clock.monotonicMs() - t0;
    const auto log = gauge->takeLog();
    transfers += static_cast<int64_t>(log.size());
    bytes += busBytes(log);
    const Commits c = commitsOf(log);
    commits += c.sent;
    unread += c.unread;
    dialogs.takeShown();
  }
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["virtual_s"] = benchmark::Counter(virtualMs / 1000.0, avg);
  state.counters["transfers"] = benchmark::Counter(double(transfers), avg);
  state.counters["bus_bytes"] = benchmark::Counter(double(bytes), avg);
  state.counters["bus_s_100kHz"] = benchmark::Counter(bytes * kBitsPerByte / kBusHz, avg);
  state.counters["commits"] = benchmark::Counter(double(commits), avg);
  state.counters["commits_not_read_back"] = benchmark::Counter(double(unread), avg);
  state.SetLabel(std::string(device.key) + (fast ? " by block" : " value by value"));
}

BENCHMARK(ChemistryUpdate)
    ->ArgNames({"device", "fast"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
