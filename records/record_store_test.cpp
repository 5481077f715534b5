// What every record store promises, on the embedded SQLite file and on a PostgreSQL server the
// test starts for itself alike: what goes in comes out whole (every field), once, newest first;
// the filters select; hostile text is data.
#include <gtest/gtest.h>

#include <climits>

#include "platform/fs/temp_dir.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

using testing::everyFieldRecord;
using testing::sampleRecord;

struct SqliteSide {
  using Store = SqliteStore;
  std::unique_ptr<SqliteStore> open(std::string& error) {
    return SqliteStore::open(dir.file("Records/records.sqlite"), error);
  }
  fs::TempDir dir;
};

struct PgSide {
  using Store = PgStore;
  PgSide() { EXPECT_EQ(server.start(), "") << "the store's tests need a PostgreSQL server"; }
  std::unique_ptr<PgStore> open(std::string& error) { return PgStore::open(server.uri(), error); }
  testing::PgServer server;
};

template <class Side>
class Stores : public ::testing::Test {
 protected:
  auto open() {
    std::string error;
    auto s = side.open(error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  static std::vector<Record> all(RecordStore& s, const Filter& f = {}) {
    std::string error;
    auto r = s.query(f, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(std::vector<Record>{});
  }
  Side side;
};

using Sides = ::testing::Types<SqliteSide, PgSide>;
TYPED_TEST_SUITE(Stores, Sides);

TYPED_TEST(Stores, EveryFieldComesBackWholeAfterTheStoreIsOpenedAgain) {
  const Record every = everyFieldRecord();
  const Record usual = sampleRecord("PK-0001", "2026-12-23T20:44:00.000Z", "chem-update");
  // Every type at its edges: a failure, no details, the widest numbers, text beyond ASCII.
  Record edges = sampleRecord("PK-Ω-µA", "2026-12-23T20:46:00.000Z", "cal-volt-temp");
  edges.success = false;
  edges.status = INT32_MIN;
  edges.durationMs = INT64_MAX;
  edges.gaugeMs = INT64_MIN;
  edges.transfers = INT64_MIN;
  edges.retries = 0;
  edges.inputs.clear();
  edges.values.clear();
  edges.verifies = {{"voltage read-back", false}};
  edges.message = "";
  {
    auto s = this->open();
    ASSERT_TRUE(s);
    for (const Record& r : {every, usual, edges}) EXPECT_EQ(s->write(r), "");
  }
  auto s = this->open();
  ASSERT_TRUE(s);
  EXPECT_EQ(this->all(*s), (std::vector<Record>{edges, every, usual}));
  EXPECT_EQ(s->schemaVersion(), TypeParam::Store::currentSchemaVersion());
}

TYPED_TEST(Stores, AUuidThatArrivesTwiceIsStoredOnce) {
  auto s = this->open();
  ASSERT_TRUE(s);
  Record r = sampleRecord("PK-0001", "2026-12-23T20:45:00.000Z", "chem-update");
  EXPECT_EQ(s->write(r), "");
  r.message = "the same record forwarded again";
  r.values.push_back({"Update Status", "00", "02"});
  EXPECT_EQ(s->write(r), "") << "a second arrival is no error";
  const auto back = this->all(*s);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].message, "Chemistry update is completed") << "the first one stands";
  EXPECT_EQ(back[0].values.size(), 1u) << "its details once";
}

TYPED_TEST(Stores, FiltersSelectAndTheNewestComesFirst) {
  auto s = this->open();
  ASSERT_TRUE(s);
  const Record a = sampleRecord("PK-1", "2026-12-22T10:00:00.000Z", "chem-update");
  const Record b = sampleRecord("PK-1", "2026-12-23T09:00:00.000Z", "cal-volt-temp");
  Record c = sampleRecord("PK-2", "2026-12-23T11:00:00.000Z", "chem-update");
  c.station = "line-2";
  // Started at the same moment as c: the UUID orders them, byte by byte.
  Record d = c;
  d.uuid = "00000000-0000-4000-8000-000000000000";
  Record e = c;
  e.uuid = "ffffffff-ffff-4fff-bfff-ffffffffffff";
  for (const Record& r : {e, a, d, b, c}) ASSERT_EQ(s->write(r), "");
  auto uuids = [&](const Filter& f) {
    std::vector<std::string> u;
    for (const Record& r : this->all(*s, f)) u.push_back(r.uuid);
    return u;
  };
  struct {
    const char* what;
    Filter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"everything, newest first", {}, {d.uuid, c.uuid, e.uuid, b.uuid, a.uuid}},
      {"one pack", {"PK-1", "", "", "", ""}, {b.uuid, a.uuid}},
      {"since a day", {"", "2026-12-23", "", "", ""}, {d.uuid, c.uuid, e.uuid, b.uuid}},
      {"until a day", {"", "", "2026-12-23", "", ""}, {a.uuid}},
      {"since is inclusive",
       {"", "2026-12-23T09:00:00.000Z", "", "", ""},
       {d.uuid, c.uuid, e.uuid, b.uuid}},
      {"until is exclusive", {"", "", "2026-12-23T09:00:00.000Z", "", ""}, {a.uuid}},
      {"an operation", {"", "", "", "chem-update", ""}, {d.uuid, c.uuid, e.uuid, a.uuid}},
      {"a station", {"", "", "", "", "line-2"}, {d.uuid, c.uuid, e.uuid}},
      {"all fields at once",
       {"PK-1", "2026-12-23", "2026-12-24", "cal-volt-temp", "line-1"},
       {b.uuid}},
      {"nothing matches", {"PK-9", "", "", "", ""}, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(uuids(k.filter), k.expected) << k.what;
  // Each record keeps its own details in their order, whatever the filter selects.
  for (const Record& r : this->all(*s, {"PK-1", "", "", "", ""}))
    EXPECT_EQ(r, r.uuid == a.uuid ? a : b);
}

TYPED_TEST(Stores, HostileTextIsStoredAndFoundVerbatim) {
  auto s = this->open();
  ASSERT_TRUE(s);
  const std::string serial = "'; DROP TABLE records; --";
  Record r = sampleRecord(serial, "2026-12-23T20:45:00.000Z", "chem-update");
  r.operatorName = "O'Brien \"quoted\" \\ back $1 $$ E'\\x00'";
  r.message = "line one\nline two\ttabbed";
  r.inputs.push_back({"file", "a'b\\c.chem"});
  ASSERT_EQ(s->write(r), "");
  struct {
    const char* what;
    std::string pack;
    size_t found;
  } cases[] = {
      {"the serial itself", serial, 1},
      {"an injected condition", "' OR ''='", 0},
      {"a quoted serial", "''; DROP TABLE records; --", 0},
  };
  for (const auto& k : cases) {
    Filter byPack;
    byPack.pack = k.pack;
    const auto found = this->all(*s, byPack);
    ASSERT_EQ(found.size(), k.found) << k.what;
    if (k.found) {
      EXPECT_EQ(found[0], r) << k.what;
    }
  }
}

}  // namespace
}  // namespace kv::records
