// Where a headless run's records went, as its exit status, its standard error and its result
// say, with the Records folder unusable and the line's server up or away; and the outbox sent
// on by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/headless.h"
#include "app/records_command.h"
#include "app/testing/headless_run.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "records/json_writer.h"
#include "records/pg_store.h"
#include "records/testing/pg_server.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;
using records::Json;

// Each run in these tests plays this script, and with a usable store it leaves one record, that of
// chem-update for pack SN-7.
constexpr const char* kUpdate =
    "plugin chem\nshow\nclick cmdChemistry(1)\nchemistry select 315\nclick cmdChemistry(2)\n";

class RecordStorage : public ::testing::Test {
 protected:
  // Each test gets its own copy of the sample host, so spoiling its folder or rewriting its ini
  // touches no other test.
  void SetUp() override {
    testing::copySampleHost(dir.file("host"));
    options.hostFolder = stdfs::absolute(dir.file("host")).string();
    options.headless = true;
    options.script = dir.file("run.kvs");
    options.resultFile = dir.file("result.json");
    options.pack = "SN-7";
    ASSERT_EQ(server.start(), "");
  }
  // Until this is called the host copy keeps its own record file. Tests that take the server away
  // call this first and stop the server afterwards.
  void useServer() {
    ASSERT_TRUE(
        ini::writeString("Records", "Database", server.uri(), dir.file("host/kvValmo.ini")));
  }
  // Root may write anywhere: a file where the folder should be stops it too.
  void spoilRecordsFolder() {
    // The folder has to go first, since a file cannot be opened for writing at a path that is a
    // directory. Afterwards nothing can be created below host/Records, neither a record file nor
    // an outbox.
    stdfs::remove_all(dir.file("host/Records"));
    std::ofstream(dir.file("host/Records")) << "not a folder";
  }
  int run() {
    EXPECT_FALSE(fs::writeFileAtomic(options.script, kUpdate));
    const auto r = testing::runCaught(options);
    err = r.err;
    return r.status;
  }
  Json result() { return Json::parse(fs::readFile(options.resultFile).value_or("null")); }
  // Counts with an empty filter, thus all records. A server that cannot be opened or queried gives
  // -1, so it cannot pass for an empty one.
  int64_t onServer() {
    std::string error;
    auto pg = records::PgStore::open(server.uri(), error);
    EXPECT_TRUE(pg) << error;
    auto all = pg ? pg->query({}, error) : std::nullopt;
    return all ? static_cast<int64_t>(all->size()) : -1;
  }

  // With nowhere to keep the record: the run says so at once, exits 5, and its result says
  // why, while the operation itself stands.
  void expectLost() {
    EXPECT_EQ(run(), 5);
    EXPECT_NE(err.find("kvvalmo: the record of chem-update (pack SN-7) is not stored anywhere: "),
              std::string::npos)
        << err;
    const Json j = result();
    EXPECT_EQ(j["outcome"], "unrecorded");
    EXPECT_EQ(j["exit_code"], 5);
    EXPECT_EQ(j["storage"]["state"], "failed");
    EXPECT_NE(j["storage"]["error"].get<std::string>().find(dir.file("host/Records")),
              std::string::npos)
        << j.dump();
    EXPECT_EQ(j["records"][0]["stored"], false);
    EXPECT_EQ(j["records"][0]["success"], true) << "the operation itself ran";
  }

  records::testing::PgServer server;
  fs::TempDir dir;
  Options options;
  std::string err;
};

TEST_F(RecordStorage, ARecordTheStationsOwnFileCannotTakeExits5) {
  spoilRecordsFolder();
  expectLost();
}

TEST_F(RecordStorage, ARecordNeitherTheServerNorTheOutboxTakesExits5) {
  useServer();
  spoilRecordsFolder();
  ASSERT_EQ(server.stop(), "");
  expectLost();
}

// The same spoiled folder as in the two tests above, but with the server up: the missing outbox
// alone costs nothing, so the exit status is 0 and standard error stays empty.
TEST_F(RecordStorage, WithoutItsOutboxTheStationWritesStraightToTheServer) {
  useServer();
  spoilRecordsFolder();
  EXPECT_EQ(run(), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(result()["storage"], Json({{"state", "stored"}}));
  EXPECT_EQ(onServer(), 1);
}

TEST_F(RecordStorage, WithTheServerAwayTheResultSaysTheRecordWaitsAndForwardSendsItOn) {
  useServer();
  ASSERT_EQ(server.stop(), "");
  EXPECT_EQ(run(), 0) << err;
  const Json j = result();
  EXPECT_EQ(j["storage"], Json({{"state", "kept"}, {"waiting", 1}}));
  EXPECT_EQ(j["records"][0]["stored"], false) << "in the outbox, not in the store";

  // Replaces both texts on each call, so the checks after the second call see nothing of the
  // first.
  auto forward = [&](std::string& out, std::string& error) {
    std::ostringstream o, e;
    const int rc = runRecords({"--host-folder", options.hostFolder, "--forward"}, o, e);
    out = o.str();
    error = e.str();
    return rc;
  };
  std::string out, error;
  EXPECT_EQ(forward(out, error), 1);
  EXPECT_EQ(out, "forwarded 0, waiting 1\n");
  EXPECT_NE(error.find("kvvalmo records: 1 still waiting: "), std::string::npos) << error;

  // The ini still holds the URI written before the stop, so the restarted server has to answer at
  // that same URI for the record to arrive.
  ASSERT_EQ(server.start(), "");
  EXPECT_EQ(forward(out, error), 0) << error;
  EXPECT_EQ(out, "forwarded 1, waiting 0\n");
  EXPECT_EQ(onServer(), 1);
}

TEST_F(RecordStorage, ARecordInItsStoreSaysSo) {
  EXPECT_EQ(run(), 0) << err;
  EXPECT_EQ(result()["storage"], Json({{"state", "stored"}}));
  std::ostringstream o, e;
  EXPECT_EQ(runRecords({"--host-folder", options.hostFolder, "--forward"}, o, e), 0);
  // With the station's own record file there is no outbox to send, so --forward counts as done and
  // exits 0.
  EXPECT_NE(o.str().find("forwarded 0, waiting 0: "), std::string::npos) << o.str();
}

}  // namespace
}  // namespace kv::app
