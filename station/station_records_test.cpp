// The station's records of its operations: when each started and ended, how long the gauge
// took, and where each record went, also when the store cannot take it.
#include "station/station_records.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/clock/clock.h"
#include "platform/fs/temp_dir.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"

namespace kv::app {
namespace {

constexpr int64_t kGaugeWaitMs = 20000;  // a CCA-length wait on the gauge's clock
constexpr int64_t kWallAt = 1'798'000'000'000;

struct Step {
  std::string operation;
  int64_t gaugeMs;  // the operation's time on the session's clock
  int64_t wallMs;   // and on the wall
};

// On the virtual clock the gauge's time runs far ahead of the wall's: the record's times are
// the wall's, the gauge's its own, and one operation starts when the one before it ended.
TEST(StationRecords, StartAndEndAreWallTimesAndOperationsNeverOverlap) {
  VirtualClock clock;
  int64_t wall = kWallAt;
  StationRecords records(clock, nullptr, nullptr);
  records.setWallClock([&wall] { return wall; });
  const Step runs[] = {
      {"cal-cc-offset", kGaugeWaitMs, 40},
      {"cal-board-offset", kGaugeWaitMs, 0},
      {"cal-volt-temp", 0, 0},
      {"chem-update", 105000, 250},
  };
  for (const Step& run : runs) {
    records.begin(run.operation);
    clock.sleepMs(run.gaugeMs);
    wall += run.wallMs;
    records.end(true, 0, "done");
  }
  ASSERT_EQ(records.made().size(), std::size(runs));
  const std::string expected[][2] = {
      {"2026-12-23T04:26:40.000Z", "2026-12-23T04:26:40.040Z"},
      {"2026-12-23T04:26:40.040Z", "2026-12-23T04:26:40.040Z"},
      {"2026-12-23T04:26:40.041Z", "2026-12-23T04:26:40.041Z"},
      {"2026-12-23T04:26:40.042Z", "2026-12-23T04:26:40.290Z"},
  };
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].operation);
    const records::Record& r = records.made()[i].record;
    EXPECT_EQ(r.started, expected[i][0]);
    EXPECT_EQ(r.ended, expected[i][1]);
    EXPECT_EQ(r.gaugeMs, runs[i].gaugeMs);
    EXPECT_EQ(r.durationMs, i == 0 ? 40 : i == 3 ? 248 : 0) << "the wall's time between them";
  }
}

TEST(StationRecords, OnTheRealWallNoRecordEndsInTheFuture) {
  VirtualClock clock;
  StationRecords records(clock, nullptr, nullptr);
  records.begin("chem-update");
  clock.sleepMs(105000);
  records.end(true, 0, "Chemistry update is completed");
  const std::string now = utcTimestamp();
  ASSERT_EQ(records.made().size(), 1u);
  EXPECT_LE(records.made()[0].record.ended, now);
  EXPECT_EQ(records.made()[0].record.gaugeMs, 105000);
}

// A record that cannot be kept anywhere is said at once, each time, and the store is opened
// again for the next one.
TEST(StationRecords, ARecordThatCouldNotBeKeptIsToldAtOnce) {
  VirtualClock clock;
  fs::TempDir dir;
  std::ofstream(dir.file("Records")) << "a file where the folder should be";
  int opened = 0;
  StationRecords records(clock, nullptr, [&](std::string& error) {
    ++opened;
    return openStationStore(dir.path(), error);
  });
  std::vector<std::string> told;
  records.setLostHandler([&](const StationRecords::Made& m) {
    told.push_back(m.record.operation + ": " + m.storeError);
  });
  for (const char* op : {"cal-cc-offset", "cal-volt-temp"}) {
    records.begin(op);
    records.end(true, 0, "done");
  }
  EXPECT_EQ(opened, 2) << "tried again for the second record";
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("cal-cc-offset: cannot make the folder " + dir.file("Records")),
            std::string::npos)
      << told[0];
  EXPECT_TRUE(records.made()[1].lost());

  std::filesystem::remove(dir.file("Records"));
  records.begin("chem-update");
  records.end(true, 0, "done");
  EXPECT_EQ(told.size(), 2u) << "a stored record is not told";
  EXPECT_FALSE(records.made()[2].lost());
  EXPECT_FALSE(records.made()[2].placement.kept);
}

// A line's station whose Records folder cannot be used still sends every record to the server;
// with the server away too, the record is lost and told.
TEST(StationRecords, WithoutItsOutboxALineStationWritesStraightToTheServer) {
  records::testing::PgServer server;
  ASSERT_EQ(server.start(), "");
  VirtualClock clock;
  fs::TempDir dir;
  std::ofstream(dir.file("kvValmo.ini")) << "[Records]\nDatabase=" << server.uri() << "\n";
  std::ofstream(dir.file("Records")) << "a file where the folder should be";
  StationRecords records(clock, nullptr,
                         [&](std::string& error) { return openStationStore(dir.path(), error); });
  int told = 0;
  records.setLostHandler([&](const StationRecords::Made&) { ++told; });
  records.begin("chem-update");
  records.end(true, 0, "done");
  ASSERT_EQ(records.made().size(), 1u);
  EXPECT_EQ(records.made()[0].storeError, "");
  EXPECT_FALSE(records.made()[0].placement.kept);
  EXPECT_EQ(told, 0);

  ASSERT_EQ(server.stop(), "");
  records.begin("chem-update");
  records.end(true, 0, "done");
  EXPECT_TRUE(records.made()[1].lost());
  EXPECT_EQ(told, 1);
}

// A pack run names the station, its site and line and the host as the station knows them, and
// what the procedure set stays as it set it.
TEST(StationRecords, APackRunGetsWhatTheStationKnowsWhereItLeavesAGap) {
  VirtualClock clock;
  fs::TempDir dir;
  const StationFacts facts{.station = "line-1",
                           .site = "works-1",
                           .line = "A",
                           .backend = "simulator",
                           .deviceType = "0550",
                           .firmware = "0110",
                           .targetKey = "550_1_10",
                           .hostVersion = "1.0.3"};
  StationRecords records(
      clock, [&] { return facts; },
      [&](std::string& error) { return openStationStore(dir.path(), error); });
  records.setWallClock([] { return kWallAt; });
  records.setPack("PK-7");
  records.setOperator("ana");
  records::PackRun gaps;
  gaps.product = "PK-4S2P";
  gaps.verdict = "pass";
  records::PackRun set = gaps;
  set.uuid = "0b7e4c1a-2d3f-4a5b-9c6d-7e8f9a0b1c2d";
  set.started = "2026-12-23T04:20:00.000Z";
  set.ended = "2026-12-23T04:21:00.000Z";
  set.pack = "PK-8";
  set.operatorName = "bo";
  set.station = "bench";
  set.site = "lab";
  set.line = "B";
  set.hostVersion = "0.9";
  std::string error;
  for (const records::PackRun& r : {gaps, set}) {
    records.addPackRun(r, error);
    EXPECT_EQ(error, "");
  }
  ASSERT_EQ(records.madeRuns().size(), 2u);
  const records::PackRun& filled = records.madeRuns()[0].run;
  EXPECT_EQ(filled.uuid.size(), 36u);
  EXPECT_EQ(filled.started, "2026-12-23T04:26:40.000Z");
  EXPECT_EQ(filled.ended, filled.started);
  EXPECT_EQ(std::vector<std::string>({filled.pack, filled.operatorName, filled.station, filled.site,
                                      filled.line, filled.hostVersion}),
            std::vector<std::string>({"PK-7", "ana", "line-1", "works-1", "A", "1.0.3"}));
  EXPECT_EQ(records.madeRuns()[1].run, set);
  const auto stored = records.packRuns({}, error);
  ASSERT_TRUE(stored) << error;
  EXPECT_EQ(*stored, (std::vector<records::PackRun>{filled, set}));
  EXPECT_TRUE(records.made().empty()) << "a pack run is no operation";
}

// A pack run that cannot be kept anywhere is told at once, like an operation's record.
TEST(StationRecords, APackRunThatCouldNotBeKeptIsToldAtOnce) {
  VirtualClock clock;
  fs::TempDir dir;
  std::ofstream(dir.file("Records")) << "a file where the folder should be";
  StationRecords records(clock, nullptr,
                         [&](std::string& error) { return openStationStore(dir.path(), error); });
  std::vector<std::string> told;
  records.setRunLostHandler([&](const StationRecords::MadeRun& m) {
    told.push_back(m.run.product + ": " + m.storeError);
  });
  records::PackRun run;
  run.product = "PK-4S2P";
  std::string error;
  records.addPackRun(run, error);
  EXPECT_NE(error.find("cannot make the folder " + dir.file("Records")), std::string::npos)
      << error;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "PK-4S2P: " + error);
  ASSERT_EQ(records.madeRuns().size(), 1u);
  EXPECT_TRUE(records.madeRuns()[0].lost());
  EXPECT_FALSE(records.packRuns({}, error));
}

}  // namespace
}  // namespace kv::app
