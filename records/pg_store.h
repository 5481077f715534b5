// The shared record store: one PostgreSQL database that a line of stations writes at once.
// The schema is the embedded store's, brought up to date by the same ordered migrations under
// a lock, so that stations opening together migrate it once.
#pragma once

#include <memory>
#include <string>

#include "records/store.h"

struct pg_conn;

namespace kv::records {

class PgStore : public RecordStore {
 public:
  // `uri` is a libpq connection URI (postgresql://user@host:port/db), with sslmode and the rest
  // as libpq reads them. A password written into it is dropped unused: it comes only from
  // PGPASSWORD or PGPASSFILE. Nothing, with `error` set, when the server cannot be reached or
  // holds a newer schema. No error text ever holds a password.
  static std::unique_ptr<PgStore> open(const std::string& uri, std::string& error);
  // For readers: a database of this build's schema, never migrated; its sessions are
  // read-only, so every write fails, also after a lost connection is made again.
  static std::unique_ptr<PgStore> openReadOnly(const std::string& uri, std::string& error);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // A lost connection is made again once per call; a write that may have reached the server
  // before is harmless, the UUID keeps it once. Not for use from two threads at once.
  std::string write(const Record& r) override;
  // Refused: a zero byte in a text, or an answer of the server's data-exception or
  // integrity classes (SQLSTATE 22xxx, 23xxx), such as text that is not UTF-8.
  std::string offer(const Record& r, bool& refused) override;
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
  // As `offer`: a lost connection is made again once; refused as a record is.
  std::string offerPackRun(const PackRun& run, bool& refused) override;
  std::optional<std::vector<PackRun>> packRuns(const PackRunFilter& f, std::string& error) override;

  // The schema version the database holds (0 when it cannot be read), and the one this build
  // writes.
  int schemaVersion();
  static int currentSchemaVersion();

  // The URI as it may be shown or logged: with any password taken out.
  static std::string withoutPassword(const std::string& uri);

 private:
  PgStore(pg_conn* conn, std::string shown) : conn_(conn), shown_(std::move(shown)) {}
  static std::unique_ptr<PgStore> connect(const std::string& uri, bool readOnly,
                                          std::string& error);
  template <class Work>
  bool connected(std::string& error, Work work);
  std::string why(const std::string& what) const;

  pg_conn* conn_;
  std::string shown_;  // the URI without its password, for error texts
};

}  // namespace kv::records
