/*
 * Holds the ordered SQL steps that build the record tables, each in an SQLite and a Postgres form,
 * and words the refusal when a store's version does not suit this build. A store's version is the
 * number of steps already applied to it, so the length of the list is the version this build works
 * with. A store opened for writing asks newerThanKnown() and then runs the steps from its own
 * version onwards; a reader runs none and asks readerMismatch(). Both answer in plain text, where
 * an empty string means go ahead.
 */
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
    // A run of a product's procedure on a pack. Its operations name records that may still wait
    // in a station's outbox, so they are not keys into records.
    {
        R"sql(
CREATE TABLE pack_runs (
  uuid TEXT PRIMARY KEY,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  product TEXT NOT NULL,
  part_number TEXT NOT NULL,
  product_sha256 TEXT NOT NULL,
  pack TEXT NOT NULL,
  station TEXT NOT NULL,
  site TEXT NOT NULL,
  line TEXT NOT NULL,
  operator TEXT NOT NULL,
  attempt INTEGER NOT NULL,
  rework TEXT NOT NULL,
  verdict TEXT NOT NULL,
  reason TEXT NOT NULL,
  host_version TEXT NOT NULL);
CREATE INDEX pack_runs_by_pack ON pack_runs (pack, started);
CREATE INDEX pack_runs_by_product ON pack_runs (product, started);
CREATE INDEX pack_runs_by_start ON pack_runs (started);
CREATE TABLE pack_run_measurements (
  uuid TEXT NOT NULL REFERENCES pack_runs (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  value REAL NOT NULL,
  unit TEXT NOT NULL,
  low REAL,
  high REAL,
  passed INTEGER NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE TABLE pack_run_operations (
  uuid TEXT NOT NULL REFERENCES pack_runs (uuid),
  seq INTEGER NOT NULL,
  record TEXT NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE INDEX pack_run_operations_by_record ON pack_run_operations (record);
)sql",
        R"sql(
CREATE TABLE pack_runs (
  uuid TEXT COLLATE "C" PRIMARY KEY,
  started TEXT COLLATE "C" NOT NULL,
  ended TEXT NOT NULL,
  product TEXT NOT NULL,
  part_number TEXT NOT NULL,
  product_sha256 TEXT NOT NULL,
  pack TEXT NOT NULL,
  station TEXT NOT NULL,
  site TEXT NOT NULL,
  line TEXT NOT NULL,
  operator TEXT NOT NULL,
  attempt INTEGER NOT NULL,
  rework TEXT NOT NULL,
  verdict TEXT NOT NULL,
  reason TEXT NOT NULL,
  host_version TEXT NOT NULL);
CREATE INDEX pack_runs_by_pack ON pack_runs (pack, started);
CREATE INDEX pack_runs_by_product ON pack_runs (product, started);
CREATE INDEX pack_runs_by_start ON pack_runs (started);
CREATE TABLE pack_run_measurements (
  uuid TEXT COLLATE "C" NOT NULL REFERENCES pack_runs (uuid),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  value DOUBLE PRECISION NOT NULL,
  unit TEXT NOT NULL,
  low DOUBLE PRECISION,
  high DOUBLE PRECISION,
  passed BOOLEAN NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE TABLE pack_run_operations (
  uuid TEXT COLLATE "C" NOT NULL REFERENCES pack_runs (uuid),
  seq INTEGER NOT NULL,
  record TEXT COLLATE "C" NOT NULL,
  PRIMARY KEY (uuid, seq));
CREATE INDEX pack_run_operations_by_record ON pack_run_operations (record);
)sql",
    },
    // The references a pack run used, with the meter each came from; a run of an earlier build
    // has none.
    {
        R"sql(
CREATE TABLE pack_run_references (
  uuid TEXT NOT NULL REFERENCES pack_runs (uuid),
  seq INTEGER NOT NULL,
  quantity TEXT NOT NULL,
  value REAL NOT NULL,
  unit TEXT NOT NULL,
  source TEXT NOT NULL,
  vendor TEXT NOT NULL,
  model TEXT NOT NULL,
  serial TEXT NOT NULL,
  firmware TEXT NOT NULL,
  read_at TEXT NOT NULL,
  PRIMARY KEY (uuid, seq));
)sql",
        R"sql(
CREATE TABLE pack_run_references (
  uuid TEXT COLLATE "C" NOT NULL REFERENCES pack_runs (uuid),
  seq INTEGER NOT NULL,
  quantity TEXT NOT NULL,
  value DOUBLE PRECISION NOT NULL,
  unit TEXT NOT NULL,
  source TEXT NOT NULL,
  vendor TEXT NOT NULL,
  model TEXT NOT NULL,
  serial TEXT NOT NULL,
  firmware TEXT NOT NULL,
  read_at TEXT NOT NULL,
  PRIMARY KEY (uuid, seq));
)sql",
    },
    // An index for every filter a reader gives, each in start order as the answers are.
    {
        R"sql(
CREATE INDEX records_by_station ON records (station, started);
CREATE INDEX records_by_operation ON records (operation, started);
CREATE INDEX records_by_outcome ON records (success, started);
CREATE INDEX records_by_status ON records (status, started);
CREATE INDEX records_by_message ON records (message, started);
CREATE INDEX pack_runs_by_station ON pack_runs (station, started);
)sql",
        R"sql(
CREATE INDEX records_by_station ON records (station, started);
CREATE INDEX records_by_operation ON records (operation, started);
CREATE INDEX records_by_outcome ON records (success, started);
CREATE INDEX records_by_status ON records (status, started);
CREATE INDEX records_by_message ON records (message, started);
CREATE INDEX pack_runs_by_station ON pack_runs (station, started);
)sql",
    },
    // The runs of a verdict or a reason, as the failures' links ask for them.
    {
        R"sql(
CREATE INDEX pack_runs_by_verdict ON pack_runs (verdict, started);
CREATE INDEX pack_runs_by_reason ON pack_runs (reason, started);
)sql",
        R"sql(
CREATE INDEX pack_runs_by_verdict ON pack_runs (verdict, started);
CREATE INDEX pack_runs_by_reason ON pack_runs (reason, started);
)sql",
    },
    // The failures of a period: a few of its records and runs, read without the others.
    {
        R"sql(
CREATE INDEX records_failed ON records (started) WHERE NOT success;
CREATE INDEX pack_runs_not_passed ON pack_runs (started) WHERE verdict <> 'pass';
)sql",
        R"sql(
CREATE INDEX records_failed ON records (started) WHERE NOT success;
CREATE INDEX pack_runs_not_passed ON pack_runs (started) WHERE verdict <> 'pass';
)sql",
    },
};

}  // namespace

// A view of the static array, not a copy: it stays valid for the whole run and needs no owner.
// Callers use the index as a version: a store at version 4 needs entries 4, 5 and 6 of the seven
// here, in that order, since later steps alter or index tables that earlier ones create.
std::span<const Migration> migrations() { return kMigrations; }

// Judges a store from the writer's side. An older store passes, because the missing steps can
// still be run on it; a newer one does not, because no step leads back and its tables may differ
// from what this build expects.
std::string newerThanKnown(const std::string& holder, int found) {
  // The size is made signed before it is compared. Against an unsigned size a negative `found`
  // would turn into a huge number and be reported as newer than known.
  const int known = static_cast<int>(migrations().size());
  // Equal counts as known: with seven entries, 0 to 7 give the empty answer and 8 is the first to
  // be refused.
  if (found <= known) return {};
  // For the holder "record file" and a found version of 9 this reads: the record file has schema
  // version 9, newer than this kvvalmo knows (7).
  return "the " + holder + " has schema version " + std::to_string(found) +
         ", newer than this kvvalmo knows (" + std::to_string(known) + ")";
}

// Judges a store from the reader's side, where nothing is migrated, so an older store is refused
// as well as a newer one. The two refusals differ in the way out: a newer store needs a newer
// program, an older one needs a station to open it.
std::string readerMismatch(const std::string& holder, int found) {
  // At or above the known version the writer's check gives the answer: 7 of 7 comes back empty, 8
  // comes back as newer. Both sides so use the same words for a store from a newer build.
  if (found >= static_cast<int>(migrations().size())) return newerThanKnown(holder, found);
  // Reached only below the known version. Version 0 comes this way too, which is how the SQLite
  // store reads a file with no version row.
  return "the " + holder + " has schema version " + std::to_string(found) +
         "; a station running this kvvalmo brings it up to date";
}

// An empty table stands for version 0, so a new store runs every migration. Nothing in the table
// limits it to one row: whoever writes the version has to delete the old row before inserting the
// new. IF NOT EXISTS lets the statement run at each opening.
const char* const kSqliteVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
// The same text as for SQLite, since a lone integer column needs no dialect and no collation. A
// change to the version table has to be made in both constants.
const char* const kPostgresVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";

}  // namespace kv::records::schema
