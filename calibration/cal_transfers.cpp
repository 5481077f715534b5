/*
 * Carries the plug-in's register and row transfers to the host. The free functions take the
 * address from the caller, while CalBlockBus fixes the normal address and lets the shared block
 * routines run over the same host.
 */
#include "calibration/cal_transfers.h"

#include <array>

#include "calibration/df_access.h"

namespace kv::cal {

int32_t readExactly(CalModule& m, uint8_t command, std::span<uint8_t> bytes, int16_t address) {
  if (!m.gHost) return host::status::kNoAcknowledge;
  // The count goes in as the number of bytes asked for and comes back as the number delivered,
  // hence the comparison after a successful status.
  int16_t count = static_cast<int16_t>(bytes.size());
  const int32_t st = m.gHost->I2CReadBlock_(command, host::byRef(count), bytes, address);
  if (st != 0) return st;
  return count == static_cast<int16_t>(bytes.size()) ? 0 : gauge::kShortRead;
}

int32_t writeBytes(CalModule& m, uint8_t command, std::span<const uint8_t> bytes, int16_t address) {
  if (!m.gHost) return host::status::kNoAcknowledge;
  return m.gHost->I2CWriteBlock(command, static_cast<int16_t>(bytes.size()), bytes, address);
}

int32_t CalBlockBus::write(gauge::Step, uint8_t command, std::span<const uint8_t> bytes) {
  return writeBytes(m_, command, bytes, gauge::kNormalAddress);
}

int32_t CalBlockBus::read(gauge::Step, uint8_t command, std::span<uint8_t> bytes,
                          int16_t& delivered) {
  // Zeroed first so that a missing host reports no bytes. Unlike readExactly, a short count is
  // passed on for the block routine to judge.
  delivered = 0;
  if (!m_.gHost) return host::status::kNoAcknowledge;
  delivered = static_cast<int16_t>(bytes.size());
  return m_.gHost->I2CReadBlock_(command, host::byRef(delivered), bytes, gauge::kNormalAddress);
}

// Only the status matters here; the byte read is dropped.
int32_t CalBlockBus::probe() {
  std::array<uint8_t, 1> b{};
  return readExactly(m_, gauge::cmd::kControl, b, gauge::kNormalAddress);
}

void CalBlockBus::wait(int32_t ms) { WaitMilliseconds(m_, ms); }

}  // namespace kv::cal
