// One operation on one pack, as the station remembers it: what was done, to which gauge, with
// which inputs, how it ended, the values before and after, and every verify. Written once,
// when the operation ends, success or failure; never holds the full-access key or any secret.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::records {

// A value the operation changed: a calibration constant, the Chem ID.
struct ValueChange {
  std::string name;
  std::string before;
  std::string after;
  bool operator==(const ValueChange&) const = default;
};

// A named read-back or check and whether it held.
struct VerifyResult {
  std::string name;
  bool passed = false;
  bool operator==(const VerifyResult&) const = default;
};

// An input the user or the script gave: a typed actual value, a file's name or hash.
struct Input {
  std::string name;
  std::string value;
  bool operator==(const Input&) const = default;
};

struct Record {
  std::string uuid;     // the key: a record that arrives twice is stored once
  std::string started;  // UTC, ISO-8601 with milliseconds: 2026-12-23T20:45:00.123Z
  std::string ended;
  int64_t durationMs = 0;  // wall time from start to end
  int64_t gaugeMs = 0;     // the same on the gauge's own clock: virtual on the simulator
  std::string station;
  std::string operatorName;
  std::string pack;
  std::string deviceType;  // 0550
  std::string firmware;    // 0110
  std::string targetKey;   // 550_1_10
  std::string backend;     // "simulator" or the adapter path
  std::string operation;   // chem-update, cal-volt-temp, dfi-write, ...
  std::vector<Input> inputs;
  bool success = false;
  int32_t status = 0;
  std::string message;  // what the user was shown at the end
  std::vector<ValueChange> values;
  std::vector<VerifyResult> verifies;
  int64_t transfers = 0;
  int64_t retries = 0;
  std::string hostVersion;

  bool operator==(const Record&) const = default;
};

// A random version-4 UUID in its text form.
std::string newUuid();

// A moment as a record's times are written: UTC to the millisecond, "2026-12-31T18:30:31.042Z".
std::string utcTimestampOf(int64_t epochMs);

}  // namespace kv::records
