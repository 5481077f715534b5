// The embedded record store on real SQLite files, beyond what every store promises
// (record_store_test.cpp): old files migrate, a zero byte is kept, a kill in the middle of
// writing loses nothing reported written, an outbox gives its records oldest first.
#include "records/sqlite_store.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/fs/temp_dir.h"
#include "records/schema.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

// Short name for the sample builder, which gives a new UUID on each call, so two samples are never
// the same record to the store.
const auto sample = testing::sampleRecord;

// Each test gets a scratch folder of its own. The store file sits in a `Records` subfolder that
// does not exist yet, so a first open must create the folder as well as the file.
class Sqlite : public ::testing::Test {
 protected:
  // Returns a null pointer after marking the test failed when the open fails, because a helper
  // with a return value cannot use ASSERT. Check the result before dereferencing it.
  std::unique_ptr<SqliteStore> open() {
    std::string error;
    auto s = SqliteStore::open(path, error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  // A failed query marks the test failed and comes back as an empty list. The default filter has
  // empty fields and limit 0, so it asks for every record.
  std::vector<Record> all(SqliteStore& s, const Filter& f = {}) {
    std::string error;
    auto r = s.query(f, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(std::vector<Record>{});
  }
  // Must stay declared before `path`, whose initialiser calls it; members are initialised in
  // declaration order.
  fs::TempDir dir;
  std::string path = dir.file("Records/records.sqlite");
};

// SQLite text holds a zero byte, which PostgreSQL text cannot (see the PostgreSQL store's tests).
TEST_F(Sqlite, AZeroByteInATextComesBackWithIt) {
  auto s = open();
  const std::string serial = "'; DROP TABLE records; --";
  Record r = sample(serial, "2026-12-23T20:45:00.000Z", "chem-update");
  r.operatorName = "O'Brien \"quoted\" \\ back";
  r.message = std::string("line one\nline two\0after a zero", 30);
  ASSERT_EQ(s->write(r), "");
  Filter byPack;
  byPack.pack = serial;
  const auto found = all(*s, byPack);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], r);
}

// A file from before the gauge's own time was kept apart: its records' duration was the
// gauge's, and stays their gauge_ms.
TEST_F(Sqlite, ARecordStoredBeforeGaugeTimeGetsItsDurationAsGaugeTime) {
  {
    sqlite3* db = nullptr;
    std::filesystem::create_directories(dir.file("Records"));
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, schema::kSqliteVersionTable, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, schema::migrations()[0].sqlite, nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO schema_version (version) VALUES (1);"
                           "INSERT INTO records VALUES ('u-1', '2026-12-23T20:45:00.000Z', "
                           "'2026-12-23T20:45:20.000Z', 20000, 'line-1', 'ana', 'PK', '0550', "
                           "'0110', '550_1_10', 'simulator', 'cal-cc-offset', 1, 0, 'done', 12, "
                           "0, '1.0.2')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->schemaVersion(), SqliteStore::currentSchemaVersion());
  const auto found = all(*s, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].durationMs, 20000);
  EXPECT_EQ(found[0].gaugeMs, 20000);
}

TEST_F(Sqlite, AnOldFileIsMigratedAndANewerOneRefused) {
  {
    sqlite3* db = nullptr;
    // SQLite creates a missing file but not a missing folder, so the raw open below needs this
    // first.
    std::filesystem::create_directories(dir.file("Records"));
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A file from before the first schema: the version table alone, at 0.
    sqlite3_exec(db, "CREATE TABLE schema_version (version INTEGER NOT NULL)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->schemaVersion(), SqliteStore::currentSchemaVersion());
  EXPECT_EQ(s->write(sample("PK", "2026-12-23T20:45:00.000Z", "dfi-write")), "");
  // Lets go of the store before a raw connection edits the same file.
  s.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The result needs no check of its own: if the update did not take, the open below would succeed
  // and fail the test.
  sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string error;
  EXPECT_FALSE(SqliteStore::open(path, error));
  EXPECT_NE(error.find("schema version 99, newer than this kvvalmo knows"), std::string::npos)
      << error;
}

TEST_F(Sqlite, AFileThatCannotBeMadeSaysWhy) {
  std::string error;
  // Not even root can make folders under /proc, so this fails whoever runs the tests.
  EXPECT_FALSE(SqliteStore::open("/proc/kv-no-such-place/records.sqlite", error));
  EXPECT_NE(error.find("/proc/kv-no-such-place"), std::string::npos) << error;
}

// A child writes records and reports each UUID once its write returned; it is killed at some
// moment. Every UUID it reported is in the file afterwards, and the file opens.
TEST_F(Sqlite, AKillDuringWritesLosesNothingReportedWritten) {
  // Creates the file and its schema before the fork. The temporary store is gone at the end of the
  // statement, so no SQLite connection is carried into the child, which SQLite forbids.
  ASSERT_TRUE(open());
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through `_exit` alone, so it never runs the parent's test teardown, which
  // would include the scratch folder's destructor. Codes 2, 3 and 4 tell a failed open, write and
  // report apart in the status printed below.
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string error;
    auto s = SqliteStore::open(path, error);
    if (!s) ::_exit(2);
    for (int i = 0;; ++i) {
      const Record r = sample("PK-" + std::to_string(i), "2026-12-23T20:45:00.000Z", "chem-update");
      // The order is the point of the test: a UUID enters the pipe only after its write returned,
      // so each one reported must be found later.
      if (!s->write(r).empty()) ::_exit(3);
      const std::string line = r.uuid + "\n";
      if (::write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ::_exit(4);
    }
  }
  ::close(pipeFds[1]);
  std::string reported;
  char buf[4096];
  // A line is 36 characters and a newline, so the loop waits for 40 lines, 1480 bytes. The parent
  // has closed its own write end, so a child that dies early gives end of file here instead of a
  // hang.
  while (reported.size() < 37 * 40) {  // some records in, then the kill lands mid-write
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    reported.append(buf, static_cast<size_t>(n));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Lines sent before the kill stay in the pipe after the child's death and count as reported too.
  // The loop ends when the pipe is empty, as no writer is left.
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    reported.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

  auto s = open();
  ASSERT_TRUE(s);
  std::set<std::string> stored;
  // Only one direction is checked: the file may hold a record whose write finished but whose UUID
  // was not yet sent.
  for (const Record& r : all(*s)) stored.insert(r.uuid);
  size_t count = 0;
  for (size_t at = 0; at + 37 <= reported.size(); at += 37, ++count)
    EXPECT_TRUE(stored.count(reported.substr(at, 36))) << reported.substr(at, 36);
  EXPECT_GE(count, 40u);
}

// The dashboard as a service sees the host folder read-only, so it can make no -wal or -shm
// file there; the writer leaves them, and the reader reads all the same. The child makes the
// folder read-only for itself alone, in a mount namespace of its own.
TEST_F(Sqlite, AReaderOnAReadOnlyFolderReadsWhatTheWriterLeft) {
  {
    auto s = open();
    ASSERT_EQ(s->write(sample("PK-RO", "2026-12-23T20:45:00.000Z", "chem-update")), "");
  }
  enum : int { kRead = 0, kNotRead = 1, kNoReadOnlyFolder = 2 };
  const std::string folder = dir.file("Records");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string uid = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gid = "0 " + std::to_string(::getgid()) + " 1";
    const auto put = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      return bool(out << text << std::flush);
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", uid) || !put("/proc/self/gid_map", gid) ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      ::_exit(kNoReadOnlyFolder);
    std::string error;
    auto reader = SqliteStore::openReadOnly(path, error);
    if (!reader) ::_exit(kNotRead);
    const auto found = reader->query({}, error);
    ::_exit(found && found->size() == 1 ? kRead : kNotRead);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), kNoReadOnlyFolder)
      << "the test needs user and mount namespaces (unshare) to make the folder read-only";
  EXPECT_EQ(WEXITSTATUS(status), kRead) << "the records could not be read from a read-only folder";
}

// The outbox's use: read in the order stored (not by start time), removed one by one.
TEST_F(Sqlite, OldestComesInTheOrderStoredAndRemoveTakesTheDetailsToo) {
  auto s = open();
  // Start times disagree with the order stored: sorted by start these would come b, a, c.
  const Record a = sample("PK-A", "2026-12-23T12:00:00.000Z", "chem-update");
  const Record b = sample("PK-B", "2026-12-22T12:00:00.000Z", "chem-update");
  const Record c = sample("PK-C", "2026-12-24T12:00:00.000Z", "chem-update");
  for (const Record& r : {a, b, c}) ASSERT_EQ(s->write(r), "");
  auto oldest = [&](size_t limit) {
    std::string error;
    auto r = s->oldest(limit, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(std::vector<Record>{});
  };
  // An unreadable file gives -1, which no expected count equals.
  auto count = [&] {
    std::string error;
    return s->count(error).value_or(-1);
  };
  EXPECT_EQ(oldest(10), (std::vector<Record>{a, b, c}));
  EXPECT_EQ(oldest(2), (std::vector<Record>{a, b}));
  EXPECT_EQ(count(), 3);

  // The newest removed, then one more stored: it still comes last.
  EXPECT_EQ(s->remove(c.uuid), "");
  const Record d = sample("PK-D", "2026-12-20T12:00:00.000Z", "chem-update");
  ASSERT_EQ(s->write(d), "");
  EXPECT_EQ(s->remove(a.uuid), "");
  EXPECT_EQ(s->remove(a.uuid), "") << "removing what is gone is no error";
  EXPECT_EQ(oldest(10), (std::vector<Record>{b, d}));
  EXPECT_EQ(count(), 2);

  // A removed UUID stored again comes whole, its old details gone with it.
  Record again = a;
  // The first `a` held one value, 0315 to 1210. If it had survived the removal, the record would
  // come back with two values and differ from `again`.
  again.values = {{"Chem ID", "1210", "0315"}};
  ASSERT_EQ(s->write(again), "");
  EXPECT_EQ(oldest(10), (std::vector<Record>{b, d, again}));
}

TEST(Uuid, IsVersionFourAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = newUuid();
    ASSERT_EQ(u.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, the version, and
    // index 19 the first of the fourth, whose top bits are the variant.
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_TRUE(seen.insert(u).second) << u;
  }
}

// Stations fork workers: a child must not repeat the UUIDs its parent goes on to make.
TEST(Uuid, AForkedChildMakesOthersThanItsParent) {
  // Called before the fork so that any state the generator keeps already exists and is copied into
  // the child.
  newUuid();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string u = newUuid();
    ::_exit(::write(fds[1], u.data(), u.size()) == 36 ? 0 : 1);
  }
  ::close(fds[1]);
  char buf[36];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(n, 36);
  // The parent's next UUID is the one a child with a copied generator would have made as well.
  EXPECT_NE(std::string(buf, 36), newUuid());
}

}  // namespace
}  // namespace kv::records
