#include "records/schema.h"

namespace kv::records::schema {
namespace {

// The shared store compares and orders the UUID and the start time byte by byte, as SQLite
// does, whatever the server's locale.
const Migration kMigrations[] = {
    {
        R"sql(
CREATE TABLE records (
  uuid TEXT PRIMARY KEY,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  duration_ms INTEGER NOT NULL,
  station TEXT NOT NULL,
  operator TEXT NOT NULL,
  pack TEXT NOT NULL,
  device_type TEXT NOT NULL,
  firmware TEXT NOT NULL,
  target_key TEXT NOT NULL,
  backend TEXT NOT NULL,
  operation TEXT NOT NULL,
  success INTEGER NOT NULL,
  status INTEGER NOT NULL,
  message TEXT NOT NULL,
  transfers INTEGER NOT NULL,
  retries INTEGER NOT NULL,
  host_version TEXT NOT NULL);
CREATE INDEX records_by_pack ON records (pack, started);
CREATE INDEX records_by_start ON records (started);
CREATE TABLE record_inputs (
  uuid TEXT NOT NULL REFERENCES records (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE TABLE record_values (
  uuid TEXT NOT NULL REFERENCES records (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  before TEXT NOT NULL,
  after TEXT NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE TABLE record_verifies (
  uuid TEXT NOT NULL REFERENCES records (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  passed INTEGER NOT NULL,
  PRIMARY KEY (uuid, seq));
)sql",
        R"sql(
CREATE TABLE records (
  uuid TEXT COLLATE "C" PRIMARY KEY,
  started TEXT COLLATE "C" NOT NULL,
  ended TEXT NOT NULL,
  duration_ms BIGINT NOT NULL,
  station TEXT NOT NULL,
  operator TEXT NOT NULL,
  pack TEXT NOT NULL,
  device_type TEXT NOT NULL,
  firmware TEXT NOT NULL,
  target_key TEXT NOT NULL,
  backend TEXT NOT NULL,
  operation TEXT NOT NULL,
  success BOOLEAN NOT NULL,
  status INTEGER NOT NULL,
  message TEXT NOT NULL,
  transfers BIGINT NOT NULL,
  retries BIGINT NOT NULL,
  host_version TEXT NOT NULL);
CREATE INDEX records_by_pack ON records (pack, started);
CREATE INDEX records_by_start ON records (started);
CREATE TABLE record_inputs (
  uuid TEXT COLLATE "C" NOT NULL REFERENCES records (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE TABLE record_values (
  uuid TEXT COLLATE "C" NOT NULL REFERENCES records (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  before TEXT NOT NULL,
  after TEXT NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE TABLE record_verifies (
  uuid TEXT COLLATE "C" NOT NULL REFERENCES records (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  passed BOOLEAN NOT NULL,
  PRIMARY KEY (uuid, seq));
)sql",
    },
    // The gauge's own time apart from the wall time; what a record held before was the gauge's.
    {
        "ALTER TABLE records ADD COLUMN gauge_ms INTEGER NOT NULL DEFAULT 0;"
        "UPDATE records SET gauge_ms = duration_ms;",
        "ALTER TABLE records ADD COLUMN gauge_ms BIGINT NOT NULL DEFAULT 0;"
        "UPDATE records SET gauge_ms = duration_ms;",
    },
};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

std::string newerThanKnown(const std::string& holder, int found) {
  const int known = static_cast<int>(migrations().size());
  if (found <= known) return {};
  return "the " + holder + " has schema version " + std::to_string(found) +
         ", newer than this kvvalmo knows (" + std::to_string(known) + ")";
}

std::string readerMismatch(const std::string& holder, int found) {
  if (found >= static_cast<int>(migrations().size())) return newerThanKnown(holder, found);
  return "the " + holder + " has schema version " + std::to_string(found) +
         "; a station running this kvvalmo brings it up to date";
}

const char* const kSqliteVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
const char* const kPostgresVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";

}  // namespace kv::records::schema
