// kvvalmo records --outbox on a host folder whose records go to a real PostgreSQL server of the
// test's own: what waits for the server and what it refused, with its reason.
#include "app/records_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "records/record_csv.h"
#include "records/record_json.h"
#include "records/sqlite_store.h"
#include "records/testing/bulk_fill.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"
#include "station/station_records.h"

namespace kv::app {
namespace {

using records::testing::sampleRecord;

// Drives the whole command against a folder that starts with just an ini naming the server. list
// puts its words after --host-folder and leaves the two outputs in out and err.
class OutboxListing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.start(), "");
    ini::writeString("Records", "Database", server.uri(), dir.file("kvValmo.ini"));
  }
  int list(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"--host-folder", dir.path()};
    args.insert(args.end(), words.begin(), words.end());
    std::ostringstream o, e;
    const int rc = runRecords(args, o, e);
    out = o.str();
    err = e.str();
    return rc;
  }
  records::testing::PgServer server;
  fs::TempDir dir;
  std::string out, err;
};

TEST_F(OutboxListing, ShowsWhatWaitsAndWhatTheServerRefusedWithItsReason) {
  // The literal is split because "\xFF1" would be read as one hex escape, while the 1 is a
  // character of the serial. The byte FF occurs in no UTF-8 text, so the server has to refuse this
  // record.
  auto bad = sampleRecord(
      "P\xFF"
      "1",
      "2026-12-23T10:00:00.000Z", "chem-update");
  auto good = sampleRecord("PK-2", "2026-12-23T10:01:00.000Z", "chem-update");
  {
    // An outbox from a build that let such a serial in: the bad record is first in line.
    std::string error;
    // Fills the outbox file directly instead of through the station's store, so nothing is sent
    // and both records wait although the server is up. The scope ends before the command opens the
    // same file.
    auto outbox = records::SqliteStore::open(dir.file("Records/outbox.sqlite"), error);
    ASSERT_TRUE(outbox) << error;
    ASSERT_EQ(outbox->write(bad), "");
    ASSERT_EQ(outbox->write(good), "");
  }
  // Listing does not send: both records still wait, oldest first, and the bad byte shows as \xFF
  // followed by the 1 of the serial.
  ASSERT_EQ(list({"--outbox"}), 0) << err;
  EXPECT_EQ(out,
            "waiting 2, set aside 0\n"
            "waiting  2026-12-23T10:00:00.000Z  line-1  P\\xFF1  chem-update  " +
                bad.uuid +
                "\n"
                "waiting  2026-12-23T10:01:00.000Z  line-1  PK-2  chem-update  " +
                good.uuid + "\n");

  {
    std::string error;
    // Opening the station's store and writing one more record through it gets the outbox moving.
    // The refused record, though first in line, does not hold up the one behind it: it is set
    // aside and PK-2 reaches the server.
    auto store = openStationStore(dir.path(), error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(store->write(sampleRecord("PK-3", "2026-12-23T10:02:00.000Z", "chem-update")), "");
  }
  ASSERT_EQ(list({"--outbox"}), 0) << err;
  // Only the start is compared, since the time of setting aside differs from run to run; the 20 is
  // the beginning of its year.
  EXPECT_EQ(out.rfind("waiting 0, set aside 1\n"
                      "set aside  2026-12-23T10:00:00.000Z  line-1  P\\xFF1  chem-update  " +
                          bad.uuid + "\n  set aside 20",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("invalid byte sequence for encoding \"UTF8\""), std::string::npos) << out;

  ASSERT_EQ(list({"--pack", "PK-2"}), 0) << err;
  EXPECT_NE(out.find("PK-2"), std::string::npos) << "on the server now: " << out;
}

TEST_F(OutboxListing, AHostFolderWithItsOwnRecordFileHasNoOutbox) {
  ini::writeString("Records", "Database", "", dir.file("kvValmo.ini"));
  ASSERT_EQ(list({"--outbox"}), 0) << err;
  EXPECT_EQ(out, "no outbox: the records of " + dir.path() + " are kept in its own record file\n");
}

// kvvalmo records on a host folder with its own record file and the sample chemistry list.
class PackRunListing : public ::testing::Test {
 protected:
  void SetUp() override {
    ini::writeString("Records", "Database", "", dir.file("kvValmo.ini"));
    std::filesystem::create_directories(dir.file("Plugins/Chemistry"));
    ASSERT_FALSE(fs::writeFileAtomic(
        dir.file("Plugins/Chemistry/Chem.ini"),
        "[Chemistry]\nNumChemFiles=1\n[1_Chem]\nChemID=1210\nDescription=LiCoO2/graphite "
        "2200mAh cylindrical\nNumKnownCells=2\n1=Norvane : NV-18650A\n2=Pelham Cellworks : "
        "PC22H\n"));
    std::string error;
    auto store = openStationStore(dir.path(), error);
    ASSERT_TRUE(store) << error;
    // Both calibration steps record Voltage Scale, but only the first changes it, from 20480 to
    // 20502; the second has 20502 before and after. The passport must therefore name cal-volt-temp
    // for it, and cal-pack-current for CC Gain alone.
    auto cal = sampleRecord("PK-7", "2026-12-23T08:05:00.000Z", "cal-volt-temp");
    cal.values = {{"Voltage Scale", "20480", "20502"}};
    // These inputs say that the voltage was read from a named meter; the passport's instrument
    // line comes from them.
    cal.inputs = {{"actual_voltage_mv", "3800"},
                  {"actual_voltage_mv_source", "meter"},
                  {"actual_voltage_mv_meter", "Bench Works DM-5, S/N 7, firmware 2.1"}};
    auto current = sampleRecord("PK-7", "2026-12-23T08:10:00.000Z", "cal-pack-current");
    current.values = {{"Voltage Scale", "20502", "20502"}, {"CC Gain", "1.0", "1.02"}};
    for (const auto& r :
         {sampleRecord("PK-7", "2026-12-23T08:00:00.000Z", "chem-update"), cal, current})
      ASSERT_EQ(store->write(r), "");
    const auto run = [](const char* pack, const char* started, const char* station,
                        const char* verdict, const char* rework) {
      auto r = records::testing::samplePackRun(pack, started);
      r.station = station;
      r.verdict = verdict;
      r.rework = rework;
      // The passport puts a reason in brackets after the verdict, so a pass carries none.
      r.reason = std::string(verdict) == "pass" ? "" : "the voltage residual is 7.2 mV";
      return r;
    };
    // PK-7 fails on line-1 and passes on line-2 after a rework; PK-8 meets a tester fault and then
    // passes on the same station. That makes the counts of a station differ from those of the
    // whole line.
    const records::PackRun runs[] = {
        run("PK-7", "2026-12-23T08:20:00.000Z", "line-1", "fail", ""),
        run("PK-7", "2026-12-23T09:00:00.000Z", "line-2", "pass", "cell 2 replaced"),
        run("PK-8", "2026-12-23T09:30:00.000Z", "line-1", "tester-fault", ""),
        run("PK-8", "2026-12-23T09:40:00.000Z", "line-1", "pass", ""),
    };
    for (const auto& r : runs) {
      store->addPackRun(r, error);
      ASSERT_EQ(error, "");
    }
  }
  int list(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"--host-folder", dir.path()};
    args.insert(args.end(), words.begin(), words.end());
    std::ostringstream o, e;
    const int rc = runRecords(args, o, e);
    out = o.str();
    err = e.str();
    return rc;
  }
  fs::TempDir dir;
  std::string out, err;
};

TEST_F(PackRunListing, APacksPassportLeadsWithItsVerdict) {
  ASSERT_EQ(list({"--pack", "PK-7"}), 0) << err;
  // Stops at the first word of the record table: the test is about the passport and the blank line
  // that parts it from the records.
  const std::string passport =
      "pack PK-7\n"
      "verdict: pass\n"
      "last pass: PK-4S2P PN-PK-4S2P on 2026-12-23T09:00:00.000Z at site works-1, line A, "
      "station line-2 (attempt 1)\n"
      "chemistry: 1210 LiCoO2/graphite 2200mAh cylindrical, cells Norvane NV-18650A; Pelham "
      "Cellworks PC22H, verified by chem-update on 2026-12-23T08:00:00.000Z\n"
      "constant CC Gain = 1.02, changed by cal-pack-current on 2026-12-23T08:10:00.000Z at "
      "line-1\n"
      "constant Voltage Scale = 20502, changed by cal-volt-temp on 2026-12-23T08:05:00.000Z at "
      "line-1\n"
      "gauge: device type 0550, firmware 0110\n"
      "instrument Bench Works DM-5, S/N 7, firmware 2.1 for voltage, last used on "
      "2026-12-23T08:05:00.000Z\n"
      "\n"
      "started ";
  EXPECT_EQ(out.substr(0, passport.size()), passport);
  const std::string text = out;
  ASSERT_EQ(list({"--pack", "PK-7", "--format", "text"}), 0) << err;
  EXPECT_EQ(out, text);
  // --until leaves out a run that starts at the very moment given. The pass started at
  // 09:00:00.000, so only the failed run of 08:20 remains, and there is no last pass.
  ASSERT_EQ(list({"--pack", "PK-7", "--until", "2026-12-23T09:00"}), 0) << err;
  EXPECT_EQ(out.rfind("pack PK-7\nverdict: fail (the voltage residual is 7.2 mV)\n"
                      "last pass: none\n",
                      0),
            0u)
      << out;
}

TEST_F(PackRunListing, ASummaryCountsFirstPassesOnTheWholeLine) {
  // On line-1 PK-7 fails and PK-8 passes; the tester fault is counted apart and does not spoil
  // PK-8's first pass, hence 1 of 2. On line-2 PK-7 passes, but after an earlier failure and a
  // rework, hence 0.0 %. Over the whole line both packs end in a pass, so failed is 0 and the
  // yield is again 1 of 2.
  ASSERT_EQ(list({"--summary"}), 0) << err;
  EXPECT_EQ(out,
            "station  packs  passed  failed  tester faults  first-pass yield  retests  rework\n"
            "line-1   2      1       1       1              50.0 %            0        0\n"
            "line-2   1      1       0       0              0.0 %             0        1\n"
            "(line)   2      2       0       1              50.0 %            0        1\n");
  // There are no runs from the 24th on: no station has a row, and the line's yield is an en dash
  // because there is nothing to divide by.
  ASSERT_EQ(list({"--summary", "--format", "csv", "--since", "2026-12-24"}), 0) << err;
  EXPECT_EQ(out,
            "station,packs,passed,failed,tester_faults,first_pass_yield,retests,rework\n"
            "(line),0,0,0,0,\xE2\x80\x93,0,0\n");
  ASSERT_EQ(list({"--summary", "--format", "json"}), 0) << err;
  EXPECT_NE(out.find("\"line\": {\"packs\": 2, \"passed\": 2, \"failed\": 0, \"tester_faults\": "
                     "1, \"first_pass\": 1, \"first_pass_yield\": 0.5, \"retests\": 0, "
                     "\"rework\": 1}"),
            std::string::npos)
      << out;
  EXPECT_EQ(list({"--summary", "--pack", "PK-7"}), 2);
  EXPECT_EQ(err.rfind("kvvalmo records: --summary counts the whole line: it takes --since and "
                      "--until only",
                      0),
            0u)
      << err;
}

// A record file of some thousand records listed as it is read gives the text of the whole list
// written at once, byte for byte, in every format and for every filter.
TEST(RecordsListing, ListedAsTheyAreReadTheRecordsReadAsTheWholeListWritten) {
  fs::TempDir dir;
  std::ofstream(dir.file("kvValmo.ini")) << "[Records]\n";
  const std::string file = dir.file("Records/records.sqlite");
  {
    std::string error;
    auto store = records::SqliteStore::open(file, error);
    ASSERT_TRUE(store) << error;
    // Text that a table, a CSV cell and JSON each take care with, the widest of its column.
    ASSERT_EQ(store->write(records::testing::everyFieldRecord()), "");
    // The comma, quotes and line break call for CSV quoting, Ö and Ω take two bytes but one
    // column, and the message starts with = and holds a tab and a byte that is not UTF-8.
    auto wide = sampleRecord("PK,\"7\"\nÖ", "2026-12-23T12:00:00.000Z", "cal-volt-temp");
    wide.station = "Ωmega line of the hall's north side";
    wide.message = "=1+1\tand a byte \xFF of no character";
    wide.success = false;
    wide.status = -772;
    ASSERT_EQ(store->write(wide), "");
  }
  ASSERT_EQ(records::testing::fillSqlite(file, 3000, "2026-12-23"), "");
  std::string error;
  auto reader = records::SqliteStore::openReadOnly(file, error);
  ASSERT_TRUE(reader) << error;
  const auto chosen = [&](const records::Filter& f) {
    auto found = reader->query(f, error);
    EXPECT_TRUE(found) << error;
    return found.value_or(std::vector<records::Record>{});
  };
  const auto all = chosen({});
  ASSERT_EQ(all.size(), 3002u);
  const auto atOne = chosen({.station = "line-03"});
  const auto none = chosen({.station = "nobody"});
  // This bound is shorter than the stored form the command makes of the same words, yet both
  // choose alike: in text order each lies after 2026-12-23T11:59:59.999Z and not after
  // 2026-12-23T12:00:00.000Z.
  const auto failedOnes = chosen({.since = "2026-12-23T12:00", .operation = "cal-volt-temp"});
  // Pairs the command's words with the text the whole-list writers give for the same records. A
  // station with no records is included for each format, since the streaming code handles an empty
  // listing separately.
  struct {
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {{}, recordsTable(all)},
      {{"--format", "csv"}, records::recordsCsv(all)},
      {{"--format", "json"}, records::recordsJson(all)},
      {{"--station", "line-03"}, recordsTable(atOne)},
      {{"--station", "line-03", "--format", "csv"}, records::recordsCsv(atOne)},
      {{"--station", "line-03", "--format", "json"}, records::recordsJson(atOne)},
      {{"--station", "nobody"}, recordsTable(none)},
      {{"--station", "nobody", "--format", "csv"}, records::recordsCsv(none)},
      {{"--station", "nobody", "--format", "json"}, records::recordsJson(none)},
      {{"--since", "2026-12-23T12:00", "--op", "cal-volt-temp", "--format", "csv"},
       records::recordsCsv(failedOnes)},
      {{"--pack", "PK,\"7\"\nÖ", "--format", "csv"},
       records::recordsCsv(chosen({.pack = "PK,\"7\"\nÖ"}))},
  };
  for (const auto& k : cases) {
    std::vector<std::string> args = {"--host-folder", dir.path()};
    args.insert(args.end(), k.words.begin(), k.words.end());
    std::ostringstream out, err;
    EXPECT_EQ(runRecords(args, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), k.expected) << ::testing::PrintToString(k.words);
  }
}

}  // namespace
}  // namespace kv::app
