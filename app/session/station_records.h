// The station's side of the records: it takes what a plug-in tells about an operation, adds
// the station, the operator, the pack, the gauge, the back-end, the times and the bus counts,
// and stores one record when the operation ends. The store is opened on the first record.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_device.h"
#include "host/operation_recorder.h"
#include "platform/clock/clock.h"
#include "records/store.h"

namespace kv::app {

// Who and what a record names besides the operation itself.
struct StationFacts {
  std::string station;
  std::string backend;
  std::string deviceType, firmware, targetKey;
  std::string hostVersion;
};

class StationRecords : public host::OperationRecorder {
 public:
  // `facts` is asked when an operation begins (the gauge may be identified late); `open` makes
  // the store, or says why it cannot.
  using StoreOpener = std::function<std::unique_ptr<records::RecordStore>(std::string& error)>;
  StationRecords(Clock& clock, std::function<StationFacts()> facts, StoreOpener open);

  // Kept between operations until changed; "unknown" when none was given.
  void setPack(const std::string& pack) { pack_ = pack.empty() ? kUnknown : pack; }
  void setOperator(const std::string& name) { operator_ = name.empty() ? kUnknown : name; }
  const std::string& pack() const { return pack_; }
  const std::string& operatorName() const { return operator_; }

  // The device whose transfers an operation counts.
  void attach(host::HostDevice* device);

  void begin(const std::string& operation) override;
  void input(const std::string& name, const std::string& value) override;
  void value(const std::string& name, const std::string& before, const std::string& after) override;
  void verify(const std::string& name, bool passed) override;
  void end(bool success, int32_t status, const std::string& message) override;

  // Every record this session made, in order, and whether each was stored (the reason when
  // not).
  struct Made {
    records::Record record;
    std::string storeError;
  };
  const std::vector<Made>& made() const { return made_; }
  const records::Record* last() const { return made_.empty() ? nullptr : &made_.back().record; }

  static constexpr const char* kUnknown = "unknown";

 private:
  Clock& clock_;
  std::function<StationFacts()> facts_;
  StoreOpener open_;
  std::unique_ptr<records::RecordStore> store_;
  host::HostDevice* device_ = nullptr;
  std::string pack_ = kUnknown, operator_ = kUnknown;

  std::optional<records::Record> current_;
  std::string lastStarted_;
  int64_t startMs_ = 0, transfersAtStart_ = 0, failedAtStart_ = 0;
  std::vector<Made> made_;
};

// The record store a host folder is configured for: the shared PostgreSQL database that
// kvValmo.ini [Records] Database names, with Records/outbox.sqlite for what it cannot take yet;
// else Records/records.sqlite. Nothing, with `error` set, when it cannot be opened.
std::unique_ptr<records::RecordStore> openStationStore(const std::string& hostFolder,
                                                       std::string& error);

// The same store for a reader that writes nothing (the dashboard): the shared database
// itself, read-only, with no outbox; else Records/records.sqlite, read-only, which must exist.
std::unique_ptr<records::RecordStore> openRecordReader(const std::string& hostFolder,
                                                       std::string& error);

// UTC now as 2026-12-23T20:45:00.123Z, and that time moved on by `ms`.
std::string utcTimestamp();
std::string utcTimestampAfter(const std::string& start, int64_t ms);

}  // namespace kv::app
