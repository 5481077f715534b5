// Every operation on the simulated gauge leaves one record in the host folder's store, with the
// right outcome, when it succeeds and when a fault makes it fail; the pack and the operator
// are the script's, kept between operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "automation/script_runner.h"
#include "platform/fs/temp_dir.h"
#include "platform/testing/child_process.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

class Recording : public ::testing::Test {
 protected:
  // The plugins are copied from the build's staging folder into the sample's, where the scripts'
  // plugin lines load them. The runner is a member and already exists by now, so it is built on a
  // folder that is still empty.
  void SetUp() override {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    for (const char* lib : {"libxCfgReader.so", "libkv52r280Cal.so", "libkvChem_Tarn.so"})
      stdfs::copy_file(std::string(KV_STAGE_PLUGINS) + "/" + lib,
                       dir.file(std::string("Plugins/") + lib));
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the checks after it
  // still run; the message names the line that stopped.
  void run(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      std::string why;
      ASSERT_TRUE(runner.runLine(line, why)) << line << ": " << why;
    }
  }
  // Reads the file through a store of its own while the runner is still alive. The query gives the
  // newest first, so the list is turned round and r[0] is the first operation of the test.
  std::vector<records::Record> stored() {
    std::string error;
    auto store = records::SqliteStore::open(dir.file("Records/records.sqlite"), error);
    EXPECT_TRUE(store) << error;
    if (!store) return {};
    auto all = store->query({}, error);
    EXPECT_TRUE(all) << error;
    return all ? std::vector<records::Record>(all->rbegin(), all->rend())
               : std::vector<records::Record>{};
  }
  // The text "(none)" tells a value that was not recorded from one recorded as empty.
  static std::string valueOf(const std::vector<records::ValueChange>& values,
                             const std::string& name, bool after) {
    for (const auto& v : values)
      if (v.name == name) return after ? v.after : v.before;
    return "(none)";
  }

  fs::TempDir dir;
  VirtualClock clock;
  std::ostringstream out;
  // Declared last because it is built from the three members above, and so it is also destroyed
  // before them.
  ScriptRunner runner{dir.path(), clock, out};
};

// Brings the script to the point where a chemistry is picked in the grid; each later click on
// cmdChemistry(2) is then one update and one record.
const std::vector<std::string> kChemistryList = {"device sim devtype=0550 fw=0110", "plugin chem",
                                                 "show", "click cmdChemistry(1)",
                                                 "gridclick grdChemistry 4 3"};

TEST_F(Recording, ChemistryUpdatesWhetherTheyPassOrFail) {
  run({"pack PK-0042", "operator ana"});
  run(kChemistryList);
  // Three updates: a plain one, one on a sealed gauge and one whose verify fails. The sealed fault
  // is lifted before the last, so that its failure comes from the verify alone. The operator is
  // not named again, yet every record must carry it.
  run({"click cmdChemistry(2)", "sim fault sealed 1", "click cmdChemistry(2)", "sim fault sealed 0",
       "pack PK-0043", "sim fault fail-verify 1", "click cmdChemistry(2)"});
  const auto r = stored();
  ASSERT_EQ(r.size(), 3u);
  struct {
    const char* pack;
    bool success;
    int32_t status;
    const char* message;
  } expected[] = {
      {"PK-0042", true, 0, "Chemistry update is completed"},
      {"PK-0042", false, 999,
       "The gauge is sealed: it does not accept data flash writes. Unseal it, then update again. "
       "Nothing was written."},
      {"PK-0043", false, 999,
       "Fuel Gauge Checksum Verify Command Returned Failure.  Chemistry Data is Corrupted!"},
  };
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].operation, "chem-update") << i;
    EXPECT_EQ(r[i].pack, expected[i].pack) << i;
    EXPECT_EQ(r[i].operatorName, "ana") << i;
    EXPECT_EQ(r[i].success, expected[i].success) << i;
    EXPECT_EQ(r[i].status, expected[i].status) << i;
    EXPECT_EQ(r[i].message, expected[i].message) << i;
    // Made from devtype=0550 and fw=0110: the leading zero goes, and the firmware splits into 1
    // and 10.
    EXPECT_EQ(r[i].targetKey, "550_1_10") << i;
    EXPECT_EQ(r[i].backend, "simulator") << i;
    EXPECT_GT(r[i].transfers, 0) << i;
  }
  EXPECT_EQ(valueOf(r[0].values, "Chem ID", false), "0100") << "the sample gauge's own";
  EXPECT_EQ(valueOf(r[0].values, "Chem ID", true), "0315");
  ASSERT_EQ(r[0].verifies.size(), 2u);
  EXPECT_TRUE(r[0].verifies[1].passed) << r[0].verifies[1].name;
  ASSERT_FALSE(r[2].verifies.empty());
  // The check that failed is the last one in the record.
  EXPECT_EQ(r[2].verifies.back().name, "chemistry checksum");
  EXPECT_FALSE(r[2].verifies.back().passed);
  std::string id;
  for (const auto& in : r[0].inputs)
    if (in.name == "chem_id") id = in.value;
  EXPECT_EQ(id, "0315");
  for (const auto& in : r[0].inputs) EXPECT_EQ(in.value.find("3672"), std::string::npos) << in.name;

  std::string why;
  // Drops what the earlier lines printed, so the comparison covers just the RECORD line.
  out.str("");
  ASSERT_TRUE(runner.runLine("records last", why)) << why;
  EXPECT_EQ(out.str(),
            "RECORD op=chem-update outcome=failure pack=PK-0043 device=550_1_10 chem=0315 "
            "status=999\n");
}

TEST_F(Recording, CalibrationStepsKeepTheConstantsBeforeAndAfter) {
  // The gauge starts with known errors, so the corrected constants can be worked out. The second
  // click types 1200 for a pack that is really at 4000, which must be refused and still leave a
  // record.
  run({"pack PK-7", "device sim style=6", "sim truth voltage=4000 temp=25 current=0",
       "sim error voltage_gain=0.9975 temp_offset=-1.6 cc_offset=-3.5", "plugin cal", "show",
       "check chkVoltageCal 1", "check chkTemp(0) 1", "type txtVoltage(0) 4000",
       "type txtActualTemp(0) 25", "click btnCalibrate", "type txtVoltage(0) 1200",
       "click btnCalibrate"});
  const auto r = stored();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].operation, "cal-volt-temp");
  EXPECT_TRUE(r[0].success);
  // The reading is low by the factor 0.9975, so the scale grows by its inverse: 20451 / 0.9975 =
  // 20502.26, kept as 20502.
  EXPECT_EQ(valueOf(r[0].values, "voltage scale", false), "20451");
  EXPECT_EQ(valueOf(r[0].values, "voltage scale", true), "20502");
  // The offset is in tenths of a degree: an error of -1.6 is cancelled by 16.
  EXPECT_EQ(valueOf(r[0].values, "temperature offset", true), "16");
  // The whole list is compared, so order counts, and an input more or less fails the test.
  EXPECT_EQ(r[0].inputs, (std::vector<records::Input>{{"actual_voltage_mv", "4000"},
                                                      {"actual_voltage_mv_source", "typed"},
                                                      {"actual_temperature_c", "25"},
                                                      {"actual_temperature_c_source", "typed"}}));
  EXPECT_FALSE(r[1].success) << "a typed voltage that is too low";
  EXPECT_NE(r[1].status, 0);
  EXPECT_EQ(r[1].message,
            "Voltage entered for battery voltage appears low. Please check value entered.  "
            "Calibration will be terminated.");
  EXPECT_EQ(valueOf(r[1].values, "voltage scale", true), "20502") << "nothing changed";
}

TEST_F(Recording, ImageReadAndWriteAndAGaugeThatStopsAnswering) {
  // Reads an image, changes the gauge's memory with the poke, then writes the image back. The file
  // choices and the yes are given before the click that asks for them. The last read meets a gauge
  // that acknowledges nothing.
  run({"ini write Plugins/kvCHEM.ini \"Misc Globals\" AdvancedTasks 1",
       "device sim devtype=0550 fw=0110", "plugin chem", "show", "click txtTaskGroup(1)",
       "choose " + dir.file("gauge.dfi"), "click cmdReadWriteDFI(0)", "sim poke 120 10 12 34",
       "choose " + dir.file("gauge.dfi"), "answer yes", "click cmdReadWriteDFI(1)",
       "sim fault nack all", "choose " + dir.file("again.dfi"), "click cmdReadWriteDFI(0)"});
  const auto r = stored();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].operation, "dfi-read");
  EXPECT_TRUE(r[0].success);
  EXPECT_EQ(r[1].operation, "dfi-write");
  EXPECT_TRUE(r[1].success);
  // Only the row touched by the poke differs from the image, hence 1 of 32.
  EXPECT_EQ(r[1].message, "Data flash programmed and verified: 1 of 32 rows written.");
  EXPECT_EQ(valueOf(r[1].values, "rows written", true), "1");
  EXPECT_EQ(r[2].operation, "dfi-read");
  EXPECT_FALSE(r[2].success);
  EXPECT_GT(r[2].retries, 0) << "transfers the gauge did not answer";
}

// A line's database named in the host folder's settings: the record goes there, and what the
// server could not take waits in the station's outbox until it answers again.
TEST_F(Recording, WithADatabaseSetTheRecordsGoToTheLinesServer) {
  records::testing::PgServer server;
  const std::string why = server.start();
  ASSERT_EQ(why, "") << "the test's own PostgreSQL server did not start";
  // The settings come before the first operation, so that no record is made under the default
  // store.
  run({"ini write kvValmo.ini Records Database " + server.uri(),
       "ini write kvValmo.ini Records Station line-3", "pack PK-9"});
  run(kChemistryList);
  run({"click cmdChemistry(2)"});
  // With the server down the update must still pass, since run() fails on a line that does not;
  // only the delivery of its record is put off.
  ASSERT_EQ(server.stop(), "");
  run({"click cmdChemistry(2)"});
  // Looked at while the server is still down, when a fallback to the local file would show.
  EXPECT_FALSE(stdfs::exists(dir.file("Records/records.sqlite"))) << "not the embedded store";
  // The settings are not written again, so the restarted server has to be reachable at the same
  // address.
  ASSERT_EQ(server.start(), "");
  run({"click cmdChemistry(2)"});

  std::string error;
  auto pg = records::PgStore::open(server.uri(), error);
  ASSERT_TRUE(pg) << error;
  auto held = pg->query({}, error);
  ASSERT_TRUE(held) << error;
  // One from before the stop, one from during it and one from after the restart. The loop below
  // checks what they share and not their order.
  ASSERT_EQ(held->size(), 3u) << "the one the outbox kept arrived too";
  for (const auto& r : *held) {
    EXPECT_EQ(r.station, "line-3");
    EXPECT_EQ(r.pack, "PK-9");
    EXPECT_TRUE(r.success);
  }
}

// Eight stations of one line, each a host process of its own running fifty operations, all
// writing to one server at once: every record arrives, once.
TEST(LineOfStations, EightHostsWritingAtOnceGiveEveryRecordOnce) {
  records::testing::PgServer server;
  ASSERT_EQ(server.start(), "") << "the test's own PostgreSQL server did not start";
  // 8 stations of 50 operations make 400 records.
  constexpr int kStations = 8, kOperations = 50;
  fs::TempDir dir;
  std::vector<pid_t> hosts;
  for (int i = 0; i < kStations; ++i) {
    // Each host has its own folder, and with it its own settings and script; the database is what
    // they share.
    const std::string folder = dir.file("station" + std::to_string(i));
    stdfs::copy(KV_SAMPLE_SOURCE, folder, stdfs::copy_options::recursive);
    for (const char* lib : {"libxCfgReader.so", "libkv52r280Cal.so", "libkvChem_Tarn.so"})
      stdfs::copy_file(std::string(KV_STAGE_PLUGINS) + "/" + lib, folder + "/Plugins/" + lib);
    std::ofstream script(folder + "/line.kvs");
    script << "ini write kvValmo.ini Records Database " << server.uri() << "\n"
           << "ini write kvValmo.ini Records Station station-" << i << "\n"
           << "ini write Plugins/kvCHEM.ini \"Misc Globals\" FastProgramming 1\n"
           << "pack PK-" << i << "\n";
    for (const auto& line : kChemistryList) script << line << "\n";
    for (int k = 0; k < kOperations; ++k) script << "click cmdChemistry(2)\n";
    // Closed before the host starts, so that the whole script is on disk when it is read.
    script.close();
    const pid_t pid = kv::testing::spawn(
        {KV_HOST_BINARY, "--host-folder", folder, "--headless", "--script", folder + "/line.kvs"});
    ASSERT_GE(pid, 0);
    hosts.push_back(pid);
  }
  // Waiting starts only after all hosts are running, so that their writes overlap. A bad exit is
  // noted without leaving the loop, and the remaining hosts are still waited for before the store
  // is read.
  for (pid_t pid : hosts) {
    const int status = kv::testing::waitStatus(pid);
    EXPECT_EQ(status, 0) << "host exit " << status;
  }
  std::string error;
  auto pg = records::PgStore::open(server.uri(), error);
  ASSERT_TRUE(pg) << error;
  auto all = pg->query({}, error);
  ASSERT_TRUE(all) << error;
  EXPECT_EQ(all->size(), static_cast<size_t>(kStations * kOperations));
  // The total alone could hide a record lost by one station behind an extra one from another; the
  // count for each pack shows both.
  std::map<std::string, int> perPack;
  for (const auto& r : *all) ++perPack[r.pack];
  for (int i = 0; i < kStations; ++i) EXPECT_EQ(perPack["PK-" + std::to_string(i)], kOperations);
}

}  // namespace
}  // namespace kv::app
