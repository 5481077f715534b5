// A device that never answers (772): what a host lends its plug-ins when no back-end could be
// opened, so that they still run and meet the silence themselves. Its Delay sleeps on the clock.
#pragma once

#include "host/host_device.h"
#include "platform/clock/clock.h"

namespace kv::host {

class AbsentDevice : public HostDevice {
 public:
  explicit AbsentDevice(Clock& clock) : clock_(clock) {}
  int32_t CheckForError() override { return 0; }
  void Delay(int32_t ms) override { clock_.sleepMs(ms); }
  void I2CPower(int16_t) override {}

 protected:
  int32_t readBlock(uint8_t, int, uint8_t*, int& delivered, uint8_t) override {
    delivered = 0;
    return status::kNoAcknowledge;
  }
  int32_t writeBlock(uint8_t, const uint8_t*, int, uint8_t) override {
    return status::kNoAcknowledge;
  }

 private:
  Clock& clock_;
};

}  // namespace kv::host
