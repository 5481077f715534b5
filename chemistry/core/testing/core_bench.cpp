/*
 * Builds the simulated gauge and the module that the fixtures work on, and gives them helpers to
 * program the gauge and inspect it.
 */
#include "chemistry/core/testing/core_bench.h"

#include "chemistry/core/programming.h"

namespace kv::chem {

const std::string& sampleData() {
  static const std::string folder = KV_SAMPLE_SOURCE;
  return folder;
}

std::string sampleChemistry(const std::string& name) {
  return sampleData() + "/Plugins/Chemistry/" + name;
}

CoreBench::CoreBench() : reader(KV_READER_LIBRARY) {}

void CoreBench::make(const SampleDevice& d, sim::SimConfig c) {
  auto loaded = xcfg::loadFile(sampleData() + "/" + d.description);
  // A failed ASSERT returns from this function, which is why it is void and not part of the
  // constructor.
  ASSERT_TRUE(loaded.ok) << loaded.error;
  device = d;
  config = c;
  description = loaded.model;
  c.style = d.style;
  gauge = sim::SimGauge::create(clock, description, c);
  m = ChemModule{};
  m.gHost = gauge.get();
  m.clock = &clock;
  m.dialogs = &dialogs;
  m.reader = &reader;
  m.hostFolder = sampleData() + "/";
  m.gDeviceKey = d.key;
  // Comes last, so that what a fixture sets is not overwritten by the wiring above.
  wire();
}

std::vector<std::string> CoreBench::texts() {
  std::vector<std::string> t;
  for (auto& s : dialogs.takeShown()) t.push_back(s.text);
  return t;
}

int CoreBench::word(int subclass, int offset) {
  uint8_t b[2] = {0, 0};
  gauge->flash().read(subclass, offset, b, 2);
  // The cast restores the sign: bytes FF F6 make 0xFFF6, which is -10.
  return static_cast<int16_t>(b[0] << 8 | b[1]);
}

int32_t CoreBench::update(const std::string& file) {
  if (int32_t st = WriteChemistry(m, file, "")) return st;
  if (int32_t st = WriteChemID(m, file)) return st;
  return VerifyChemChecksum(m, file);
}

}  // namespace kv::chem
