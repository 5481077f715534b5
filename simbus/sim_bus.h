// SimBus: the simulated gauge as an I2C target. The messages of one transfer become the
// gauge's block reads and writes, the way the chip's register interface takes them: a write's
// first byte is the command (register) and the rest are written from there on; a one-byte
// write followed by a read is a read of that command after a repeated start; a read with no
// command before it reads on from where the last transfer left the register pointer; a
// message of no bytes asks for the address alone.
#pragma once

#include <vector>

#include "sim/sim_gauge.h"
#include "simbus/i2c_wire.h"

namespace kv::app {

class SimBus {
 public:
  explicit SimBus(sim::SimGauge& gauge) : gauge_(gauge) {}

  // Runs the messages in order and stops at the first that fails, as an adapter does.
  wire::Reply transfer(const std::vector<wire::Message>& messages);

 private:
  // One step of the transfer: `used` messages (1, or 2 for a command and its read).
  wire::Outcome step(const std::vector<wire::Message>& messages, size_t at, size_t& used,
                     std::vector<uint8_t>& delivered);
  wire::Outcome read(uint8_t address, uint8_t command, uint16_t length,
                     std::vector<uint8_t>& delivered);
  wire::Outcome write(uint8_t address, const std::vector<uint8_t>& bytes);
  // The outcome of a status of the gauge, and of any host error it raised meanwhile.
  wire::Outcome outcome(int32_t status);

  sim::SimGauge& gauge_;
  uint8_t pointer_ = 0;  // the register the next bare read starts at
};

}  // namespace kv::app
