// The station's side of the records: it takes what a plug-in tells about an operation, adds
// the station, the operator, the pack, the gauge, the back-end, the times and the bus counts,
// and stores one record when the operation ends. The store is opened on the first record, and
// again at the next one while it cannot be.
//
// A record's start and end are wall times, whatever clock the session runs on; the gauge's own
// time (the session's clock: virtual on the simulator) is its gauge_ms. Operations of one
// session never overlap: each starts no earlier than the one before ended.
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
#include "station/pack_and_operator.h"

namespace kv::app {

// Who and what a record names besides the operation itself.
struct StationFacts {
  std::string station;
  std::string site, line;  // where the station stands, for its pack runs
  std::string backend;
  std::string deviceType, firmware, targetKey;
  std::string hostVersion;
};

class StationRecords : public host::OperationRecorder {
 public:
  // `facts` is asked when an operation begins (the gauge may be identified late); `open` makes
  // the store, or says why it cannot. The pack and the operator are the station's `names`
  // when given (they outlive the records), else the records' own.
  using StoreOpener = std::function<std::unique_ptr<records::RecordStore>(std::string& error)>;
  StationRecords(Clock& clock, std::function<StationFacts()> facts, StoreOpener open,
                 PackAndOperator* names = nullptr);

  // Kept between operations until changed; "unknown" when none was given.
  void setPack(const std::string& pack) { names_->setPack(pack); }
  void setOperator(const std::string& name) { names_->setOperator(name); }
  const std::string& pack() const { return names_->pack(); }
  const std::string& operatorName() const { return names_->operatorName(); }
  PackAndOperator& names() { return *names_; }
  const PackAndOperator& names() const { return *names_; }

  // The device whose transfers an operation counts.
  void attach(host::HostDevice* device);

  void begin(const std::string& operation) override;
  void input(const std::string& name, const std::string& value) override;
  void value(const std::string& name, const std::string& before, const std::string& after) override;
  void verify(const std::string& name, bool passed) override;
  void end(bool success, int32_t status, const std::string& message) override;

  // Every record this session made, in order, and where each went: stored, kept in the
  // outbox, or neither (the reason in `storeError`).
  struct Made {
    records::Record record;
    std::string storeError;
    records::Placement placement;
    bool lost() const { return !storeError.empty(); }
  };
  const std::vector<Made>& made() const { return made_; }
  const records::Record* last() const { return made_.empty() ? nullptr : &made_.back().record; }

  // Told at once of each record that could be kept nowhere, as it is given up.
  void setLostHandler(std::function<void(const Made&)> lost) { lost_ = std::move(lost); }

  // A pack run as the procedure ends it, stored as an operation's record is. What it leaves
  // empty is the station's: its UUID, its times (now), the pack and the operator, the station,
  // site and line, the host's version. Empty `error` once stored or kept; else why neither,
  // and the run is told to the lost-run handler.
  records::Placement addPackRun(records::PackRun run, std::string& error);
  // The store's pack runs, newest first. Nothing, with `error` set, when it cannot be read.
  std::optional<std::vector<records::PackRun>> packRuns(const records::PackRunFilter& f,
                                                        std::string& error);
  struct MadeRun {
    records::PackRun run;
    std::string storeError;
    records::Placement placement;
    bool lost() const { return !storeError.empty(); }
  };
  const std::vector<MadeRun>& madeRuns() const { return madeRuns_; }
  void setRunLostHandler(std::function<void(const MadeRun&)> lost) { runLost_ = std::move(lost); }

  // Wall time, for tests: UTC milliseconds since 1970.
  using WallClock = std::function<int64_t()>;
  void setWallClock(WallClock wall) { wall_ = std::move(wall); }

  static constexpr const char* kUnknown = PackAndOperator::kUnknown;

 private:
  Clock& clock_;
  std::function<StationFacts()> facts_;
  StoreOpener open_;
  std::unique_ptr<records::RecordStore> store_;
  host::HostDevice* device_ = nullptr;
  PackAndOperator ownNames_;
  PackAndOperator* names_;

  // The store, opened now if it is not yet; null with `error` set when it cannot be.
  records::RecordStore* store(std::string& error);

  std::function<void(const Made&)> lost_;
  std::function<void(const MadeRun&)> runLost_;
  std::vector<MadeRun> madeRuns_;
  WallClock wall_;

  std::optional<records::Record> current_;
  int64_t lastStartedAt_ = 0, lastEndedAt_ = 0;  // wall, UTC ms
  int64_t startedAt_ = 0, gaugeStartMs_ = 0, transfersAtStart_ = 0, failedAtStart_ = 0;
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

// UTC now as 2026-12-23T20:45:00.123Z, and UTC milliseconds since 1970 in that form.
std::string utcTimestamp();
std::string utcTimestampOf(int64_t epochMs);

}  // namespace kv::app
