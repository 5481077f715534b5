/*
 * Forwards an operation's notes to the device's recorder. The outermost RecordedOperation raises
 * the device's recording flag and lowers it when destroyed; meanwhile the flag keeps inner
 * operations passive and lets the free note functions find the recorder.
 */
#include "host/operation_recorder.h"

#include "host/host_device.h"

namespace kv::host {

RecordedOperation::RecordedOperation(HostDevice* device, const std::string& operation) {
  // Returning here leaves both pointers null, which turns the methods and the destructor into
  // no-ops.
  if (!device || !device->recorder() || device->recording()) return;
  recorder_ = device->recorder();
  device_ = device;
  device->setRecording(true);
  recorder_->begin(operation);
}

RecordedOperation::~RecordedOperation() {
  if (recorder_ && !ended_)
    recorder_->end(false, kNoOutcome, "The operation ended without an outcome.");
  // device_ is set only by the operation that raised the flag, so a nested one that is destroyed
  // first leaves it up for the outer one.
  if (device_) device_->setRecording(false);
}

void RecordedOperation::input(const std::string& name, const std::string& v) {
  if (recorder_) recorder_->input(name, v);
}

void RecordedOperation::value(const std::string& name, const std::string& before,
                              const std::string& after) {
  if (recorder_) recorder_->value(name, before, after);
}

void RecordedOperation::verify(const std::string& name, bool passed) {
  if (recorder_) recorder_->verify(name, passed);
}

void RecordedOperation::end(bool success, int32_t status, const std::string& message) {
  // Only the first outcome is passed on; ended_ also stops the destructor from reporting a failure
  // after it.
  if (!recorder_ || ended_) return;
  ended_ = true;
  recorder_->end(success, status, message);
}

namespace {
OperationRecorder* underWay(HostDevice* device) {
  return device && device->recording() ? device->recorder() : nullptr;
}
}  // namespace

void noteVerify(HostDevice* device, const std::string& name, bool passed) {
  if (auto* r = underWay(device)) r->verify(name, passed);
}

void noteValue(HostDevice* device, const std::string& name, const std::string& before,
               const std::string& after) {
  if (auto* r = underWay(device)) r->value(name, before, after);
}

void noteInput(HostDevice* device, const std::string& name, const std::string& value) {
  if (auto* r = underWay(device)) r->input(name, value);
}

}  // namespace kv::host
