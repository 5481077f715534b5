// A station's store when the line shares one database: each record goes to the primary (the
// shared PostgreSQL store) and, when the primary cannot take it, into a local SQLite outbox,
// which counts as written. An outbox that cannot be opened or read holds nothing back: records
// then go straight to the primary, and only a record neither takes is not written. Waiting records
// are forwarded to the primary oldest first, before any newer one, each removed from the outbox
// only once the primary holds it; a record that arrives twice is stored once under its UUID, so a
// repeat after a lost answer is harmless.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "records/sqlite_store.h"
#include "records/store.h"

namespace kv::records {

class OutboxStore : public RecordStore {
 public:
  // Opens the primary: nothing, with `error` set, when it cannot be opened yet.
  using Connect = std::function<std::unique_ptr<RecordStore>(std::string& error)>;

  // The primary is opened now when it can be, else on each later write and forward until it
  // opens, so that a station works while the server is away; the outbox likewise, so that a
  // station works while its Records folder cannot be written. `error` says why the outbox
  // cannot be opened yet; the store is made all the same.
  static std::unique_ptr<OutboxStore> open(Connect primary, const std::string& outboxPath,
                                           std::string& error);
  // With the shared PostgreSQL store at `uri` (see PgStore::open) as the primary.
  static std::unique_ptr<OutboxStore> openPostgres(const std::string& uri,
                                                   const std::string& outboxPath,
                                                   std::string& error);

  // Forwards what waits first; while anything still waits, the record waits behind it. Empty
  // once the primary or the outbox holds it; else why neither does.
  std::string write(const Record& r) override;
  std::string place(const Record& r, Placement& where) override;
  // The primary's records and those still waiting, newest first. Nothing, with `error` set,
  // when the primary cannot be read.
  std::optional<std::vector<Record>> query(const Filter& f, std::string& error) override;
  bool eachRecord(const Filter& f, const EachRecord& each, std::string& error) override;
  // The primary's summaries: records still waiting in the outbox are not in them.
  std::optional<std::vector<StationSummary>> stations(const std::string& since,
                                                      const std::string& until,
                                                      std::string& error) override;
  std::optional<FailureCounts> failures(const std::string& since, const std::string& until,
                                        std::string& error) override;
  // The primary's pack runs, as its summaries.
  std::optional<LineYield> packRunYield(const std::string& since, const std::string& until,
                                        std::string& error) override;
  std::optional<std::vector<HourCounts>> hourly(const std::string& since, const std::string& until,
                                                std::string& error) override;
  // A pack run as a record: to the primary once nothing waits before it, else kept. Runs are
  // forwarded after every waiting record, so a run reaches the primary after the records it
  // names, which the station stored before it.
  Placement addPackRun(const PackRun& run, std::string& error) override;
  std::string offerPackRun(const PackRun& run, bool& refused) override;
  // The primary's runs and those still waiting, newest first.
  std::optional<std::vector<PackRun>> packRuns(const PackRunFilter& f, std::string& error) override;

  // Sends the waiting records to the primary, oldest first. Empty when none waits any more;
  // else why the rest still waits. For the host's retry timer; safe from any thread.
  std::string forward();
  // How many records wait in the outbox; -1 when it cannot be opened or read.
  int64_t waiting();
  // Why the outbox cannot be opened; empty while it is open.
  std::string outboxError();
  // Why the primary last failed to open or to take a record; empty once it took one.
  std::string primaryError();

  // A record the primary refuses for good (see RecordStore::offer) is set aside: kept in the
  // outbox with the primary's reason, counted, never sent again, and no longer ahead of the
  // others. How many are set aside; -1 when the outbox cannot be opened or read.
  int64_t setAside();
  struct Contents {
    std::vector<Record> waiting;                  // oldest first
    std::vector<SqliteStore::SetAside> setAside;  // oldest first, each with its reason
  };
  // What the outbox holds. Nothing, with `error` set, when it cannot be opened or read.
  std::optional<Contents> contents(std::string& error);

 private:
  OutboxStore(Connect c, std::string outboxPath)
      : connect_(std::move(c)), outboxPath_(std::move(outboxPath)) {}
  // `eager`: try the primary even while the last failure is recent (the retry timer does).
  bool connected(bool eager = true);
  // `outboxFault`: set when what stopped the forward was the outbox, not the primary.
  std::string forwardLocked(bool& outboxFault, bool eager = true);
  // One of the two handles on the outbox, opened now if it is not yet; null when it cannot be.
  SqliteStore* opened(std::unique_ptr<SqliteStore>& handle);
  // `refused`: why the primary refused it for good, when it did: then it is set aside.
  std::string keep(const Record& r, const std::string& refused);
  std::string keep(const PackRun& r, const std::string& refused);
  // The waiting pack runs, once no record waits before them.
  std::string forwardPackRunsLocked(SqliteStore& outbox, bool& outboxFault, bool eager);
  template <class Read>
  auto fromPrimary(std::string& error, Read read)
      -> decltype(read(std::declval<RecordStore&>(), error));
  // The primary's rows with those still waiting in the outbox, each once, newest first, at most
  // `limit` (0: all).
  template <class Row, class Read>
  std::optional<std::vector<Row>> withWaiting(std::size_t limit, std::string& error, Read read);

  std::mutex mutex_;  // one caller at a time: the primary's connection is not shared
  Connect connect_;
  const std::string outboxPath_;
  std::unique_ptr<RecordStore> primary_;
  std::unique_ptr<SqliteStore> outbox_;
  std::string primaryError_;
  std::chrono::steady_clock::time_point retryAt_{};
  // The outbox again on a connection of its own, so that an operation's record is kept while
  // a forward holds the other: a transaction never spans two threads on one connection.
  std::mutex writerMutex_;
  std::unique_ptr<SqliteStore> writer_;
  std::mutex outboxErrorMutex_;
  std::string outboxError_;
};

}  // namespace kv::records
