// The shared store on a real PostgreSQL server that each test starts for itself, beyond what
// every store promises (record_store_test.cpp): a zero byte is refused, stations writing at
// once lose nothing, a password never shows, a lost connection is made again.
#include "records/pg_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

using testing::sampleRecord;

class Pg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server.start(), ""); }
  std::unique_ptr<PgStore> open() {
    std::string error;
    auto s = PgStore::open(server.uri(), error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  static std::vector<Record> all(PgStore& s, const Filter& f = {}) {
    std::string error;
    auto r = s.query(f, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(std::vector<Record>{});
  }
  // Plain SQL on the server, for what no store does: an old or a newer schema.
  void sql(const char* text) {
    PGconn* c = PQconnectdb(server.uri().c_str());
    PGresult* r = PQexec(c, text);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << text << ": " << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  }
  testing::PgServer server;
};

TEST_F(Pg, AZeroByteIsRefusedNotCutShort) {
  auto s = open();
  ASSERT_TRUE(s);
  Record r = sampleRecord("PK-1", "2026-12-23T20:45:00.000Z", "chem-update");
  r.message = std::string("before\0after", 12);
  EXPECT_EQ(s->write(r), "the record's message holds a zero byte, which PostgreSQL text cannot");
  EXPECT_TRUE(all(*s).empty());
}

// A refusal is the record's own fault, to be set aside; a server that is away is not.
TEST_F(Pg, WhatTheServerRefusesForGoodIsToldApartFromAServerAway) {
  auto s = open();
  ASSERT_TRUE(s);
  const struct {
    const char* what;
    void (*spoil)(Record& r);
    bool refused;
  } cases[] = {
      {"a whole record", [](Record&) {}, false},
      {"a station that is not UTF-8", [](Record& r) { r.station = "line-\xFF"; }, true},
      {"a verify's name cut short", [](Record& r) { r.verifies[0].name = "ok\xE2\x82"; }, true},
      {"a zero byte", [](Record& r) { r.operatorName = std::string("a\0b", 3); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = sampleRecord("PK-1", "2026-12-23T20:45:00.000Z", "chem-update");
    c.spoil(r);
    bool refused = !c.refused;
    const std::string why = s->offer(r, refused);
    EXPECT_EQ(refused, c.refused) << why;
    EXPECT_EQ(why.empty(), !c.refused) << why;
  }
  ASSERT_EQ(server.stop(), "");
  bool refused = true;
  EXPECT_NE(s->offer(sampleRecord("PK-2", "2026-12-23T20:46:00.000Z", "chem-update"), refused), "");
  EXPECT_FALSE(refused) << "away is not a refusal";
}

TEST_F(Pg, AnOldDatabaseIsMigratedAndANewerOneRefused) {
  // A database from before the first schema: the version table alone, at 0.
  sql("CREATE TABLE schema_version (version INTEGER NOT NULL)");
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->schemaVersion(), PgStore::currentSchemaVersion());
  EXPECT_EQ(s->write(sampleRecord("PK", "2026-12-23T20:45:00.000Z", "dfi-write")), "");
  s.reset();

  sql("UPDATE schema_version SET version = 99");
  std::string error;
  EXPECT_FALSE(PgStore::open(server.uri(), error));
  EXPECT_NE(error.find("schema version 99, newer than this kvvalmo knows"), std::string::npos)
      << error;
}

// Eight stations open a fresh database at once, so they also race to migrate it, then write
// 50 records each. Every record is there once.
TEST_F(Pg, EightStationsWritingAtOnceLoseNothing) {
  constexpr int kStations = 8, kEach = 50;
  std::vector<pid_t> children;
  for (int station = 0; station < kStations; ++station) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      auto s = PgStore::open(server.uri(), error);
      if (!s) ::_exit(2);
      for (int i = 0; i < kEach; ++i) {
        Record r = sampleRecord("PK-" + std::to_string(station) + "-" + std::to_string(i),
                                "2026-12-23T20:45:00.000Z", "chem-update");
        r.station = "line-" + std::to_string(station);
        // A forked child draws the parent's random sequence: its own UUIDs, made distinct.
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%04d%08d", station, i);
        r.uuid = uuid;
        if (!s->write(r).empty()) ::_exit(3);
      }
      ::_exit(0);  // no destructors: the parent's server and folder are not the child's
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a station failed (2: open, 3: write): " << status;
  }
  auto s = open();
  ASSERT_TRUE(s);
  std::set<std::string> packs, uuids;
  const auto stored = all(*s);
  for (const Record& r : stored) {
    packs.insert(r.pack);
    uuids.insert(r.uuid);
    EXPECT_EQ(r.inputs.size(), 3u) << r.pack;
  }
  EXPECT_EQ(stored.size(), size_t{kStations * kEach});
  EXPECT_EQ(packs.size(), size_t{kStations * kEach});
  EXPECT_EQ(uuids.size(), size_t{kStations * kEach});
  EXPECT_EQ(s->schemaVersion(), PgStore::currentSchemaVersion());
}

TEST_F(Pg, APasswordInTheSettingIsNeverShown) {
  struct {
    std::string uri, shown;
  } cases[] = {
      {"postgresql://kv:s3cret@db.line:5432/records", "postgresql://kv@db.line:5432/records"},
      {"postgres://kv:s3cret@db.line/records?sslmode=require&password=s3cret&application_name=x",
       "postgres://kv@db.line/records?sslmode=require&application_name=x"},
      {"postgresql://kv@db.line/records?password=s3cret", "postgresql://kv@db.line/records"},
      {"postgresql://db.line/records", "postgresql://db.line/records"},
      {"postgresql://kv:s3cret@a:1,b:2/records", "postgresql://kv@a:1,b:2/records"},
  };
  for (const auto& k : cases) EXPECT_EQ(PgStore::withoutPassword(k.uri), k.shown) << k.uri;
  const std::string keywords =
      PgStore::withoutPassword("host=db.line user=kv password=s3cret dbname=records");
  EXPECT_EQ(keywords.find("s3cret"), std::string::npos) << keywords;
  EXPECT_NE(keywords.find("host=db.line"), std::string::npos) << keywords;

  // A server that is not there, and a setting that does not parse.
  const std::string away = "postgresql://kv:s3cret@127.0.0.1:1/records";
  const std::string broken = "postgresql://kv:s3cret@127.0.0.1:port/records";
  for (const std::string& uri : {away, broken}) {
    std::string error;
    EXPECT_FALSE(PgStore::open(uri, error)) << uri;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_NE(error.find("kv@127.0.0.1"), std::string::npos) << error;
  }
}

TEST_F(Pg, ALostConnectionIsMadeAgain) {
  auto s = open();
  ASSERT_TRUE(s);
  const Record before = sampleRecord("PK-1", "2026-12-23T20:45:00.000Z", "chem-update");
  ASSERT_EQ(s->write(before), "");
  ASSERT_EQ(server.stop(), "");
  const std::string away = s->write(sampleRecord("PK-2", "2026-12-23T20:46:00.000Z", "x"));
  EXPECT_NE(away.find("cannot connect"), std::string::npos) << away;
  std::string error;
  EXPECT_FALSE(s->query({}, error));
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(server.start(), "");
  const Record after = sampleRecord("PK-3", "2026-12-23T20:47:00.000Z", "chem-update");
  EXPECT_EQ(s->write(after), "") << "the same store, connected again";
  EXPECT_EQ(all(*s), (std::vector<Record>{after, before}));
}

}  // namespace
}  // namespace kv::records
