// The gauge's block routines over the chemistry plug-in's own transfers: every step is made
// as the communication layer makes it (logged, a failure reported), with its settling pause
// and one retry, so that a value costs the time it always did.
#pragma once

#include "chemistry/core/chem_module.h"
#include "gauge/block_io.h"

namespace kv::chem {

class ChemBlockBus : public gauge::BlockBus {
 public:
  explicit ChemBlockBus(ChemModule& m) : m_(m) {}

  int32_t write(gauge::Step step, uint8_t command, std::span<const uint8_t> bytes) override;
  int32_t read(gauge::Step step, uint8_t command, std::span<uint8_t> bytes,
               int16_t& delivered) override;
  int32_t probe() override;
  void wait(int32_t ms) override;
  gauge::Selection selection() const override { return gauge::Selection::kSubclassThenBlock; }

 private:
  ChemModule& m_;
};

// How long a block may take to program, and how often the gauge is asked meanwhile.
gauge::WriteOptions chemWriteOptions();

}  // namespace kv::chem
