// The line's summaries and the records behind them, the same from the embedded and the shared
// store: each test runs on both.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs/temp_dir.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

using testing::sampleRecord;

constexpr const char* kSince = "2026-12-23T00:00:00.000Z";
constexpr const char* kUntil = "2026-12-24T00:00:00.000Z";
// Quotes, a semicolon and a comment marker: spliced into SQL text this would end the string
// literal early. It serves both as a stored message and as a filter value, and must come back
// unchanged.
constexpr const char* kHostile = "'; DROP TABLE records; -- \"quoted\"";

// The time is HH:MM:SS on the day under test; with the date and ".000Z" it makes the 24-character
// text that the stores compare and sort as a string.
Record at(const std::string& station, const std::string& pack, const std::string& time,
          const std::string& operation, bool success, int32_t status = 0,
          const std::string& message = "done") {
  Record r = sampleRecord(pack, std::string("2026-12-23T") + time + ".000Z", operation);
  r.station = station;
  r.success = success;
  r.status = status;
  r.message = message;
  return r;
}

// A day on a line of three stations, and records on either side of it.
std::vector<Record> lineDay() {
  std::vector<Record> day = {
      // line-1: PK-1 fails, then passes; PK-2 passes at once; PK-3 passes, then fails last.
      at("line-1", "PK-1", "08:00:00", "chem-update", false, 999, kHostile),
      at("line-1", "PK-1", "08:05:00", "chem-update", true),
      at("line-1", "PK-2", "08:10:00", "cal-volt-temp", true),
      at("line-1", "PK-3", "08:20:00", "cal-volt-temp", true),
      at("line-1", "PK-3", "08:30:00", "cal-cc-offset", false, 7, "Step 2 failed"),
      // line-2: a record without a pack, and one pack that passes.
      at("line-2", "", "09:00:00", "dfi-read", false, 772, "no gauge"),
      at("line-2", "PK-1", "09:10:00", "cal-volt-temp", true),
      // line-3: only a failure.
      at("line-3", "PK-9", "10:00:00", "chem-update", false, 999, kHostile),
  };
  Record before = at("line-1", "PK-1", "00:00:00", "chem-update", false, 1, "yesterday");
  // One millisecond before kSince, so the inclusive lower bound leaves it out. Counted by mistake,
  // it would raise line-1 to 6 operations and 3 failures.
  before.started = "2026-12-22T23:59:59.999Z";
  Record after = at("line-2", "PK-7", "00:00:00", "chem-update", false, 1, "tomorrow");
  // Exactly kUntil, which the period excludes: the upper bound is a strict less-than.
  after.started = kUntil;
  day.push_back(before);
  day.push_back(after);
  return day;
}

// Both ways of opening use the same file, so a reader sees what the writing store has put there.
struct SqliteSide {
  std::unique_ptr<RecordStore> open(std::string& error) {
    return SqliteStore::open(dir.file("records.sqlite"), error);
  }
  std::unique_ptr<RecordStore> openReadOnly(std::string& error) {
    return SqliteStore::openReadOnly(dir.file("records.sqlite"), error);
  }
  fs::TempDir dir;
};

struct PgSide {
  // An ASSERT cannot be used in a constructor, since it returns from the function it stands in. A
  // failed start is reported here, and the test goes on to SetUp.
  PgSide() { EXPECT_EQ(server.start(), ""); }
  std::unique_ptr<RecordStore> open(std::string& error) {
    return PgStore::open(server.uri(), error);
  }
  std::unique_ptr<RecordStore> openReadOnly(std::string& error) {
    return PgStore::openReadOnly(server.uri(), error);
  }
  testing::PgServer server;
};

template <class Side>
class LineQueries : public ::testing::Test {
 protected:
  // Runs before each test on a fixture of its own. A failed ASSERT here keeps the test body from
  // running, so the bodies use the store without checking it.
  void SetUp() override {
    std::string error;
    store = side.open(error);
    ASSERT_TRUE(store) << error;
    for (const Record& r : lineDay()) ASSERT_EQ(store->write(r), "");
  }
  // Declared before the store so that it is destroyed after it: the directory or server outlives
  // the connection that uses it.
  Side side;
  std::unique_ptr<RecordStore> store;
};

using Sides = ::testing::Types<SqliteSide, PgSide>;
TYPED_TEST_SUITE(LineQueries, Sides);

TYPED_TEST(LineQueries, EachStationCountsItsPacksByHowTheyEnded) {
  std::string error;
  // The fixture's base depends on the type parameter, so its members are found only through
  // this->.
  auto stations = this->store->stations(kSince, kUntil, error);
  ASSERT_TRUE(stations) << error;
  // After the name come packs, passed, failed, first pass, operations and failed operations. On
  // line-1, PK-1 and PK-2 end passed and PK-3 ends failed, giving 3, 2, 1; only PK-2 never failed,
  // so first pass is 1. On line-2 the record without a pack adds to the operations and failures
  // but not to the packs, and PK-1 passes the first time there despite its failure on line-1.
  const std::vector<StationSummary> expected = {
      {"line-1", 3, 2, 1, 1, 5, 2, "cal-cc-offset", "2026-12-23T08:30:00.000Z", "PK-3", false},
      {"line-2", 1, 1, 0, 1, 2, 1, "cal-volt-temp", "2026-12-23T09:10:00.000Z", "PK-1", true},
      {"line-3", 1, 0, 1, 0, 1, 1, "chem-update", "2026-12-23T10:00:00.000Z", "PK-9", false},
  };
  EXPECT_EQ(*stations, expected);
  // A period without records is an empty list, not an error. Bare dates work as bounds because
  // times are compared as text.
  auto none = this->store->stations("2027-01-01", "2027-01-02", error);
  ASSERT_TRUE(none) << error;
  EXPECT_TRUE(none->empty());
}

TYPED_TEST(LineQueries, FailuresAreCountedByOperationAndByReason) {
  std::string error;
  auto f = this->store->failures(kSince, kUntil, error);
  ASSERT_TRUE(f) << error;
  // Highest count first, ties by operation name. The two chem-update failures come from line-1 and
  // line-3 and share status and message, so they also merge into one reason with count 2.
  const std::vector<FailureCounts::ByOperation> byOperation = {
      {"chem-update", 2}, {"cal-cc-offset", 1}, {"dfi-read", 1}};
  const std::vector<FailureCounts::ByReason> byReason = {{"chem-update", 999, kHostile, 2},
                                                         {"cal-cc-offset", 7, "Step 2 failed", 1},
                                                         {"dfi-read", 772, "no gauge", 1}};
  EXPECT_EQ(f->byOperation, byOperation);
  EXPECT_EQ(f->byReason, byReason);
}

TYPED_TEST(LineQueries, TheRecordsBehindACountAreExactlyThose) {
  struct Case {
    const char* name;
    // Fields left out of a filter do not restrict the result. An empty message does: no record of
    // the day has one, so that case finds nothing, where treating it as unset would return all
    // eight.
    Filter filter;
    std::vector<std::string> times;  // of the records found, newest first
  } cases[] = {
      {"a reason",
       {.since = kSince,
        .until = kUntil,
        .operation = "chem-update",
        .success = false,
        .status = 999,
        .message = kHostile},
       {"10:00:00", "08:00:00"}},
      {"passed at a station",
       {.since = kSince, .until = kUntil, .station = "line-1", .success = true},
       {"08:20:00", "08:10:00", "08:05:00"}},
      {"an empty message is a message", {.since = kSince, .until = kUntil, .message = ""}, {}},
      {"the newest two", {.since = kSince, .until = kUntil, .limit = 2}, {"10:00:00", "09:10:00"}},
      {"a status", {.since = kSince, .until = kUntil, .status = 772}, {"09:00:00"}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto found = this->store->query(c.filter, error);
    ASSERT_TRUE(found) << c.name << ": " << error;
    std::vector<std::string> times;
    // Skips the 11 characters of "2026-12-23T" and keeps the next 8, such as "10:00:00".
    for (const Record& r : *found) times.push_back(r.started.substr(11, 8));
    EXPECT_EQ(times, c.times) << c.name;
    // The records must come back whole, with the verifies that sampleRecord gave them, not just
    // the columns filtered on.
    for (const Record& r : *found) EXPECT_FALSE(r.verifies.empty()) << c.name << ": details";
  }
}

TYPED_TEST(LineQueries, AReaderReadsAndCannotWrite) {
  std::string error;
  auto reader = this->side.openReadOnly(error);
  ASSERT_TRUE(reader) << error;
  auto stations = reader->stations(kSince, kUntil, error);
  ASSERT_TRUE(stations) << error;
  EXPECT_EQ(stations->size(), 3u);
  // The refusal arrives as a non-empty error text; the count through the writing store then shows
  // that no row slipped in.
  EXPECT_NE(reader->write(at("line-9", "PK-X", "11:00:00", "chem-update", true)), "");
  // An empty filter has no period either, so it finds all 10 records, the two outside the day
  // included.
  auto all = this->store->query({}, error);
  ASSERT_TRUE(all) << error;
  EXPECT_EQ(all->size(), lineDay().size()) << "nothing was written";
}

// Only the embedded store has a file to miss, so this is a plain test outside the typed suite. The
// parent directory is missing too, and must not be created by the attempt to read.
TEST(RecordReader, AMissingFileIsAnErrorAndIsNotMade) {
  fs::TempDir dir;
  std::string error;
  EXPECT_FALSE(SqliteStore::openReadOnly(dir.file("Records/records.sqlite"), error));
  EXPECT_EQ(error, dir.file("Records/records.sqlite") + ": no records have been written there yet");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Records")));
}

}  // namespace
}  // namespace kv::records
