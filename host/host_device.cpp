/*
 * Stands between a plug-in's bus calls and the back-end that carries them out. A read or write has
 * its arguments checked, goes to the back-end's virtual transfer, is counted, is told to the
 * listeners and then returns its status. A refused call returns before all of that, so it is
 * neither counted nor told. Apart from this path, the bus claim keeps one owner and a count of its
 * nested claims; the transfers themselves do not look at it.
 */
#include "host/host_device.h"

#include <algorithm>

namespace kv::host {
namespace {
// Tested before the casts to uint8_t, which would quietly turn 256 into 0 and -1 into 255.
bool isByte(int16_t v) { return v >= 0 && v <= 255; }
}  // namespace

HostDevice::~HostDevice() = default;

bool HostDevice::tryClaimBus(const void* owner) {
  if (busOwner_ && busOwner_ != owner) return false;
  busOwner_ = owner;
  // Each granted claim adds one, so each needs its own release.
  ++busClaims_;
  return true;
}

void HostDevice::releaseBus(const void* owner) {
  // A release by someone who does not hold the bus is ignored, so a refused claimant cannot free
  // it for the holder.
  if (busOwner_ != owner || busClaims_ == 0) return;
  // With two nested claims the first release goes from 2 to 1 and keeps the bus; the second
  // reaches 0 and frees it. The stop request is dropped there too, or the next operation would
  // start already asked to stop.
  if (--busClaims_ == 0) {
    busOwner_ = nullptr;
    stopRequested_ = false;
  }
}

void HostDevice::addTransferListener(TransferListener* l) {
  // Null is ignored, and so is a second registration, which would otherwise report each transfer
  // twice.
  if (l && std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end())
    listeners_.push_back(l);
}

void HostDevice::removeTransferListener(TransferListener* l) { std::erase(listeners_, l); }

void HostDevice::tell(uint8_t address, uint8_t command, bool write, const uint8_t* bytes, int n,
                      int32_t status) {
  Transfer t;
  t.address = address;
  t.command = command;
  t.write = write;
  t.status = status;
  // Only writes are masked; a read made while the flag is set is reported as it came.
  t.masked = write && maskData_;
  // The listeners' own copy, so zeroing it leaves the caller's buffer alone. The length still
  // shows.
  t.bytes.assign(bytes, bytes + n);
  if (t.masked) std::fill(t.bytes.begin(), t.bytes.end(), 0);
  // A copy: a listener may add or remove listeners; one removed meanwhile is not called.
  const auto listeners = listeners_;
  for (TransferListener* l : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->onTransfer(t);
}

// Hands the status back unchanged, so it can wrap the back-end call.
int32_t HostDevice::counted(int32_t status) {
  ++transfers_;
  if (status != 0) ++failedTransfers_;
  return status;
}

int32_t HostDevice::read(int16_t command, int16_t count, std::span<uint8_t> buffer, int16_t address,
                         int& delivered) {
  // Set before the check, so a refused call reports 0 bytes.
  delivered = 0;
  if (!isByte(command) || !isByte(address) || count < 0 ||
      static_cast<size_t>(count) > buffer.size())
    return status::kBadParameter;
  int32_t st = counted(readBlock(static_cast<uint8_t>(command), count, buffer.data(), delivered,
                                 static_cast<uint8_t>(address)));
  if (!listeners_.empty()) {
    // The back-end's number is used only within 0 to count, because tell copies that many bytes
    // from the buffer. Otherwise success means all and failure none: for a count of 4 and a
    // reported 9, status 0 gives 4 and status 772 gives 0.
    const int got = delivered < 0 || delivered > count ? (st == 0 ? count : 0) : delivered;
    tell(static_cast<uint8_t>(address), static_cast<uint8_t>(command), false, buffer.data(), got,
         st);
  }
  // The same correction for the caller, outside the branch above because it is needed without
  // listeners too.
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
  // The cast loses nothing: the value lies between 0 and the count asked for, itself an int16_t.
  count.ref = static_cast<int16_t>(delivered);
  return st;
}

int32_t HostDevice::I2CWriteBlock(int16_t command, int16_t count, std::span<const uint8_t> buffer,
                                  int16_t address) {
  if (!isByte(command) || !isByte(address) || count < 0 ||
      static_cast<size_t>(count) > buffer.size())
    return status::kBadParameter;
  // A write has no delivered count, so listeners get all the bytes asked for even when it fails.
  const int32_t st = counted(writeBlock(static_cast<uint8_t>(command), buffer.data(), count,
                                        static_cast<uint8_t>(address)));
  if (!listeners_.empty())
    tell(static_cast<uint8_t>(address), static_cast<uint8_t>(command), true, buffer.data(), count,
         st);
  return st;
}

}  // namespace kv::host
