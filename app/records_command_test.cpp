// kvvalmo records --outbox on a host folder whose records go to a real PostgreSQL server of the
// test's own: what waits for the server and what it refused, with its reason.
#include "app/records_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "records/sqlite_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"
#include "station/station_records.h"

namespace kv::app {
namespace {

using records::testing::sampleRecord;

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
  auto bad = sampleRecord(
      "P\xFF"
      "1",
      "2026-12-23T10:00:00.000Z", "chem-update");
  auto good = sampleRecord("PK-2", "2026-12-23T10:01:00.000Z", "chem-update");
  {
    // An outbox from a build that let such a serial in: the bad record is first in line.
    std::string error;
    auto outbox = records::SqliteStore::open(dir.file("Records/outbox.sqlite"), error);
    ASSERT_TRUE(outbox) << error;
    ASSERT_EQ(outbox->write(bad), "");
    ASSERT_EQ(outbox->write(good), "");
  }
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
    auto store = openStationStore(dir.path(), error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(store->write(sampleRecord("PK-3", "2026-12-23T10:02:00.000Z", "chem-update")), "");
  }
  ASSERT_EQ(list({"--outbox"}), 0) << err;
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

}  // namespace
}  // namespace kv::app
