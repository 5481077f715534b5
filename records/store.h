// Where records go: an interface with an embedded SQLite store and a shared PostgreSQL one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/pack_run.h"
#include "records/record.h"

namespace kv::records {

// Which records a query gives; empty fields match every record. Dates compare as the UTC
// texts they are stored as, so "2026-12-23" is the start of that day.
struct Filter {
  std::string pack{};
  std::string since{};  // started at or after
  std::string until{};  // started before
  std::string operation{};
  std::string station{};
  // A failure's reason, for the records behind a count of the line's failures.
  std::optional<bool> success{};
  std::optional<int32_t> status{};
  std::optional<std::string> message{};
  size_t limit = 0;  // the newest that many; 0: all
};

// One station over a period, as the line sees it. A pack counts once per station: passed or
// failed by how its latest operation there ended, first pass when none of its operations there
// failed. Operations without a pack serial count as operations only.
struct StationSummary {
  std::string station;
  int64_t packs = 0, passed = 0, failed = 0, firstPass = 0;
  int64_t operations = 0, failedOperations = 0;
  // The station's latest operation in the period.
  std::string lastOperation, lastStarted, lastPack;
  bool lastSuccess = false;
  bool operator==(const StationSummary&) const = default;
};

// One station's pack runs over a period (or the whole line's, `station` empty). A pack counts
// once per product: passed or failed by its latest run, first pass when its first run of the
// product anywhere on the line passed (and is in the period, at this station). Tester faults are
// runs of their own, never a pack's failure; retests (a run after a failure) and rework (a run
// with a rework reason) are counts of runs.
struct StationYield {
  std::string station{};
  int64_t packs = 0, passed = 0, failed = 0, firstPass = 0;
  int64_t testerFaults = 0, retests = 0, rework = 0;
  bool operator==(const StationYield&) const = default;
};

// The pack runs of a period: per station (by name) and the whole line.
struct LineYield {
  std::vector<StationYield> stations;
  StationYield line;
  bool operator==(const LineYield&) const = default;
};

// One station's pack runs and operations that started in one UTC hour.
struct HourCounts {
  std::string station;
  // The hour's start as its stored UTC text's first 13 characters: "2026-12-23T08".
  std::string hour;
  int64_t runs = 0, passed = 0, failed = 0, testerFaults = 0;  // pack runs by verdict
  // Runs with attempt 1 (a pack's first on the line), and those of them that passed.
  int64_t firstRuns = 0, firstPass = 0;
  int64_t operations = 0, failedOperations = 0;  // operation records
  bool operator==(const HourCounts&) const = default;
};

// The failed operations of a period, counted by operation and by reason (status and message),
// per station and hour, and the pack runs that did not pass.
struct FailureCounts {
  struct ByOperation {
    std::string operation;
    int64_t count = 0;
    bool operator==(const ByOperation&) const = default;
  };
  struct ByReason {
    std::string operation;
    int32_t status = 0;
    std::string message;
    int64_t count = 0;
    bool operator==(const ByReason&) const = default;
  };
  struct ByStation {  // failed operations by station and reason
    std::string station, operation;
    int32_t status = 0;
    std::string message;
    int64_t count = 0;
    bool operator==(const ByStation&) const = default;
  };
  // Per station and UTC hour ("2026-12-23T08"): failed operations, pack runs that did not pass,
  // and those of them that were the tester's fault.
  struct ByHour {
    std::string station, hour;
    int64_t operations = 0, runs = 0, testerFaults = 0;
    bool operator==(const ByHour&) const = default;
  };
  struct RunFailure {  // pack runs that did not pass, by station, verdict and reason
    std::string station, verdict, reason;  // verdict "fail" or "tester-fault"
    int64_t count = 0;
    bool operator==(const RunFailure&) const = default;
  };
  std::vector<ByOperation> byOperation;  // most first, then by name
  std::vector<ByReason> byReason;        // most first, then operation, status, message
  // Station by name, then most first, then operation, status, message.
  std::vector<ByStation> byStation;
  std::vector<ByHour> byHour;           // station by name, then hour
  std::vector<RunFailure> runFailures;  // station by name, then most first, then verdict, reason
};

// Where a record a store took is now.
struct Placement {
  bool kept = false;    // in the station's outbox, not yet in the store the settings name
  int64_t waiting = 0;  // with `kept`: how many records wait there, this one among them
  // With `kept`: why the store refused this record for good; it is set aside in the outbox
  // (not among `waiting`) instead of waiting first in line.
  std::string refused{};
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // Empty once the record is durably stored (or was already, under its UUID); else why not.
  virtual std::string write(const Record& r) = 0;
  // The same, with `refused` set when the store turned this record itself down (its content,
  // not the store's reach): sending it again would be refused again.
  virtual std::string offer(const Record& r, bool& refused) {
    refused = false;
    return write(r);
  }
  // The same, saying where the record went: a store that sends records on may keep one for
  // later. Every other store holds what it took.
  virtual std::string place(const Record& r, Placement& where) {
    where = {};
    return write(r);
  }
  // Newest first. Nothing, with `error` set, when the store cannot be read.
  virtual std::optional<std::vector<Record>> query(const Filter& f, std::string& error) = 0;
  // The records `query` gives, in its order, one at a time as they are read, none held after
  // `each` has seen it; `each` returns false to stop. False, with `error` set, when the store
  // cannot be read: the records given before then stand.
  using EachRecord = std::function<bool(const Record&)>;
  virtual bool eachRecord(const Filter& f, const EachRecord& each, std::string& error) {
    auto found = query(f, error);
    if (!found) return false;
    for (const Record& r : *found)
      if (!each(r)) break;
    return true;
  }
  // Every station with a record that started in [since, until), by name. Nothing, with `error`
  // set, when the store cannot be read.
  virtual std::optional<std::vector<StationSummary>> stations(const std::string& since,
                                                              const std::string& until,
                                                              std::string& error);
  // The failed operations that started in [since, until).
  virtual std::optional<FailureCounts> failures(const std::string& since, const std::string& until,
                                                std::string& error);

  // A pack run, as `place` takes a record: stored once under its UUID, or kept for later by a
  // store that sends runs on; `error` says why neither. A store that keeps no pack runs says so.
  virtual Placement addPackRun(const PackRun& run, std::string& error);
  // The same, with `refused` set when the store turned this run itself down for good.
  virtual std::string offerPackRun(const PackRun& run, bool& refused);
  // Newest first (by start, then UUID). Nothing, with `error` set, when the store cannot be read.
  virtual std::optional<std::vector<PackRun>> packRuns(const PackRunFilter& f, std::string& error);
  // The pack runs that started in [since, until), counted per station and for the line. A store
  // that keeps no pack runs has none to count.
  virtual std::optional<LineYield> packRunYield(const std::string& since, const std::string& until,
                                                std::string& error);
  // Per station (by name) and hour (in order), only hours with something; [since, until).
  virtual std::optional<std::vector<HourCounts>> hourly(const std::string& since,
                                                        const std::string& until,
                                                        std::string& error);
};

}  // namespace kv::records
