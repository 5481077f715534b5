// A pack's passport from what a store gives back, the same from the embedded and the shared
// store: its latest verdict, its last pass and where it was made, its chemistry as the chemistry
// list names it, and each constant with the step that changed it.
#include <gtest/gtest.h>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "records/passport.h"
#include "records/pg_store.h"
#include "records/record_json.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

using testing::samplePackRun;
using testing::sampleRecord;

// PK-7 is expected to find ChemID 1210, the second section, so a lookup that took the first entry
// would fail, and 777 stands in neither section, which PK-8 relies on.
// ReadsEachIdWithItsDescriptionAndCells raises NumChemFiles to 3 when it appends a section of its
// own.
const char kChemistryList[] =
    "[File]\nName=Chem.ini\n\n[Chemistry]\nNumChemFiles=2\n\n"
    "[1_Chem]\nChemID=315\nDescription=LiMn2O4/graphite 1500mAh\nNumKnownCells=1\n"
    "1=Norvane : NV-15M\n\n"
    "[2_Chem]\nChemID=1210\nDescription=LiCoO2/graphite 2200mAh cylindrical\nNumKnownCells=2\n"
    "1=Norvane : NV-18650A\n2=Pelham Cellworks : PC22H\n";

// Takes a bare clock time, so "08:05:00" becomes 2026-12-23T08:05:00.000Z. The sample's inputs and
// verifies are dropped, so the record brings nothing to the passport beyond the values given here.
Record step(const std::string& pack, const std::string& time, const std::string& operation,
            std::vector<ValueChange> values) {
  Record r = sampleRecord(pack, "2026-12-23T" + time + ".000Z", operation);
  r.inputs.clear();
  r.verifies.clear();
  r.values = std::move(values);
  return r;
}

// The end is set half a second after the given time: "09:00:00" ends at 09:00:00.500Z. That lets
// the last_pass date be told apart from the run's start.
PackRun runOf(const std::string& pack, const std::string& time, const std::string& station,
              const std::string& verdict, int32_t attempt) {
  PackRun r = samplePackRun(pack, "2026-12-23T" + time + ".000Z");
  r.ended = "2026-12-23T" + time + ".500Z";
  r.station = station;
  r.verdict = verdict;
  r.attempt = attempt;
  return r;
}

struct SqliteSide {
  std::unique_ptr<RecordStore> open(std::string& error) {
    return SqliteStore::open(dir.file("records.sqlite"), error);
  }
  fs::TempDir dir;
};

struct PgSide {
  // A constructor cannot hold a fatal ASSERT, so a server that did not start is noted here, and
  // the check of the opened store in SetUp stops the test.
  PgSide() { EXPECT_EQ(server.start(), ""); }
  std::unique_ptr<RecordStore> open(std::string& error) {
    return PgStore::open(server.uri(), error);
  }
  testing::PgServer server;
};

template <class Side>
class Passports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store = side.open(error);
    ASSERT_TRUE(store) << error;
    // PK-7: programmed, calibrated in two steps, failed, passed after rework elsewhere, then
    // a run the tester spoiled.
    Record chem = sampleRecord("PK-7", "2026-12-23T08:00:00.000Z", "chem-update");
    Record unknown = sampleRecord("PK-8", "2026-12-23T08:00:00.000Z", "chem-update");
    unknown.inputs = {{"chem_id", "777"}};
    // Voltage Scale goes from 20480 to 20502 at 08:05 and is written again as 20502 to 20502 at
    // 08:10, so the passport has to name cal-volt-temp and not the later step. Temperature Offset
    // stays at 0, so no step may be named as having changed it.
    const Record records[] = {
        chem,
        unknown,
        step("PK-7", "08:05:00", "cal-volt-temp",
             {{"Voltage Scale", "20480", "20502"}, {"Temperature Offset", "0", "0"}}),
        step("PK-7", "08:10:00", "cal-pack-current",
             {{"Voltage Scale", "20502", "20502"}, {"CC Gain", "1.0", "1.02"}}),
    };
    for (const Record& r : records) ASSERT_EQ(store->write(r), "");
    PackRun reworked = runOf("PK-7", "09:00:00", "line-2", "pass", 2);
    reworked.rework = "cell 2 replaced";
    // The pass at 09:00 is neither the first nor the latest run, so the verdict (tester-fault,
    // 10:00) and the last pass have to be found separately.
    const PackRun runs[] = {runOf("PK-7", "08:20:00", "line-1", "fail", 1), reworked,
                            runOf("PK-7", "10:00:00", "line-2", "tester-fault", 3)};
    for (const PackRun& r : runs) {
      store->addPackRun(r, error);
      ASSERT_EQ(error, "");
    }
    ASSERT_FALSE(fs::writeFileAtomic(dir.file("Chem.ini"), kChemistryList));
  }
  // The pack's passport as JSON, from what the store gives back.
  Json passport(const std::string& pack, bool withList = true) {
    std::string error;
    auto records = store->query({.pack = pack}, error);
    auto runs = store->packRuns({.pack = pack}, error);
    // A function that returns a value cannot use ASSERT, so a failed read is reported here and a
    // null document handed back, which the tests check before they look inside.
    EXPECT_TRUE(records && runs) << error;
    if (!records || !runs) return nullptr;
    const auto list = readChemistryList(dir.file("Chem.ini"));
    const Passport p = passportOf(pack, *runs, *records, withList ? &list : nullptr);
    return Json::parse(packPassportJson(p, *runs, *records));
  }
  // Declared before the store and so destroyed after it: the store closes its database before the
  // file or the server behind it goes away.
  Side side;
  fs::TempDir dir;
  std::unique_ptr<RecordStore> store;
};

using Sides = ::testing::Types<SqliteSide, PgSide>;
TYPED_TEST_SUITE(Passports, Sides);

TYPED_TEST(Passports, SayTheLatestVerdictTheLastPassTheChemistryAndWhoChangedEachConstant) {
  const Json doc = this->passport("PK-7");
  ASSERT_FALSE(doc.is_null());
  std::vector<std::string> leading;
  for (const auto& [key, value] : doc.items()) leading.push_back(key);
  // A document with fewer than five keys is padded with empty strings here and then fails the
  // comparison, which also fixes the order of the leading keys.
  leading.resize(5);
  EXPECT_EQ(leading, (std::vector<std::string>{"verdict", "last_pass", "chemistry", "calibration",
                                               "gauge"}));
  struct {
    const char* at;
    Json expected;
  } cases[] = {
      {"/verdict", "tester-fault"},
      {"/last_pass/product", "PK-4S2P"},
      {"/last_pass/part_number", "PN-PK-4S2P"},
      {"/last_pass/date", "2026-12-23T09:00:00.500Z"},
      {"/last_pass/site", "works-1"},
      {"/last_pass/line", "A"},
      {"/last_pass/station", "line-2"},
      {"/last_pass/attempt", 2},
      {"/chemistry/chem_id", "1210"},
      {"/chemistry/description", "LiCoO2/graphite 2200mAh cylindrical"},
      {"/chemistry/cells", Json::array({{{"maker", "Norvane"}, {"model", "NV-18650A"}},
                                        {{"maker", "Pelham Cellworks"}, {"model", "PC22H"}}})},
      {"/chemistry/verified", true},
      {"/calibration/0/name", "CC Gain"},
      {"/calibration/0/operation", "cal-pack-current"},
      {"/calibration/1/name", "Temperature Offset"},
      {"/calibration/1/operation", nullptr},
      {"/calibration/2/name", "Voltage Scale"},
      {"/calibration/2/value", "20502"},
      {"/calibration/2/operation", "cal-volt-temp"},
      {"/calibration/2/started", "2026-12-23T08:05:00.000Z"},
      {"/gauge/device_type", "0550"},
      {"/gauge/firmware", "0110"},
      {"/pack", "PK-7"},
      {"/first/started", "2026-12-23T08:00:00.000Z"},
      {"/runs/0/verdict", "tester-fault"},
      {"/runs/1/rework", "cell 2 replaced"},
  };
  for (const auto& c : cases) {
    const auto at = Json::json_pointer(c.at);
    // Presence is checked apart from the value, because a null can be the right answer:
    // /calibration/1/operation must be there and hold null.
    ASSERT_TRUE(doc.contains(at)) << c.at;
    EXPECT_EQ(doc[at], c.expected) << c.at;
  }
  // The two calibration steps hold four changes under three names, as Voltage Scale comes twice
  // and has to fold into one entry. PK-8's record, in the same store, must not be counted among
  // the three.
  EXPECT_EQ(doc["calibration"].size(), 3u);
  EXPECT_EQ(doc["runs"].size(), 3u);
  EXPECT_EQ(doc["records"].size(), 3u);
}

// With a list that lacks the id, the passport says known is false; with no list at all the known
// key is left out, since nothing was looked up. A pack without records has a null chemistry, yet
// still gets a document.
TYPED_TEST(Passports, AChemistryTheListDoesNotKnowIsItsIdAlone) {
  struct {
    const char* pack;
    bool withList;
    Json chemistry;
  } cases[] = {
      {"PK-8",
       true,
       {{"chem_id", "777"},
        {"known", false},
        {"verified", true},
        {"operation", "chem-update"},
        {"started", "2026-12-23T08:00:00.000Z"},
        {"station", "line-1"}}},
      {"PK-8",
       false,
       {{"chem_id", "777"},
        {"verified", true},
        {"operation", "chem-update"},
        {"started", "2026-12-23T08:00:00.000Z"},
        {"station", "line-1"}}},
      {"nobody", true, nullptr},
  };
  for (const auto& c : cases) {
    const Json doc = this->passport(c.pack, c.withList);
    ASSERT_FALSE(doc.is_null()) << c.pack;
    EXPECT_EQ(doc["chemistry"], c.chemistry) << c.pack << (c.withList ? "" : " without a list");
    EXPECT_TRUE(doc["verdict"].is_null()) << c.pack << ": no pack run";
    EXPECT_TRUE(doc["last_pass"].is_null()) << c.pack;
  }
}

// PK-9: its voltage and temperature from one meter at a bench, typed once, its current from
// another meter in a run; a calibration that failed names a meter that calibrated nothing.
TYPED_TEST(Passports, ListTheInstrumentsThePackWasCalibratedAgainst) {
  const std::string dmm = "Bench Works DM-5, S/N 7, firmware 2.1";
  Record voltTemp = step("PK-9", "11:00:00", "cal-volt-temp", {{"Voltage Scale", "1", "2"}});
  voltTemp.inputs = {
      {"actual_voltage_mv", "3800"},      {"actual_voltage_mv_source", "meter"},
      {"actual_voltage_mv_meter", dmm},   {"actual_voltage_mv_read_at", "2026-12-23T10:59:58.000Z"},
      {"actual_temperature_c", "25.0"},   {"actual_temperature_c_source", "meter"},
      {"actual_temperature_c_meter", dmm}};
  // Later than the metered calibration but typed, so it must not move that meter's last use to
  // 11:30.
  Record typedAgain = step("PK-9", "11:30:00", "cal-volt-temp", {});
  typedAgain.inputs = {{"actual_voltage_mv", "3801"}, {"actual_voltage_mv_source", "typed"}};
  Record failed = step("PK-9", "11:40:00", "cal-pack-current", {});
  failed.success = false;
  failed.inputs = {{"actual_current_ma_meter", "Spoilt Meter 1"}};
  for (const Record& r : {voltTemp, typedAgain, failed}) ASSERT_EQ(this->store->write(r), "");
  PackRun run = runOf("PK-9", "12:00:00", "line-1", "pass", 1);
  run.references = {
      {.quantity = "voltage", .value = 3800, .unit = "mV", .source = "option"},
      {.quantity = "current",
       .value = -1999.5,
       .unit = "mA",
       .source = "meter",
       .vendor = "Shunt Co",
       .model = "SH-2",
       .serial = "S-44",
       .firmware = "0.9",
       .readAt = "2026-12-23T12:01:00.000Z"},
  };
  std::string error;
  this->store->addPackRun(run, error);
  ASSERT_EQ(error, "");
  const Json doc = this->passport("PK-9");
  ASSERT_FALSE(doc.is_null());
  // The newest use comes first. The run's reference counts from its own readAt, 12:01, while the
  // bench meter counts from its record's start, 11:00, and not from the reading at 10:59:58. One
  // meter used for two quantities is one entry, and the voltage reference of source "option" adds
  // none. The run's vendor, model, serial and firmware have to join into the same form as the text
  // in dmm.
  EXPECT_EQ(doc["instruments"],
            Json::array({{{"instrument", "Shunt Co SH-2, S/N S-44, firmware 0.9"},
                          {"quantities", {"current"}},
                          {"last_used", "2026-12-23T12:01:00.000Z"}},
                         {{"instrument", dmm},
                          {"quantities", {"voltage", "temperature"}},
                          {"last_used", "2026-12-23T11:00:00.000Z"}}}));
  EXPECT_EQ(this->passport("PK-7")["instruments"], Json::array()) << "all typed";
}

TEST(ChemistryList, ReadsEachIdWithItsDescriptionAndCells) {
  fs::TempDir dir;
  std::string text = kChemistryList;
  text.replace(text.find("NumChemFiles=2"), 14, "NumChemFiles=3");
  // This section has no Description, which must read as empty, and its cell line has no colon, so
  // the whole text becomes the model and the maker stays empty.
  text += "\n[3_Chem]\nChemID=9\nNumKnownCells=1\n1=no colon\n";
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("Chem.ini"), text));
  const std::vector<KnownChemistry> expected = {
      {"315", "LiMn2O4/graphite 1500mAh", {{"Norvane", "NV-15M"}}},
      {"1210",
       "LiCoO2/graphite 2200mAh cylindrical",
       {{"Norvane", "NV-18650A"}, {"Pelham Cellworks", "PC22H"}}},
      {"9", "", {{"", "no colon"}}},
  };
  EXPECT_EQ(readChemistryList(dir.file("Chem.ini")), expected);
  // A file that is not there gives an empty list, not a failure.
  EXPECT_TRUE(readChemistryList(dir.file("missing.ini")).empty());
}

}  // namespace
}  // namespace kv::records
