// The chemistry core on a simulated gauge of a sample device, wired as the plug-in wires it:
// one module on the gauge, the virtual clock, scripted dialogs, the reader library and the
// sample host folder. A fixture derives from it and adds in wire() what its tests need.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chemistry/core/chem_module.h"
#include "host/cfg_reader.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {

// A sample device: its target in kvValmo.ini, its description, its calibration style.
struct SampleDevice {
  const char* key;
  const char* description;
  int style;
};
inline constexpr SampleDevice kSingleRb{"550_1_10", "kv550_1_10.encr", 6};
inline constexpr SampleDevice kSplitRb{"551_2_01", "kv551_2_01.encr", 2};

// The sample installation the tests run on, and a chemistry file of it.
const std::string& sampleData();
std::string sampleChemistry(const std::string& name);

class CoreBench : public ::testing::Test {
 protected:
  CoreBench();
  void SetUp() override { make(kSingleRb); }
  // A new gauge of `device` and a new module wired to it: nothing of the one before is kept.
  void make(const SampleDevice& device, sim::SimConfig config = {});
  // The same device and configuration again, as from the factory.
  void remake() { make(device, config); }
  // What a fixture adds to each new module.
  virtual void wire() {}

  // The texts of the boxes shown since the last call.
  std::vector<std::string> texts();
  // The signed word the gauge's flash holds, high byte first.
  int word(int subclass, int offset);
  std::string chem(const char* id) { return sampleChemistry(std::string(id) + ".chem"); }
  // A whole update: the tables, the Chem ID, the gauge's verify; the first failure's status.
  int32_t update(const std::string& file);

  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  host::CfgReader reader;
  fs::TempDir dir;
  SampleDevice device = kSingleRb;
  sim::SimConfig config;    // as given to make(), the device's style aside
  xcfg::Model description;  // the device's, as the gauge was made from it
  std::unique_ptr<sim::SimGauge> gauge;
  ChemModule m;
};

}  // namespace kv::chem
