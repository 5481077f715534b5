// The store a reader of the records gets: the one the host folder's settings name, read-only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/clock/clock.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "platform/ui/dialogs.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"
#include "station/host_session.h"
#include "station/station_records.h"

namespace kv::app {
namespace {

using records::PgStore;
using records::SqliteStore;
namespace testing = records::testing;
// The two ends of a one-day window. The record that at() makes falls at noon inside it, so a count
// of 0 below means an empty store and not a record out of range.
constexpr const char* kSince = "2026-12-23T00:00:00.000Z";
constexpr const char* kUntil = "2026-12-24T00:00:00.000Z";

records::Record at(const std::string& station) {
  records::Record r = testing::sampleRecord("PK-5", "2026-12-23T12:00:00.000Z", "chem-update");
  r.station = station;
  return r;
}

// The two stores get different contents, so the number of stations alone shows which one answered:
// the SQLite file is created but stays empty and gives 0, while the PostgreSQL server holds one
// record from line-5 and gives 1.
TEST(RecordReader, TheHostFolderSaysWhichStoreIsRead) {
  fs::TempDir dir;
  testing::PgServer server;
  ASSERT_EQ(server.start(), "");
  std::string error;
  {
    auto writer = PgStore::open(server.uri(), error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->write(at("line-5")), "");
    auto local = SqliteStore::open(dir.file("Records/records.sqlite"), error);
    ASSERT_TRUE(local) << error;
  }
  // Folds both results into one string, a station count or the reason after "error: ". Each call
  // overwrites the settings file, so no case depends on the one before it.
  auto stationsOf = [&](const std::string& ini) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before openRecordReader reads it.
    std::ofstream(dir.file("kvValmo.ini")) << ini;
    std::string why;
    auto reader = openRecordReader(dir.path(), why);
    if (!reader) return "error: " + why;
    auto s = reader->stations(kSince, kUntil, why);
    return s ? std::to_string(s->size()) : "error: " + why;
  };
  EXPECT_EQ(stationsOf("[Records]\n"), "0");
  EXPECT_EQ(stationsOf("[Records]\nDatabase=" + server.uri() + "\n"), "1");
  EXPECT_EQ(stationsOf("[Records]\nDatabase=mysql://x\n"),
            "error: " + dir.path() + "/kvValmo.ini: [Records] Database is not a postgresql:// URI");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Records/outbox.sqlite")))
      << "a reader has no outbox";
}

// The station's name, site and line come from the host folder's settings, and a setting that
// is not UTF-8 stops the session before any record or pack run is made with it.
TEST(StationFacts, TheStationSiteAndLineAreTheHostFoldersAndMustBeUtf8) {
  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  const std::string ini = dir.file("kvValmo.ini");
  ASSERT_TRUE(ini::writeString("Records", "Station", "line-1", ini));
  ASSERT_TRUE(ini::writeString("Records", "Site", "works-1", ini));
  ASSERT_TRUE(ini::writeString("Records", "Line", "A", ini));
  {
    HostSession session(dir.path(), clock, dialogs);
    std::string error;
    EXPECT_TRUE(session.checkFolder(&error)) << error;
    // The run handed in is empty, so the station, site and line found on it below must have been
    // filled in from the settings.
    session.records().addPackRun({}, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(session.records().madeRuns().size(), 1u);
    const records::PackRun& run = session.records().madeRuns()[0].run;
    EXPECT_EQ(std::vector<std::string>({run.station, run.site, run.line}),
              std::vector<std::string>({"line-1", "works-1", "A"}));
  }
  for (const char* key : {"Station", "Site", "Line"}) {
    SCOPED_TRACE(key);
    // A new folder for each key holds that one setting, so the error can name no other.
    fs::TempDir spoilt;
    // 0xFF occurs nowhere in valid UTF-8. It follows the A and the message counts from 1, hence
    // byte 2.
    ASSERT_TRUE(ini::writeString("Records", key, "A\xFF", spoilt.file("kvValmo.ini")));
    HostSession session(spoilt.path(), clock, dialogs);
    std::string error;
    EXPECT_FALSE(session.checkFolder(&error));
    EXPECT_EQ(error, spoilt.path() + "/kvValmo.ini: [Records] " + key +
                         " is not UTF-8 text (byte 2 is 0xFF)");
  }
}

}  // namespace
}  // namespace kv::app
