// The embedded record store: one SQLite file, in WAL mode with full syncs, so that a record
// reported written survives a crash or a kill at any moment. The schema carries its version
// and is brought up to date by ordered migrations when the file is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "records/store.h"

struct sqlite3;

namespace kv::records {

class SqliteStore : public RecordStore {
 public:
  // The file and its folder are created on first use. Nothing, with `error` set, when it cannot
  // be opened or was written by a newer schema.
  static std::unique_ptr<SqliteStore> open(const std::string& path, std::string& error);
  // For readers: an existing file of this build's schema, never created, changed or migrated;
  // every write fails.
  static std::unique_ptr<SqliteStore> openReadOnly(const std::string& path, std::string& error);
  ~SqliteStore() override;

  std::string write(const Record& r) override;
  std::optional<std::vector<Record>> query(const Filter& f, std::string& error) override;
  bool eachRecord(const Filter& f, const EachRecord& each, std::string& error) override;
  std::optional<std::vector<StationSummary>> stations(const std::string& since,
                                                      const std::string& until,
                                                      std::string& error) override;
  std::optional<FailureCounts> failures(const std::string& since, const std::string& until,
                                        std::string& error) override;
  std::optional<LineYield> packRunYield(const std::string& since, const std::string& until,
                                        std::string& error) override;
  std::optional<std::vector<HourCounts>> hourly(const std::string& since, const std::string& until,
                                                std::string& error) override;
  std::string offerPackRun(const PackRun& run, bool& refused) override;
  std::optional<std::vector<PackRun>> packRuns(const PackRunFilter& f, std::string& error) override;

  // For a file that keeps records until they are sent on (the outbox): the `limit` records
  // stored longest ago that still wait (none set aside), in the order they were stored.
  // Nothing, with `error` set, when the file cannot be read.
  std::optional<std::vector<Record>> oldest(size_t limit, std::string& error);
  // Removes a record with its details. Empty once it is gone (or never was); else why not.
  std::string remove(const std::string& uuid);
  // The same for pack runs, which wait behind every record: a run names records before it.
  std::optional<std::vector<PackRun>> oldestPackRuns(size_t limit, std::string& error);
  std::string removePackRun(const std::string& uuid);
  // How many records and pack runs wait: those the file holds, less those set aside. Nothing,
  // with `error` set, when it cannot be read.
  std::optional<int64_t> count(std::string& error);
  // Keeps a record that its destination refused for good out of the line, with the reason and
  // when (UTC, as a record's times). Empty once it is set aside; else why not.
  std::string setAside(const std::string& uuid, const std::string& reason, const std::string& when);
  struct SetAside {
    Record record;
    std::string reason, when;
  };
  // The records set aside, in the order they were stored.
  std::optional<std::vector<SetAside>> setAsideRecords(std::string& error);
  std::optional<int64_t> setAsideCount(std::string& error);

  // The schema version of the file, and the one this build writes.
  int schemaVersion();
  static int currentSchemaVersion();

 private:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  // The outbox's own table of records set aside, made on first use.
  bool setAsideTable(std::string& error);
  sqlite3* db_;
};

}  // namespace kv::records
