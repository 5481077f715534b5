#include "host/host_device.h"

namespace kv::host {
namespace {
bool isByte(int16_t v) { return v >= 0 && v <= 255; }
}  // namespace

HostDevice::~HostDevice() = default;

bool HostDevice::tryClaimBus(const void* owner) {
  if (busOwner_ && busOwner_ != owner) return false;
  busOwner_ = owner;
  ++busClaims_;
  return true;
}

void HostDevice::releaseBus(const void* owner) {
  if (busOwner_ != owner || busClaims_ == 0) return;
  if (--busClaims_ == 0) {
    busOwner_ = nullptr;
    stopRequested_ = false;
  }
}

int32_t HostDevice::counted(int32_t status) {
  ++transfers_;
  if (status != 0) ++failedTransfers_;
  return status;
}

int32_t HostDevice::read(int16_t command, int16_t count, std::span<uint8_t> buffer, int16_t address,
                         int& delivered) {
  delivered = 0;
  if (!isByte(command) || !isByte(address) || count < 0 ||
      static_cast<size_t>(count) > buffer.size())
    return status::kBadParameter;
  int32_t st = counted(readBlock(static_cast<uint8_t>(command), count, buffer.data(), delivered,
                                 static_cast<uint8_t>(address)));
  if (delivered < 0 || delivered > count) delivered = st == 0 ? count : 0;
  return st;
}

int32_t HostDevice::I2CReadBlock_(int16_t command, int16_t count, std::span<uint8_t> buffer,
                                  int16_t address) {
  int delivered = 0;
  return read(command, count, buffer, address, delivered);
}

int32_t HostDevice::I2CReadBlock_(int16_t command, ByRef<int16_t> count, std::span<uint8_t> buffer,
                                  int16_t address) {
  int delivered = 0;
  int32_t st = read(command, count.ref, buffer, address, delivered);
  count.ref = static_cast<int16_t>(delivered);
  return st;
}

int32_t HostDevice::I2CWriteBlock(int16_t command, int16_t count, std::span<const uint8_t> buffer,
                                  int16_t address) {
  if (!isByte(command) || !isByte(address) || count < 0 ||
      static_cast<size_t>(count) > buffer.size())
    return status::kBadParameter;
  return counted(writeBlock(static_cast<uint8_t>(command), buffer.data(), count,
                            static_cast<uint8_t>(address)));
}

}  // namespace kv::host
