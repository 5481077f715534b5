// The gauge's block routines over the chemistry plug-in's own transfers: every step is made
// as the communication layer makes it (logged, a failure reported) and retried once. At the
// settled pace each step has its settling pause, so that a value costs the time it always
// did; at the polled pace there are none, and only the gauge's answers set the time.
#pragma once

#include "chemistry/core/chem_module.h"
#include "chemistry/core/communication.h"
#include "gauge/block_io.h"

namespace kv::chem {

struct StepTiming;

class ChemBlockBus : public gauge::BlockBus {
 public:
  explicit ChemBlockBus(ChemModule& m, Pace pace = Pace::kSettled) : m_(m), pace_(pace) {}

  int32_t write(gauge::Step step, uint8_t command, std::span<const uint8_t> bytes) override;
  int32_t read(gauge::Step step, uint8_t command, std::span<uint8_t> bytes,
               int16_t& delivered) override;
  int32_t probe() override;
  // Retried as a read is, with no settling pause: it changes nothing in the gauge.
  int32_t askSelection(std::span<uint8_t, 2> held, int16_t& delivered) override;
  void wait(int32_t ms) override;
  gauge::Selection selection() const override { return gauge::Selection::kSubclassThenBlock; }

 private:
  template <class Transfer>
  int32_t withRetry(const StepTiming& t, Transfer transfer);
  int32_t readAt(uint8_t command, std::span<uint8_t> bytes, int16_t& delivered);

  ChemModule& m_;
  Pace pace_;
};

// How long a block may take to program, and how often the gauge is asked meanwhile.
gauge::WriteOptions chemWriteOptions(Pace pace = Pace::kSettled);

}  // namespace kv::chem
