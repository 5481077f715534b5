// What a plug-in tells the host about an operation it runs on the gauge, so that the station
// keeps a record of it: its name, its inputs, the values it changed, every verify and how it
// ended. The host adds who, where, when and the bus counts, and stores the record. Nothing
// secret is ever given here.
#pragma once

#include <cstdint>
#include <string>

namespace kv::host {

class HostDevice;

// The status of an operation that ended without one of its own: an exception passed through,
// or a step that stopped before any status said why.
constexpr int32_t kNoOutcome = -1;

class OperationRecorder {
 public:
  virtual ~OperationRecorder() = default;
  virtual void begin(const std::string& operation) = 0;
  virtual void input(const std::string& name, const std::string& value) = 0;
  virtual void value(const std::string& name, const std::string& before,
                     const std::string& after) = 0;
  virtual void verify(const std::string& name, bool passed) = 0;
  // The outcome and the message the user saw.
  virtual void end(bool success, int32_t status, const std::string& message) = 0;
};

// One operation's notes, for the device's recorder when the host keeps records and for nobody
// otherwise. An operation left without an outcome (an exception passed through) ends as a
// failure. Operations do not nest: one inside another adds its notes to the outer one.
class RecordedOperation {
 public:
  RecordedOperation(HostDevice* device, const std::string& operation);
  ~RecordedOperation();
  RecordedOperation(const RecordedOperation&) = delete;
  RecordedOperation& operator=(const RecordedOperation&) = delete;

  void input(const std::string& name, const std::string& value);
  void value(const std::string& name, const std::string& before, const std::string& after);
  void verify(const std::string& name, bool passed);
  void end(bool success, int32_t status, const std::string& message);

 private:
  OperationRecorder* recorder_ = nullptr;  // null when nested or nobody records
  HostDevice* device_ = nullptr;
  bool ended_ = false;
};

// Notes for the operation under way, from code that does not own it (a core routine).
void noteVerify(HostDevice* device, const std::string& name, bool passed);
void noteValue(HostDevice* device, const std::string& name, const std::string& before,
               const std::string& after);
void noteInput(HostDevice* device, const std::string& name, const std::string& value);

}  // namespace kv::host
