// The calibration plug-in's transfers over gHost, and the gauge's block routines on them.
// A read counts only when it delivered every byte asked for; a module that was never shown
// has no host, and nothing answers it.
#pragma once

#include <cstdint>
#include <span>

#include "calibration/cal_module.h"
#include "gauge/block_io.h"

namespace kv::cal {

// The host's status, or gauge::kShortRead when fewer bytes arrived than asked.
int32_t readExactly(CalModule& m, uint8_t command, std::span<uint8_t> bytes, int16_t address);
int32_t writeBytes(CalModule& m, uint8_t command, std::span<const uint8_t> bytes, int16_t address);

// A row write's completion wait: the gauge answers again within a second, asked every 200 ms.
constexpr gauge::WriteOptions kRowWrite{.firstWaitMs = 200, .pollMs = 200, .limitMs = 1000};

// Rows at the gauge's normal address, selected by the block-data control byte and then
// subclass and block together; the waits let pending messages run.
class CalBlockBus : public gauge::BlockBus {
 public:
  explicit CalBlockBus(CalModule& m) : m_(m) {}
  int32_t write(gauge::Step step, uint8_t command, std::span<const uint8_t> bytes) override;
  int32_t read(gauge::Step step, uint8_t command, std::span<uint8_t> bytes,
               int16_t& delivered) override;
  int32_t probe() override;
  void wait(int32_t ms) override;
  gauge::Selection selection() const override { return gauge::Selection::kControlThenPair; }

 private:
  CalModule& m_;
};

}  // namespace kv::cal
