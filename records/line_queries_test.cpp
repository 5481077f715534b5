// The line's summaries and the records behind them, the same from the embedded and the shared
// store: each test runs on both.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs/temp_dir.h"
#include "records/line_yield.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {

void PrintTo(const StationYield& y, std::ostream* os) {
  *os << "{" << y.station << ": packs " << y.packs << ", passed " << y.passed << ", failed "
      << y.failed << ", first pass " << y.firstPass << ", tester faults " << y.testerFaults
      << ", retests " << y.retests << ", rework " << y.rework << "}";
}

namespace {

using testing::sampleRecord;

constexpr const char* kSince = "2026-12-23T00:00:00.000Z";
constexpr const char* kUntil = "2026-12-24T00:00:00.000Z";
constexpr const char* kHostile = "'; DROP TABLE records; -- \"quoted\"";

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
  before.started = "2026-12-22T23:59:59.999Z";
  Record after = at("line-2", "PK-7", "00:00:00", "chem-update", false, 1, "tomorrow");
  after.started = kUntil;
  day.push_back(before);
  day.push_back(after);
  return day;
}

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
  void SetUp() override {
    std::string error;
    store = side.open(error);
    ASSERT_TRUE(store) << error;
    for (const Record& r : lineDay()) ASSERT_EQ(store->write(r), "");
  }
  Side side;
  std::unique_ptr<RecordStore> store;
};

using Sides = ::testing::Types<SqliteSide, PgSide>;
TYPED_TEST_SUITE(LineQueries, Sides);

TYPED_TEST(LineQueries, EachStationCountsItsPacksByHowTheyEnded) {
  std::string error;
  auto stations = this->store->stations(kSince, kUntil, error);
  ASSERT_TRUE(stations) << error;
  const std::vector<StationSummary> expected = {
      {"line-1", 3, 2, 1, 1, 5, 2, "cal-cc-offset", "2026-12-23T08:30:00.000Z", "PK-3", false},
      {"line-2", 1, 1, 0, 1, 2, 1, "cal-volt-temp", "2026-12-23T09:10:00.000Z", "PK-1", true},
      {"line-3", 1, 0, 1, 0, 1, 1, "chem-update", "2026-12-23T10:00:00.000Z", "PK-9", false},
  };
  EXPECT_EQ(*stations, expected);
  auto none = this->store->stations("2027-01-01", "2027-01-02", error);
  ASSERT_TRUE(none) << error;
  EXPECT_TRUE(none->empty());
}

TYPED_TEST(LineQueries, FailuresAreCountedByOperationAndByReason) {
  std::string error;
  auto f = this->store->failures(kSince, kUntil, error);
  ASSERT_TRUE(f) << error;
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
    for (const Record& r : *found) times.push_back(r.started.substr(11, 8));
    EXPECT_EQ(times, c.times) << c.name;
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
  EXPECT_NE(reader->write(at("line-9", "PK-X", "11:00:00", "chem-update", true)), "");
  auto all = this->store->query({}, error);
  ASSERT_TRUE(all) << error;
  EXPECT_EQ(all->size(), lineDay().size()) << "nothing was written";
}

PackRun run(const std::string& station, const std::string& pack, const std::string& when,
            const std::string& verdict, const std::string& rework = "") {
  PackRun r;
  r.uuid = newUuid();
  r.started = when.size() == 8 ? std::string("2026-12-23T") + when + ".000Z" : when;
  r.ended = r.started;
  r.product = "PK-4S2P";
  r.partNumber = "PN-4S2P-01";
  r.productSha256 = std::string(64, 'a');
  r.pack = pack;
  r.station = station;
  r.site = "Lakeside";
  r.line = "L2";
  r.operatorName = "dana";
  r.rework = rework;
  r.verdict = verdict;
  r.reason = verdict == "pass" ? "" : "CC Gain 1.31 is over 1.2";
  return r;
}

// A day of pack runs on three stations, with a run on either side of it.
std::vector<PackRun> runDay() {
  return {
      // Failed yesterday, passes today on its retest: no first pass.
      run("st-1", "PK-Y", "2026-12-22T23:00:00.000Z", "fail"),
      run("st-1", "PK-Y", "07:50:00", "pass"),
      // Passes the first time.
      run("st-1", "PK-A", "08:00:00", "pass"),
      // Fails on st-1, passes on st-2 after rework: not a first pass on st-2.
      run("st-1", "PK-B", "08:10:00", "fail"),
      run("st-2", "PK-B", "08:40:00", "pass", "replaced cell 3"),
      // A tester fault is no failure of the pack: its next run is its first pass.
      run("st-2", "PK-C", "08:20:00", "tester-fault"),
      run("st-2", "PK-C", "08:30:00", "pass"),
      // Two retests.
      run("st-1", "PK-D", "09:00:00", "fail"),
      run("st-1", "PK-D", "09:10:00", "fail"),
      run("st-1", "PK-D", "09:20:00", "pass"),
      // A station whose only run was the tester's fault.
      run("st-3", "PK-E", "10:00:00", "tester-fault"),
      run("st-3", "PK-F", kUntil, "fail"),
  };
}

TYPED_TEST(LineQueries, PackRunsCountFirstPassesOnTheWholeLine) {
  std::string error;
  for (const PackRun& r : runDay()) {
    this->store->addPackRun(r, error);
    ASSERT_EQ(error, "") << r.pack << " " << r.started;
  }
  auto yield = this->store->packRunYield(kSince, kUntil, error);
  ASSERT_TRUE(yield) << error;
  struct Case {
    const char* name;
    StationYield got, expected;
  } cases[] = {
      {"st-1: a retest and a failure that was reworked elsewhere",
       yield->stations.size() > 0 ? yield->stations[0] : StationYield{},
       {.station = "st-1", .packs = 4, .passed = 3, .failed = 1, .firstPass = 1, .retests = 3}},
      {"st-2: the reworked pack is not its first pass, the tester fault apart",
       yield->stations.size() > 1 ? yield->stations[1] : StationYield{},
       {.station = "st-2",
        .packs = 2,
        .passed = 2,
        .failed = 0,
        .firstPass = 1,
        .testerFaults = 1,
        .rework = 1}},
      {"st-3: a tester fault and no pack",
       yield->stations.size() > 2 ? yield->stations[2] : StationYield{},
       {.station = "st-3", .testerFaults = 1}},
      {"the line: each pack once",
       yield->line,
       {.packs = 5,
        .passed = 5,
        .failed = 0,
        .firstPass = 2,
        .testerFaults = 2,
        .retests = 3,
        .rework = 1}},
  };
  EXPECT_EQ(yield->stations.size(), 3u);
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  auto none = this->store->packRunYield("2027-01-01", "2027-01-02", error);
  ASSERT_TRUE(none) << error;
  EXPECT_EQ(*none, LineYield{});
}

TEST(LineTable, AStationWithoutPackRunsKeepsItsOperationsCounts) {
  const auto summary = [](const char* station, int64_t packs, int64_t passed, int64_t firstPass,
                          int64_t ops) {
    StationSummary s;
    s.station = station;
    s.packs = packs;
    s.passed = passed;
    s.failed = packs - passed;
    s.firstPass = firstPass;
    s.operations = ops;
    return s;
  };
  const std::vector<StationSummary> operations = {summary("old", 3, 2, 1, 9),
                                                  summary("st-1", 7, 7, 7, 12)};
  LineYield runs;
  runs.stations = {
      {.station = "new", .testerFaults = 1},
      {.station = "st-1", .packs = 2, .passed = 1, .failed = 1, .firstPass = 1, .retests = 1},
  };
  runs.line = {
      .packs = 2, .passed = 1, .failed = 1, .firstPass = 1, .testerFaults = 1, .retests = 1};
  const auto table = line_yield::lineTable(operations, runs);
  ASSERT_EQ(table.stations.size(), 3u);
  EXPECT_EQ(table.stations[0].counts, StationYield({.station = "new", .testerFaults = 1}));
  EXPECT_EQ(table.stations[0].summary.station, "new");
  EXPECT_EQ(table.stations[1].counts,
            StationYield({.station = "old", .packs = 3, .passed = 2, .failed = 1, .firstPass = 1}));
  EXPECT_EQ(table.stations[2].counts, runs.stations[1]) << "the runs over the operations";
  EXPECT_EQ(table.stations[2].summary.operations, 12);
  EXPECT_EQ(
      table.line,
      StationYield(
          {.packs = 5, .passed = 3, .failed = 2, .firstPass = 2, .testerFaults = 1, .retests = 1}));
  const auto before = line_yield::lineTable(operations, LineYield{});
  EXPECT_EQ(before.line, StationYield({.packs = 10, .passed = 9, .failed = 1, .firstPass = 8}))
      << "no pack runs: the operations' counts, summed";
}

TEST(RecordReader, AMissingFileIsAnErrorAndIsNotMade) {
  fs::TempDir dir;
  std::string error;
  EXPECT_FALSE(SqliteStore::openReadOnly(dir.file("Records/records.sqlite"), error));
  EXPECT_EQ(error, dir.file("Records/records.sqlite") + ": no records have been written there yet");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Records")));
}

}  // namespace
}  // namespace kv::records
