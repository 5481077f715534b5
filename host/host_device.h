// The host's device object: every bus transfer of a plug-in is a call on it, and every result
// is a status (0 = success, otherwise a host error code; a non-zero status never throws).
// Call order: any, from the user-interface thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv::host {

class OperationRecorder;
class MeterSource;

// One transfer as it crossed the device boundary: what was asked, what came back, and how it
// ended. A read's bytes are those delivered; `masked` bytes are a secret the plug-in hides
// (the full-access key) and are to be shown as such, never as they are.
struct Transfer {
  uint8_t address = 0;
  uint8_t command = 0;
  bool write = false;
  std::vector<uint8_t> bytes;
  int32_t status = 0;
  bool masked = false;
};

class TransferListener {
 public:
  virtual ~TransferListener() = default;
  virtual void onTransfer(const Transfer& t) = 0;
};

namespace status {
constexpr int32_t kOk = 0;
constexpr int32_t kBadParameter = 7;  // a count, command or address out of range
constexpr int32_t kTimeout = 8;
constexpr int32_t kNoAcknowledge = 772;
}  // namespace status

// Marks an argument passed by reference: the callee may write it back.
template <class T>
struct ByRef {
  T& ref;
};
template <class T>
ByRef<T> byRef(T& value) {
  return {value};
}

class HostDevice {
 public:
  virtual ~HostDevice();

  // Reads `count` bytes of `command` into buffer[0..]. On success the buffer holds the bytes
  // delivered, which may be fewer than asked; the rest of the buffer is left as it was.
  int32_t I2CReadBlock_(int16_t command, int16_t count, std::span<uint8_t> buffer, int16_t address);
  // The same with the count passed by reference: it is set to the number of bytes delivered
  // (0 when the arguments were refused).
  int32_t I2CReadBlock_(int16_t command, ByRef<int16_t> count, std::span<uint8_t> buffer,
                        int16_t address);
  // Writes the first `count` bytes of the buffer to `command`.
  int32_t I2CWriteBlock(int16_t command, int16_t count, std::span<const uint8_t> buffer,
                        int16_t address);
  // A pending host error, 0 when none; callers call it until it returns 0.
  virtual int32_t CheckForError() = 0;
  // A pause of that many milliseconds.
  virtual void Delay(int32_t ms) = 0;
  virtual void I2CPower(int16_t value) = 0;

  // One operation owns the bus at a time. A plug-in claims it for the whole of a long
  // operation (its transfers and the waits between them, where other events run); while it is
  // held, another owner's claim fails, and timers that would touch the bus leave their tick.
  // Claims by the owner that holds it nest.
  bool tryClaimBus(const void* owner);
  void releaseBus(const void* owner);
  bool busHeldByOther(const void* owner) const { return busOwner_ && busOwner_ != owner; }
  // Asks the operation that holds the bus to stop where it is safe (between two blocks); the
  // request ends with the operation. Operations look at it between their blocks.
  void requestStop() { stopRequested_ = busOwner_ != nullptr; }
  bool stopRequested() const { return stopRequested_; }

  // Where operations on this device are recorded; null when the host keeps no records.
  void setRecorder(OperationRecorder* recorder) { recorder_ = recorder; }
  OperationRecorder* recorder() const { return recorder_; }
  // The station's instruments, for references read rather than typed; null when the host
  // has none to offer.
  void setMeters(MeterSource* meters) { meters_ = meters; }
  MeterSource* meters() const { return meters_; }
  // Transfers made through this object, and those of them that failed.
  int64_t transfers() const { return transfers_; }
  int64_t failedTransfers() const { return failedTransfers_; }
  // Everything that crosses the boundary, for the bus monitor and the bus log. A listener must
  // be removed before it goes.
  void addTransferListener(TransferListener* l);
  void removeTransferListener(TransferListener* l);
  // While set, written bytes are a secret: listeners get them flagged, with zeros in place.
  void setMaskData(bool on) { maskData_ = on; }
  bool maskData() const { return maskData_; }
  // The operation that is being recorded now, so that operations do not nest.
  bool recording() const { return recording_; }
  void setRecording(bool on) { recording_ = on; }

 protected:
  // The back-end's transfers, with arguments already checked: command and address are bytes,
  // the buffer holds at least `count` bytes.
  virtual int32_t readBlock(uint8_t command, int count, uint8_t* buffer, int& delivered,
                            uint8_t address) = 0;
  virtual int32_t writeBlock(uint8_t command, const uint8_t* data, int count, uint8_t address) = 0;

 private:
  int32_t read(int16_t command, int16_t count, std::span<uint8_t> buffer, int16_t address,
               int& delivered);

  int32_t counted(int32_t status);
  void tell(uint8_t address, uint8_t command, bool write, const uint8_t* bytes, int n,
            int32_t status);

  const void* busOwner_ = nullptr;
  int busClaims_ = 0;
  bool stopRequested_ = false;
  OperationRecorder* recorder_ = nullptr;
  MeterSource* meters_ = nullptr;
  bool recording_ = false;
  bool maskData_ = false;
  std::vector<TransferListener*> listeners_;
  int64_t transfers_ = 0, failedTransfers_ = 0;
};

// A claim of the bus for a scope; `held()` says whether it was granted.
class BusLease {
 public:
  BusLease(HostDevice* device, const void* owner)
      : device_(device), owner_(owner), held_(!device || device->tryClaimBus(owner)) {}
  ~BusLease() {
    if (device_ && held_) device_->releaseBus(owner_);
  }
  BusLease(const BusLease&) = delete;
  BusLease& operator=(const BusLease&) = delete;
  bool held() const { return held_; }

 private:
  HostDevice* device_;
  const void* owner_;
  bool held_;
};

}  // namespace kv::host
