// The line's summaries and the records behind them, the same from the embedded and the shared
// store: each test runs on both.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/fs/temp_dir.h"
#include "records/line_yield.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {

// GoogleTest finds this by argument-dependent lookup in the namespace of StationYield, so it has
// to stay outside the unnamed namespace below; inside it, a failed comparison would not print
// these names.
void PrintTo(const StationYield& y, std::ostream* os) {
  *os << "{" << y.station << ": packs " << y.packs << ", passed " << y.passed << ", failed "
      << y.failed << ", first pass " << y.firstPass << ", tester faults " << y.testerFaults
      << ", retests " << y.retests << ", rework " << y.rework << "}";
}

namespace {

using testing::sampleRecord;

// The period is half open: a time equal to kSince is inside it and one equal to kUntil is outside.
// The timestamps have one fixed width, so comparing them as text gives their order in time.
constexpr const char* kSince = "2026-12-23T00:00:00.000Z";
constexpr const char* kUntil = "2026-12-24T00:00:00.000Z";
// Holds both kinds of quote and a piece of SQL. It has to come back unchanged, group with its
// equals and match as a filter.
constexpr const char* kHostile = "'; DROP TABLE records; -- \"quoted\"";

// The time is HH:MM:SS on the test day. The defaults suit a passing record, so failures give their
// own status and message.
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
  // The time passed here is only a filler, since started is overwritten: this record falls one
  // millisecond before the period, and the next one exactly on its excluded end. Both are
  // failures, so a wrong bound would show up in the failure counts.
  Record before = at("line-1", "PK-1", "00:00:00", "chem-update", false, 1, "yesterday");
  before.started = "2026-12-22T23:59:59.999Z";
  Record after = at("line-2", "PK-7", "00:00:00", "chem-update", false, 1, "tomorrow");
  after.started = kUntil;
  // Appended last although it is the oldest, so the order of writing is not the order of time.
  day.push_back(before);
  day.push_back(after);
  return day;
}

// The directory belongs to the side, so each test has its own file, and openReadOnly reaches the
// same file that open made.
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
  // A constructor cannot use ASSERT, which returns from the function. If the server does not
  // start, this records the failure and SetUp's check of the store ends the test.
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
  // Each test begins with the ten records of lineDay in a store of its own. Tests that add pack
  // runs therefore still see these operations, as the hourly counts do.
  void SetUp() override {
    std::string error;
    store = side.open(error);
    ASSERT_TRUE(store) << error;
    for (const Record& r : lineDay()) ASSERT_EQ(store->write(r), "");
  }
  // Declared before the store so that it is destroyed after it: the store closes while its
  // directory or server still exists.
  Side side;
  std::unique_ptr<RecordStore> store;
};

using Sides = ::testing::Types<SqliteSide, PgSide>;
TYPED_TEST_SUITE(LineQueries, Sides);

TYPED_TEST(LineQueries, EachStationCountsItsPacksByHowTheyEnded) {
  std::string error;
  auto stations = this->store->stations(kSince, kUntil, error);
  ASSERT_TRUE(stations) << error;
  // On line-1, PK-1 and PK-2 end with a pass and PK-3 with a failure: 3 packs, 2 passed, 1 failed.
  // Only PK-2 is a first pass, as PK-1 failed first and PK-3 failed later. All 5 records count as
  // operations, 2 of them failed. On line-2 the record without a pack adds to the operations but
  // not to the packs, and PK-1 is a first pass there despite its failure on line-1, because these
  // counts look at one station at a time.
  const std::vector<StationSummary> expected = {
      {"line-1", 3, 2, 1, 1, 5, 2, "cal-cc-offset", "2026-12-23T08:30:00.000Z", "PK-3", false},
      {"line-2", 1, 1, 0, 1, 2, 1, "cal-volt-temp", "2026-12-23T09:10:00.000Z", "PK-1", true},
      {"line-3", 1, 0, 1, 0, 1, 1, "chem-update", "2026-12-23T10:00:00.000Z", "PK-9", false},
  };
  EXPECT_EQ(*stations, expected);
  // A period without records gives an empty list and not an error, and bounds may be shorter than
  // a full timestamp.
  auto none = this->store->stations("2027-01-01", "2027-01-02", error);
  ASSERT_TRUE(none) << error;
  EXPECT_TRUE(none->empty());
}

TYPED_TEST(LineQueries, FailuresAreCountedByOperationAndByReason) {
  std::string error;
  auto f = this->store->failures(kSince, kUntil, error);
  ASSERT_TRUE(f) << error;
  // The two chem-update failures come from line-1 and line-3, so stations are merged here. The
  // largest count is first, and the two operations with one failure each follow by name.
  const std::vector<FailureCounts::ByOperation> byOperation = {
      {"chem-update", 2}, {"cal-cc-offset", 1}, {"dfi-read", 1}};
  // A reason is the operation, status and message together; the message with quotes groups into
  // one row of 2 only if both stores keep it unchanged.
  const std::vector<FailureCounts::ByReason> byReason = {{"chem-update", 999, kHostile, 2},
                                                         {"cal-cc-offset", 7, "Step 2 failed", 1},
                                                         {"dfi-read", 772, "no gauge", 1}};
  EXPECT_EQ(f->byOperation, byOperation);
  EXPECT_EQ(f->byReason, byReason);
}

TYPED_TEST(LineQueries, TheRecordsBehindACountAreExactlyThose) {
  // Conditions combine, so the reason finds just the failures at 08:00 on line-1 and 10:00 on
  // line-3. An empty message that is given is still a condition, and no record has one, so it
  // finds nothing. The limit is applied after sorting, which is why it keeps the newest two.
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
    // Characters 11 to 18 of the timestamp are its HH:MM:SS.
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
  // The refusal has to come back as an error text, as write has no other result. The count below
  // is then read through the writable store.
  EXPECT_NE(reader->write(at("line-9", "PK-X", "11:00:00", "chem-update", true)), "");
  // An empty filter has no period, so it also finds the two records outside the day: ten in all.
  auto all = this->store->query({}, error);
  ASSERT_TRUE(all) << error;
  EXPECT_EQ(all->size(), lineDay().size()) << "nothing was written";
}

// Takes either an eight-character time on the test day or a full timestamp, told apart by length.
// Every verdict but a pass gets the same reason, tester faults included, which the failure tests
// rely on. Each call draws a new uuid, so runs that are otherwise equal stay separate.
PackRun run(const std::string& station, const std::string& pack, const std::string& when,
            const std::string& verdict, const std::string& rework = "") {
  PackRun r;
  r.uuid = newUuid();
  r.started = when.size() == 8 ? std::string("2026-12-23T") + when + ".000Z" : when;
  r.ended = r.started;
  r.product = "PK-4S2P";
  r.partNumber = "PN-4S2P-01";
  // A SHA-256 digest written in hex has 64 digits.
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
  // Ten of the twelve runs are in the period: PK-Y's first is from the evening before and PK-F's
  // falls on the excluded end. The list is not in order of time (PK-B at 08:40 comes before PK-C
  // at 08:20), so a store has to sort by the start and not by the order of adding.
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

// Unlike the operations' counts, a pack's history is followed across stations and from before the
// period. On st-1 the packs are PK-Y, PK-A, PK-B and PK-D, and only PK-A is a first pass. The 3
// retests are PK-Y at 07:50, after yesterday's failure, and PK-D at 09:10 and 09:20. For the line
// PK-B counts once, by its last run on st-2, so 5 packs passed and none failed although st-1 shows
// a failure. The reworked run counts as rework and not as a retest.
TYPED_TEST(LineQueries, PackRunsCountFirstPassesOnTheWholeLine) {
  std::string error;
  for (const PackRun& r : runDay()) {
    this->store->addPackRun(r, error);
    ASSERT_EQ(error, "") << r.pack << " " << r.started;
  }
  auto yield = this->store->packRunYield(kSince, kUntil, error);
  ASSERT_TRUE(yield) << error;
  // A missing station is replaced by an empty StationYield, so a short list fails the comparison
  // instead of being read past its end.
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

// With equal start times the uuid says which run came first, and so whether there is a first pass
// or a retest. How the pack ended does not depend on it: in both cases the pass decides, even on
// st-a, where the failure has the later uuid.
TYPED_TEST(LineQueries, RunsAtOneMomentAreInTheOrderOfTheirUuids) {
  struct Case {
    const char* name;
    const char* station;
    const char* passUuid;
    const char* failUuid;
    StationYield expected;
  } cases[] = {
      {"the pass first: a first pass, and the failure no retest",
       "st-a",
       "00000000-0000-4000-8000-00000000000a",
       "00000000-0000-4000-8000-00000000000b",
       {.station = "st-a", .packs = 1, .passed = 1, .firstPass = 1}},
      {"the failure first: the pass is its retest",
       "st-b",
       "00000000-0000-4000-8000-00000000000d",
       "00000000-0000-4000-8000-00000000000c",
       {.station = "st-b", .packs = 1, .passed = 1, .retests = 1}},
  };
  std::string error;
  for (const auto& c : cases) {
    PackRun pass = run(c.station, std::string("PK-") + c.station, "13:00:00", "pass");
    PackRun fail = run(c.station, pass.pack, "13:00:00", "fail");
    pass.uuid = c.passUuid;
    fail.uuid = c.failUuid;
    // The pass is added first in both cases, so a store that went by the order of adding would get
    // st-b wrong.
    for (const PackRun& r : {pass, fail}) {
      this->store->addPackRun(r, error);
      ASSERT_EQ(error, "") << c.name;
    }
  }
  auto yield = this->store->packRunYield(kSince, kUntil, error);
  ASSERT_TRUE(yield) << error;
  // Has to stop the test, since the loop below indexes the stations by case. They come sorted by
  // name, the order in which the cases are written.
  ASSERT_EQ(yield->stations.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(yield->stations[i], cases[i].expected) << cases[i].name;
}

using Behind = PackRunFilter::Behind;

// Pairs a filter kind with the counter it must explain, so that one loop can compare the length of
// each list with its number.
struct BehindKind {
  Behind kind;
  const char* name;
  int64_t StationYield::*count;
};
// A new count needs a row here, or its list is not compared with its number.
constexpr BehindKind kBehindKinds[] = {
    {Behind::Packs, "packs", &StationYield::packs},
    {Behind::Passed, "passed", &StationYield::passed},
    {Behind::Failed, "failed", &StationYield::failed},
    {Behind::FirstPass, "first pass", &StationYield::firstPass},
    {Behind::TesterFaults, "tester faults", &StationYield::testerFaults},
    {Behind::Retests, "retests", &StationYield::retests},
    {Behind::Rework, "rework", &StationYield::rework},
};

// A line's runs that the counts must each get right: several products, packs at several
// stations, retests and rework, tester faults, runs at the same moment, and runs on either
// side of the period. The generator is a fixed sequence, so a failure repeats.
std::vector<PackRun> mixedRuns() {
  // Starts from the hand-made day and its runs at the edges of the period, then adds ties and
  // generated runs.
  std::vector<PackRun> out = runDay();
  // At one moment at one station a pack passed and failed: the pass decides, once.
  out.push_back(run("st-2", "PK-T", "11:00:00", "fail"));
  // PK-T should add one pack and one pass to st-2 and no failed pack.
  out.push_back(run("st-2", "PK-T", "11:00:00", "pass"));
  // The same moment and verdict twice still decides the pack once.
  out.push_back(run("st-3", "PK-U", "11:30:00", "fail"));
  // Only the uuid tells these two runs apart, so a list with one run per pack has to choose one of
  // them and not return both.
  out.push_back(run("st-3", "PK-U", "11:30:00", "fail"));
  // A rework that is itself a tester fault counts as neither rework nor retest.
  out.push_back(run("st-1", "PK-V", "12:00:00", "fail"));
  // The tester fault does not replace the failure at 12:00 as the run that decides PK-V, so the
  // pack stays failed.
  out.push_back(run("st-1", "PK-V", "12:10:00", "tester-fault", "new fuse"));
  uint32_t seed = 29;
  // Gives a number from 0 to n - 1. Unsigned arithmetic wraps by definition, and the upper 16 bits
  // are used because the low bits of such a generator repeat after a short cycle.
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Repeated entries set the weights: of six draws, three pass, two fail and one is a tester
  // fault.
  const char* const verdicts[] = {"pass", "pass", "pass", "fail", "fail", "tester-fault"};
  const char* const products[] = {"PK-4S2P", "PK-3S1P"};
  const char* const stations[] = {"st-1", "st-2", "st-3", "st-4"};
  for (int pack = 0; pack < 40; ++pack) {
    const std::string serial = "PK-G" + std::to_string(pack);
    // From the evening before to the morning after, at whole quarter hours so that runs meet.
    int quarter = static_cast<int>(next(4 * 30));
    // One to five runs a pack. The step between them is 0 to 7 quarter hours, and a step of 0 puts
    // two runs of a pack at the same moment.
    const int runs = 1 + static_cast<int>(next(5));
    for (int i = 0; i < runs; ++i, quarter += static_cast<int>(next(8))) {
      char when[48];
      // Quarter 0 is 18:00 on the 22nd, hence the 72 added. For quarter 30 the sum is 102: one
      // whole day of 96 makes it the 23rd, and the remaining 6 quarters are 01:30. The latest
      // possible run, quarter 147, is at 06:45 on the 24th, so the runs reach past both ends of
      // the period.
      std::snprintf(when, sizeof when, "2026-12-%02dT%02d:%02d:00.000Z", 22 + (quarter + 72) / 96,
                    (quarter + 72) % 96 / 4, (quarter + 72) % 4 * 15);
      PackRun r =
          run(stations[next(4)], serial, when, verdicts[next(6)], next(5) == 0 ? "cell" : "");
      // Drawn for each run, so one serial can occur under both products and then counts as two
      // packs.
      r.product = products[next(2)];
      r.reason = r.verdict == "pass" ? "" : std::string("reason ") + std::to_string(next(3));
      out.push_back(r);
    }
  }
  return out;
}

// Checks the counts against the lists instead of against fixed numbers: for each station and for
// the line, the list behind a count must be as long as the count, stay inside the period and name
// no run twice.
TYPED_TEST(LineQueries, EachCountListsExactlyTheRunsItCounts) {
  std::string error;
  for (const PackRun& r : mixedRuns()) {
    this->store->addPackRun(r, error);
    ASSERT_EQ(error, "") << r.pack << " " << r.started;
  }
  auto yield = this->store->packRunYield(kSince, kUntil, error);
  ASSERT_TRUE(yield) << error;
  std::vector<StationYield> places = yield->stations;
  // The line's entry has an empty station, which as a filter means every station, so the same loop
  // serves it.
  places.push_back(yield->line);
  // Four stations and the line; fewer would mean that the generated runs missed a station.
  ASSERT_GE(places.size(), 5u);
  for (const StationYield& place : places) {
    for (const BehindKind& k : kBehindKinds) {
      const std::string what =
          std::string(k.name) + " at " + (place.station.empty() ? "the line" : place.station);
      const auto runs = this->store->packRuns(
          {.station = place.station, .since = kSince, .until = kUntil, .behind = k.kind}, error);
      ASSERT_TRUE(runs) << what << ": " << error;
      EXPECT_EQ(int64_t(runs->size()), place.*k.count) << what;
      std::set<std::string> uuids, packs;
      for (const PackRun& r : *runs) {
        uuids.insert(r.uuid);
        // The product is part of the key because a serial alone does not identify a pack here.
        packs.insert(r.pack + "/" + r.product);
        EXPECT_TRUE(r.started >= kSince && r.started < kUntil) << what << ": " << r.started;
        if (!place.station.empty()) {
          EXPECT_EQ(r.station, place.station) << what;
        }
      }
      EXPECT_EQ(uuids.size(), runs->size()) << what << ": each run once";
      // These four count packs, so each pack appears through a single run. The other three count
      // runs and may list a pack repeatedly, as with PK-D's two retests.
      const bool onePerPack = k.kind == Behind::Packs || k.kind == Behind::Passed ||
                              k.kind == Behind::Failed || k.kind == Behind::FirstPass;
      if (onePerPack) {
        EXPECT_EQ(packs.size(), runs->size()) << what << ": one run per pack";
      }
    }
  }
  // Every run's verdict is its count's.
  const std::pair<Behind, std::set<std::string>> verdicts[] = {
      {Behind::Passed, {"pass"}},          {Behind::Failed, {"fail"}},
      {Behind::FirstPass, {"pass"}},       {Behind::TesterFaults, {"tester-fault"}},
      {Behind::Retests, {"pass", "fail"}}, {Behind::Rework, {"pass", "fail"}},
  };
  // Packs has no entry in the table because its deciding run may be a pass or a failure. Retests
  // and rework allow both verdicts but no tester fault.
  for (const auto& [kind, allowed] : verdicts) {
    const auto runs =
        this->store->packRuns({.since = kSince, .until = kUntil, .behind = kind}, error);
    ASSERT_TRUE(runs) << error;
    for (const PackRun& r : *runs) EXPECT_TRUE(allowed.contains(r.verdict)) << r.verdict;
  }
}

TYPED_TEST(LineQueries, TheRunsBehindACountNarrowByTheOtherFilters) {
  std::string error;
  for (const PackRun& r : mixedRuns()) {
    this->store->addPackRun(r, error);
    ASSERT_EQ(error, "") << r.pack << " " << r.started;
  }
  // Writes each run as its pack and HH:MM. EXPECT is used because ASSERT cannot return from a
  // function with a result, so the runs are checked again before they are read.
  const auto times = [&](const PackRunFilter& f) {
    std::vector<std::string> out;
    const auto runs = this->store->packRuns(f, error);
    EXPECT_TRUE(runs) << error;
    if (runs)
      for (const PackRun& r : *runs) out.push_back(r.pack + " " + r.started.substr(11, 5));
    return out;
  };
  using V = std::vector<std::string>;
  // An empty reason alone is no condition, so all three PK-D runs come back; with reasonGiven it
  // selects runs whose reason is empty, which is only the pass at 09:20. PK-Y at 07:50 is a retest
  // because of a failure before the period, yet that failure is not listed itself. Without an end,
  // PK-F's run at midnight is found, although the day's own counts leave it out.
  struct Case {
    const char* name;
    PackRunFilter filter;
    V runs;  // newest first
  } cases[] = {
      {"retests of one pack",
       {.pack = "PK-D", .since = kSince, .until = kUntil, .behind = Behind::Retests},
       V{"PK-D 09:20", "PK-D 09:10"}},
      {"the deciding run of a pack at the same moment is its pass",
       {.pack = "PK-T", .since = kSince, .until = kUntil, .behind = Behind::Packs},
       V{"PK-T 11:00"}},
      {"failed at a station with a reason",
       {.pack = "PK-V",
        .station = "st-1",
        .since = kSince,
        .until = kUntil,
        .behind = Behind::Failed,
        .reason = "CC Gain 1.31 is over 1.2"},
       V{"PK-V 12:00"}},
      {"a reason another run has",
       {.pack = "PK-V",
        .since = kSince,
        .until = kUntil,
        .behind = Behind::Failed,
        .reason = "other"},
       V{}},
      {"a verdict alone", {.pack = "PK-C", .verdict = "tester-fault"}, V{"PK-C 08:20"}},
      {"no reason, as given", {.pack = "PK-D", .reason = "", .reasonGiven = true}, V{"PK-D 09:20"}},
      {"no reason given",
       {.pack = "PK-D", .reason = ""},
       V{"PK-D 09:20", "PK-D 09:10", "PK-D 09:00"}},
      {"a verdict and a reason over all time",
       {.pack = "PK-Y", .verdict = "fail", .reason = "CC Gain 1.31 is over 1.2"},
       V{"PK-Y 23:00"}},
      {"a count without an end",
       {.pack = "PK-F", .since = kSince, .behind = Behind::Failed},
       V{"PK-F 00:00"}},
      {"a count's runs in the period only",
       {.pack = "PK-Y", .since = kSince, .until = kUntil, .behind = Behind::Retests},
       V{"PK-Y 07:50"}},
      {"a product",
       {.pack = "PK-B",
        .product = "PK-3S1P",
        .since = kSince,
        .until = kUntil,
        .behind = Behind::Packs},
       V{}},
      {"the newest one",
       {.pack = "PK-D", .since = kSince, .until = kUntil, .limit = 1, .behind = Behind::Retests},
       V{"PK-D 09:20"}},
  };
  for (const auto& c : cases) EXPECT_EQ(times(c.filter), c.runs) << c.name;
}

TYPED_TEST(LineQueries, HoursCountTheirRunsAndOperationsPerStation) {
  std::string error;
  // Taken by value because the attempt is set before the run is stored.
  for (PackRun r : runDay()) {
    // Attempts as the station numbers them: a pack's runs of the product on the line so far.
    static const std::map<std::string, int32_t> later = {{"PK-Y 07:50", 2},
                                                         {"PK-B 08:40", 2},
                                                         {"PK-C 08:30", 2},
                                                         {"PK-D 09:10", 2},
                                                         {"PK-D 09:20", 3}};
    // Runs not in the table keep the attempt they were created with and are expected to count as
    // first runs.
    if (auto it = later.find(r.pack + " " + r.started.substr(11, 5)); it != later.end())
      r.attempt = it->second;
    this->store->addPackRun(r, error);
    ASSERT_EQ(error, "");
  }
  // The hour is kept as the timestamp's first 13 characters, such as 2026-12-23T08. The last two
  // numbers come from the operations and the six before them from pack runs.
  const auto hour = [](const char* station, const char* at, int64_t runs, int64_t passed,
                       int64_t failed, int64_t faults, int64_t firstRuns, int64_t firstPass,
                       int64_t ops, int64_t failedOps) {
    return HourCounts{station,   std::string("2026-12-23T") + at,
                      runs,      passed,
                      failed,    faults,
                      firstRuns, firstPass,
                      ops,       failedOps};
  };
  using V = std::vector<HourCounts>;
  // First runs go by the attempt number here. At st-2 in hour 08 only PK-C's tester fault is a
  // first run, so its pass at 08:30 is no first pass, although packRunYield counts it as one. The
  // period from 08:30 to 08:40 keeps the hour's label but takes only the runs inside it, so PK-B
  // at 08:40 is left out. Hours with nothing in them have no row.
  struct Case {
    const char* name;
    std::string since, until;
    V hours;
  } cases[] = {
      {"the day", kSince, kUntil,
       V{hour("line-1", "08", 0, 0, 0, 0, 0, 0, 5, 2), hour("line-2", "09", 0, 0, 0, 0, 0, 0, 2, 1),
         hour("line-3", "10", 0, 0, 0, 0, 0, 0, 1, 1), hour("st-1", "07", 1, 1, 0, 0, 0, 0, 0, 0),
         hour("st-1", "08", 2, 1, 1, 0, 2, 1, 0, 0), hour("st-1", "09", 3, 1, 2, 0, 1, 0, 0, 0),
         hour("st-2", "08", 3, 2, 0, 1, 1, 0, 0, 0), hour("st-3", "10", 1, 0, 0, 1, 1, 0, 0, 0)}},
      {"one hour", "2026-12-23T08:00:00.000Z", "2026-12-23T09:00:00.000Z",
       V{hour("line-1", "08", 0, 0, 0, 0, 0, 0, 5, 2), hour("st-1", "08", 2, 1, 1, 0, 2, 1, 0, 0),
         hour("st-2", "08", 3, 2, 0, 1, 1, 0, 0, 0)}},
      {"half an hour", "2026-12-23T08:30:00.000Z", "2026-12-23T08:40:00.000Z",
       V{hour("line-1", "08", 0, 0, 0, 0, 0, 0, 1, 1), hour("st-2", "08", 1, 1, 0, 0, 0, 0, 0, 0)}},
      {"nothing", "2027-01-01", "2027-01-02", V{}},
  };
  for (const auto& c : cases) {
    const auto hours = this->store->hourly(c.since, c.until, error);
    ASSERT_TRUE(hours) << c.name << ": " << error;
    EXPECT_EQ(*hours, c.hours) << c.name;
  }
}

TYPED_TEST(LineQueries, FailuresAreCountedPerStationAndHourWithTheRunsThatDidNotPass) {
  std::string error;
  // Repeats the reason of line-1's failure at 08:00 in another hour, so it has to add to the same
  // row by station but open a new row by hour.
  ASSERT_EQ(
      this->store->write(at("line-1", "PK-4", "11:00:00", "chem-update", false, 999, kHostile)),
      "");
  for (PackRun r : runDay()) {
    // Also gives a reason to PK-B's passing run on st-2, which must not appear among the run
    // failures.
    if (r.pack == "PK-B") r.reason = "no gauge answer";
    this->store->addPackRun(r, error);
    ASSERT_EQ(error, "");
  }
  auto f = this->store->failures(kSince, kUntil, error);
  ASSERT_TRUE(f) << error;
  // Rows go by station and, within a station, by the larger count first. The same reason on line-1
  // and line-3 stays in two rows here, unlike in byReason.
  const std::vector<FailureCounts::ByStation> byStation = {
      {"line-1", "chem-update", 999, kHostile, 2},
      {"line-1", "cal-cc-offset", 7, "Step 2 failed", 1},
      {"line-2", "dfi-read", 772, "no gauge", 1},
      {"line-3", "chem-update", 999, kHostile, 1},
  };
  // The first number counts failed operations, the second the runs that did not pass and the third
  // the tester faults among those. So st-2's single run in hour 08 appears as 1 and 1, and st-1's
  // two PK-D failures in hour 09 as 2 and 0.
  const std::vector<FailureCounts::ByHour> byHour = {
      {"line-1", "2026-12-23T08", 2, 0},  {"line-1", "2026-12-23T11", 1, 0},
      {"line-2", "2026-12-23T09", 1, 0},  {"line-3", "2026-12-23T10", 1, 0},
      {"st-1", "2026-12-23T08", 0, 1, 0}, {"st-1", "2026-12-23T09", 0, 2, 0},
      {"st-2", "2026-12-23T08", 0, 1, 1}, {"st-3", "2026-12-23T10", 0, 1, 1},
  };
  // PK-D's two failures share a row, and PK-B's new reason gives it one of its own. PK-Y's failure
  // is missing because it lies before the period.
  const std::vector<FailureCounts::RunFailure> runFailures = {
      {"st-1", "fail", "CC Gain 1.31 is over 1.2", 2},
      {"st-1", "fail", "no gauge answer", 1},
      {"st-2", "tester-fault", "CC Gain 1.31 is over 1.2", 1},
      {"st-3", "tester-fault", "CC Gain 1.31 is over 1.2", 1},
  };
  EXPECT_EQ(f->byStation, byStation);
  EXPECT_EQ(f->byHour, byHour);
  EXPECT_EQ(f->runFailures, runFailures);
  auto none = this->store->failures("2027-01-01", "2027-01-02", error);
  ASSERT_TRUE(none) << error;
  EXPECT_TRUE(none->byStation.empty() && none->byHour.empty() && none->runFailures.empty());
}

// A station's pack counts come from its pack runs if it has any and otherwise from its operations;
// the two are never added together for one station.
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
  // The stations cover the three cases: old has only operations, new has only pack runs and st-1
  // has both, with numbers different enough to show which source was used.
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
  // A station known only from its pack runs still gets its name in the summary.
  EXPECT_EQ(table.stations[0].summary.station, "new");
  EXPECT_EQ(table.stations[1].counts,
            StationYield({.station = "old", .packs = 3, .passed = 2, .failed = 1, .firstPass = 1}));
  EXPECT_EQ(table.stations[2].counts, runs.stations[1]) << "the runs over the operations";
  EXPECT_EQ(table.stations[2].summary.operations, 12);
  // The runs' line total plus the stations that have only operations: 2 + 3 packs, 1 + 2 passed, 1
  // + 1 failed and 1 + 1 first passes. The 7 packs in st-1's operations are left out, because its
  // runs already stand for it.
  EXPECT_EQ(
      table.line,
      StationYield(
          {.packs = 5, .passed = 3, .failed = 2, .firstPass = 2, .testerFaults = 1, .retests = 1}));
  // Now st-1 falls back to its operations too, so the packs are 3 + 7 and the first passes 1 + 7.
  const auto before = line_yield::lineTable(operations, LineYield{});
  EXPECT_EQ(before.line, StationYield({.packs = 10, .passed = 9, .failed = 1, .firstPass = 8}))
      << "no pack runs: the operations' counts, summed";
}

// Neither the file nor its directory exists beforehand. Opening for reading must report that with
// the path and leave the disk as it was, so the directory is checked as well.
TEST(RecordReader, AMissingFileIsAnErrorAndIsNotMade) {
  fs::TempDir dir;
  std::string error;
  EXPECT_FALSE(SqliteStore::openReadOnly(dir.file("Records/records.sqlite"), error));
  EXPECT_EQ(error, dir.file("Records/records.sqlite") + ": no records have been written there yet");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Records")));
}

}  // namespace
}  // namespace kv::records
