// A station's outbox in front of a real PostgreSQL server of the test's own: the server goes
// away and comes back, and every record reaches it once, in the order the station wrote them.
#include "records/outbox_store.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fs/temp_dir.h"
#include "records/pg_store.h"
#include "records/testing/pg_server.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

using testing::samplePackRun;
using testing::sampleRecord;

// The PostgreSQL store as the primary, noting each UUID it took, in order.
class Noted : public RecordStore {
 public:
  Noted(std::unique_ptr<PgStore> s, std::vector<std::string>& took)
      : s_(std::move(s)), took_(took) {}
  std::string write(const Record& r) override {
    bool refused = false;
    return offer(r, refused);
  }
  std::string offer(const Record& r, bool& refused) override {
    std::string why = s_->offer(r, refused);
    if (why.empty()) took_.push_back(r.uuid);
    return why;
  }
  std::optional<std::vector<Record>> query(const Filter& f, std::string& error) override {
    return s_->query(f, error);
  }
  bool eachRecord(const Filter& f, const EachRecord& each, std::string& error) override {
    return s_->eachRecord(f, each, error);
  }
  std::string offerPackRun(const PackRun& r, bool& refused) override {
    std::string why = s_->offerPackRun(r, refused);
    if (why.empty()) took_.push_back("run " + r.uuid);
    return why;
  }
  std::optional<std::vector<PackRun>> packRuns(const PackRunFilter& f,
                                               std::string& error) override {
    return s_->packRuns(f, error);
  }
  std::optional<LineYield> packRunYield(const std::string& since, const std::string& until,
                                        std::string& error) override {
    return s_->packRunYield(since, until, error);
  }
  std::optional<std::vector<HourCounts>> hourly(const std::string& since, const std::string& until,
                                                std::string& error) override {
    return s_->hourly(since, until, error);
  }

 private:
  std::unique_ptr<PgStore> s_;
  std::vector<std::string>& took_;
};

class Outbox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server.start(), ""); }
  // The test's server as the station's primary, noting what it took.
  OutboxStore::Connect primary() {
    return [this](std::string& why) -> std::unique_ptr<RecordStore> {
      auto pg = PgStore::open(server.uri(), why);
      if (!pg) return nullptr;
      return std::make_unique<Noted>(std::move(pg), took);
    };
  }
  std::unique_ptr<OutboxStore> open() {
    std::string error;
    auto s = OutboxStore::open(primary(), outboxPath, error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  // What the server holds, read past the station.
  std::vector<Record> onServer() {
    std::string error;
    auto pg = PgStore::open(server.uri(), error);
    EXPECT_TRUE(pg) << error;
    if (!pg) return {};
    auto r = pg->query({}, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(std::vector<Record>{});
  }
  static std::vector<std::string> uuidsOf(const std::vector<Record>& rs) {
    std::vector<std::string> u;
    for (const Record& r : rs) u.push_back(r.uuid);
    return u;
  }
  // Records started a minute apart, so that the server's newest-first order is theirs reversed.
  std::vector<Record> next(int n) {
    std::vector<Record> out;
    for (int i = 0; i < n; ++i, ++minute) {
      char started[48];
      std::snprintf(started, sizeof started, "2026-12-23T%02d:%02d:00.000Z", minute / 60,
                    minute % 60);
      out.push_back(sampleRecord("PK-" + std::to_string(minute), started, "chem-update"));
    }
    return out;
  }

  testing::PgServer server;
  fs::TempDir dir;
  std::string outboxPath = dir.file("Records/outbox.sqlite");
  std::vector<std::string> took;  // what the primary took, in order
  int minute = 0;
};

TEST_F(Outbox, TheServerAwayMidRunGetsEveryRecordOnceAndInOrder) {
  auto s = open();
  ASSERT_TRUE(s);
  const auto early = next(3), during = next(5);
  for (const Record& r : early) ASSERT_EQ(s->write(r), "");
  EXPECT_EQ(s->waiting(), 0);

  ASSERT_EQ(server.stop(), "");
  for (size_t i = 0; i < during.size(); ++i) {
    EXPECT_EQ(s->write(during[i]), "") << "kept in the outbox counts as written";
    EXPECT_EQ(s->waiting(), static_cast<int64_t>(i + 1));
  }
  EXPECT_NE(s->primaryError(), "");
  EXPECT_NE(s->forward(), "") << "nothing to forward to";
  EXPECT_EQ(s->waiting(), 5);

  ASSERT_EQ(server.start(), "");
  EXPECT_EQ(s->forward(), "");
  EXPECT_EQ(s->waiting(), 0);
  EXPECT_EQ(s->forward(), "") << "an empty outbox forwards nothing";
  std::vector<std::string> expected = uuidsOf(early);
  for (const Record& r : during) expected.push_back(r.uuid);
  EXPECT_EQ(took, expected) << "once each, oldest first";
  std::vector<Record> all = early;
  all.insert(all.end(), during.begin(), during.end());
  std::reverse(all.begin(), all.end());
  EXPECT_EQ(onServer(), all) << "whole, with their details";
}

// Read one at a time, the server's records and those still waiting come merged as a query
// gives them: newest first, each once, the filter's limit over both.
TEST_F(Outbox, RecordsReadOneAtATimeMergeTheWaitingOnesAsTheQueryDoes) {
  const auto records = next(9);
  {
    std::string error;
    auto pg = PgStore::open(server.uri(), error);
    ASSERT_TRUE(pg) << error;
    auto box = SqliteStore::open(outboxPath, error);
    ASSERT_TRUE(box) << error;
    // Waiting: the oldest, the newest, two among the server's, and one the server has too
    // (its answer was lost).
    for (size_t i : std::vector<size_t>{0, 3, 4, 6, 8}) ASSERT_EQ(box->write(records[i]), "");
    for (size_t i : std::vector<size_t>{1, 2, 5, 6, 7}) ASSERT_EQ(pg->write(records[i]), "");
  }
  auto s = open();
  ASSERT_TRUE(s);
  auto streamed = [&](const Filter& f) {
    std::vector<Record> got;
    std::string error;
    EXPECT_TRUE(s->eachRecord(
        f,
        [&](const Record& r) {
          got.push_back(r);
          return true;
        },
        error))
        << error;
    return got;
  };
  std::vector<Record> newest(records.rbegin(), records.rend());
  struct {
    const char* what;
    Filter filter;
    std::vector<Record> expected;
  } cases[] = {
      {"everything", {}, newest},
      {"the newest few", {.limit = 4}, {newest.begin(), newest.begin() + 4}},
      {"one pack", {.pack = records[4].pack}, {records[4]}},
      {"nothing matches", {.pack = "PK-none"}, {}},
  };
  for (const auto& k : cases) {
    std::string error;
    EXPECT_EQ(s->query(k.filter, error), k.expected) << k.what << error;
    EXPECT_EQ(streamed(k.filter), k.expected) << k.what;
  }
  EXPECT_EQ(s->waiting(), 5) << "reading forwards nothing";
  ASSERT_EQ(server.stop(), "");
  std::string error;
  EXPECT_FALSE(s->eachRecord(
      {}, [](const Record&) { return true; }, error));
  EXPECT_NE(error.find("the shared store cannot be read"), std::string::npos) << error;
}

TEST_F(Outbox, AStationThatOpensWhileTheServerIsAwayWorksAndKeepsTheOrder) {
  ASSERT_EQ(server.stop(), "");
  auto s = open();
  ASSERT_TRUE(s) << "the store opens without its server";
  const auto waitingOnes = next(2), later = next(1);
  for (const Record& r : waitingOnes) ASSERT_EQ(s->write(r), "");
  EXPECT_EQ(s->waiting(), 2);
  std::string error;
  EXPECT_FALSE(s->query({}, error));
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;

  ASSERT_EQ(server.start(), "");
  // No forward() first: the write itself sends the older ones ahead of it.
  ASSERT_EQ(s->write(later[0]), "");
  EXPECT_EQ(s->waiting(), 0);
  EXPECT_EQ(took,
            (std::vector<std::string>{waitingOnes[0].uuid, waitingOnes[1].uuid, later[0].uuid}));
  EXPECT_EQ(s->primaryError(), "");
}

// A pack run made while the server is away reaches it once, after the operation records it
// names, whether the retry timer or the next run sends it.
TEST_F(Outbox, APackRunWaitsBehindItsRecordsAndReachesTheServerOnce) {
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_EQ(server.stop(), "");
  const auto ops = next(2), nextPack = next(1);
  for (const Record& r : ops) ASSERT_EQ(s->write(r), "");
  const PackRun run =
      samplePackRun("PK-0", "2026-12-23T00:02:00.000Z", "PK-4S2P", {ops[0].uuid, ops[1].uuid});
  std::string error;
  const Placement where = s->addPackRun(run, error);
  EXPECT_EQ(error, "") << "kept in the outbox counts as stored";
  EXPECT_TRUE(where.kept);
  EXPECT_EQ(where.waiting, 3) << "the records and the run";
  ASSERT_EQ(s->write(nextPack[0]), "");
  EXPECT_NE(s->forward(), "");
  EXPECT_EQ(s->waiting(), 4);

  ASSERT_EQ(server.start(), "");
  EXPECT_EQ(s->packRuns({}, error), std::vector<PackRun>{run}) << "still waiting, yet found";
  EXPECT_EQ(s->forward(), "");
  EXPECT_EQ(s->forward(), "");
  EXPECT_EQ(s->waiting(), 0);
  EXPECT_EQ(took, (std::vector<std::string>{ops[0].uuid, ops[1].uuid, nextPack[0].uuid,
                                            "run " + run.uuid}))
      << "once each, the run after its records";
  auto pg = PgStore::open(server.uri(), error);
  ASSERT_TRUE(pg) << error;
  EXPECT_EQ(pg->packRuns({}, error), std::vector<PackRun>{run}) << "whole, once";

  // The server back and nothing forwarded yet: the next run sends what waits ahead of it.
  took.clear();
  ASSERT_EQ(server.stop(), "");
  const auto more = next(1);
  ASSERT_EQ(s->write(more[0]), "");
  ASSERT_EQ(server.start(), "");
  const PackRun second =
      samplePackRun("PK-1", "2026-12-23T00:05:00.000Z", "PK-4S2P", {more[0].uuid});
  EXPECT_FALSE(s->addPackRun(second, error).kept);
  EXPECT_EQ(error, "");
  EXPECT_EQ(took, (std::vector<std::string>{more[0].uuid, "run " + second.uuid}));
}

// A count is the server's, so the runs behind it are too; a run still waiting is listed among
// the others, not among those a count counted.
TEST_F(Outbox, TheRunsBehindACountAreTheServersAsItsCountsAre) {
  auto s = open();
  ASSERT_TRUE(s);
  const auto ops = next(2);
  for (const Record& r : ops) ASSERT_EQ(s->write(r), "");
  std::string error;
  const PackRun stored =
      samplePackRun("PK-0", "2026-12-23T00:02:00.000Z", "PK-4S2P", {ops[0].uuid});
  EXPECT_FALSE(s->addPackRun(stored, error).kept) << error;
  ASSERT_EQ(server.stop(), "");
  const PackRun waiting =
      samplePackRun("PK-1", "2026-12-23T00:03:00.000Z", "PK-4S2P", {ops[1].uuid});
  EXPECT_TRUE(s->addPackRun(waiting, error).kept) << error;
  ASSERT_EQ(server.start(), "");

  const char* since = "2026-12-23T00:00:00.000Z";
  const char* until = "2026-12-24T00:00:00.000Z";
  const auto yield = s->packRunYield(since, until, error);
  ASSERT_TRUE(yield) << error;
  EXPECT_EQ(yield->line.packs, 1);
  const auto behind =
      s->packRuns({.since = since, .until = until, .behind = PackRunFilter::Behind::Packs}, error);
  ASSERT_TRUE(behind) << error;
  EXPECT_EQ(*behind, std::vector<PackRun>{stored});
  const auto all = s->packRuns({.since = since, .until = until}, error);
  ASSERT_TRUE(all) << error;
  EXPECT_EQ(all->size(), 2u) << "the waiting one among all runs";
  const auto hours = s->hourly(since, until, error);
  ASSERT_TRUE(hours) << error;
  ASSERT_EQ(hours->size(), 1u);
  EXPECT_EQ(hours->front().runs, 1) << "the server's hours";
  EXPECT_EQ(hours->front().operations, 2);
}

TEST_F(Outbox, APackRunTheServerRefusesIsSetAsideAndTheRunsBehindItFlow) {
  struct {
    const char* what;
    std::string reason;
  } cases[] = {
      {"a zero byte", std::string("cut\0short", 9)},
      {"text that is not UTF-8", "J\xFCrgen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outboxPath = dir.file(std::string("Records/") + c.what + ".sqlite");
    took.clear();
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_EQ(server.stop(), "");
    PackRun bad = samplePackRun("PK-bad", "2026-12-23T00:01:00.000Z");
    bad.reason = c.reason;
    const PackRun good = samplePackRun("PK-good", "2026-12-23T00:02:00.000Z");
    std::string error;
    for (const PackRun& r : {bad, good}) EXPECT_TRUE(s->addPackRun(r, error).kept) << error;
    ASSERT_EQ(server.start(), "");
    EXPECT_EQ(s->forward(), "");
    EXPECT_EQ(took, std::vector<std::string>{"run " + good.uuid});
    EXPECT_EQ(s->waiting(), 0);
    EXPECT_EQ(s->setAside(), 1) << "kept, never sent again";
    EXPECT_EQ(s->forward(), "");
    EXPECT_EQ(took.size(), 1u);
  }
}

// The first delivery reached the server but its answer was lost, so the record stayed in the
// outbox: sending it again stores nothing twice.
TEST_F(Outbox, ARecordWhoseAnswerWasLostIsNotStoredTwice) {
  const Record r = next(1)[0];
  {
    std::string error;
    auto pg = PgStore::open(server.uri(), error);
    ASSERT_TRUE(pg) << error;
    ASSERT_EQ(pg->write(r), "");
    auto outbox = SqliteStore::open(outboxPath, error);
    ASSERT_TRUE(outbox) << error;
    ASSERT_EQ(outbox->write(r), "");
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->waiting(), 1);
  EXPECT_EQ(s->forward(), "");
  EXPECT_EQ(s->waiting(), 0);
  EXPECT_EQ(onServer(), std::vector<Record>{r}) << "once, with its details once";
}

// What PostgreSQL text cannot hold, and what the server says of it.
struct Refusal {
  const char* what;
  void (*spoil)(Record& r);
  const char* reason;
};
const Refusal kRefusals[] = {
    {"a zero byte", [](Record& r) { r.message = std::string("cut\0short", 9); }, "zero byte"},
    {"a pack serial that is not UTF-8",
     [](Record& r) {
       r.pack =
           "P\xFF"
           "1";
     },
     "invalid byte sequence for encoding \"UTF8\""},
    {"an input that is not UTF-8", [](Record& r) { r.inputs[0].value = "\xC3("; },
     "invalid byte sequence for encoding \"UTF8\""},
};

// A record the server refuses for good is set aside with its reason: the records behind it
// flow, it is never sent again, the station still sees it, and a server that is only away
// sets nothing aside.
TEST_F(Outbox, ARefusedRecordIsSetAsideAndTheOthersFlow) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.what);
    outboxPath = dir.file(std::string("Records/") + c.what + ".sqlite");
    took.clear();
    auto s = open();
    ASSERT_TRUE(s);
    auto rs = next(3);
    c.spoil(rs[1]);
    Placement where;
    for (const Record& r : rs) ASSERT_EQ(s->place(r, where), "");
    ASSERT_EQ(s->place(rs[1], where), "") << "the same record again";
    EXPECT_TRUE(where.kept);
    EXPECT_NE(where.refused.find(c.reason), std::string::npos) << where.refused;
    EXPECT_EQ(took, (std::vector<std::string>{rs[0].uuid, rs[2].uuid}));
    EXPECT_EQ(s->waiting(), 0);
    EXPECT_EQ(s->setAside(), 1);
    EXPECT_EQ(s->primaryError(), "") << "the server took the others";
    EXPECT_EQ(s->forward(), "");
    EXPECT_EQ(took.size(), 2u) << "never sent again";

    std::string error;
    const auto held = s->contents(error);
    ASSERT_TRUE(held) << error;
    EXPECT_TRUE(held->waiting.empty());
    ASSERT_EQ(held->setAside.size(), 1u);
    EXPECT_EQ(held->setAside[0].record, rs[1]);
    EXPECT_NE(held->setAside[0].reason.find(c.reason), std::string::npos);
    EXPECT_EQ(held->setAside[0].when.size(), rs[1].started.size());
    const auto seen = s->query({}, error);
    ASSERT_TRUE(seen) << error;
    for (const Record& r : rs)
      EXPECT_NE(std::find(seen->begin(), seen->end(), r), seen->end()) << "the station sees it";

    ASSERT_EQ(server.stop(), "");
    ASSERT_EQ(s->place(next(1)[0], where), "");
    EXPECT_EQ(where.refused, "");
    EXPECT_EQ(s->waiting(), 1);
    EXPECT_EQ(s->setAside(), 1);
    ASSERT_EQ(server.start(), "");
  }
}

// An outbox from before records were set aside may hold a refused one first in line: the
// next write forwards the others past it.
TEST_F(Outbox, ARefusedRecordFirstInAnOldOutboxNoLongerHoldsTheLine) {
  auto rs = next(3);
  rs[0].pack =
      "P\xFF"
      "1";
  {
    std::string error;
    auto outbox = SqliteStore::open(outboxPath, error);
    ASSERT_TRUE(outbox) << error;
    for (const Record& r : rs) ASSERT_EQ(outbox->write(r), "");
  }
  auto s = open();
  ASSERT_TRUE(s);
  const Record later = next(1)[0];
  ASSERT_EQ(s->write(later), "");
  EXPECT_EQ(took, (std::vector<std::string>{rs[1].uuid, rs[2].uuid, later.uuid}));
  EXPECT_EQ(s->waiting(), 0);
  EXPECT_EQ(s->setAside(), 1);
}

TEST_F(Outbox, EachRecordSaysWhetherItReachedTheServerOrWaits) {
  auto s = open();
  ASSERT_TRUE(s);
  const auto rs = next(3);
  Placement where;
  ASSERT_EQ(s->place(rs[0], where), "");
  EXPECT_FALSE(where.kept) << "on the server";
  ASSERT_EQ(server.stop(), "");
  for (int i = 1; i < 3; ++i) {
    ASSERT_EQ(s->place(rs[static_cast<size_t>(i)], where), "");
    EXPECT_TRUE(where.kept) << i;
    EXPECT_EQ(where.waiting, i);
  }
}

// The Records folder may be unusable (a file where the folder should be, a folder where the
// file should be, a full disk, as root too): the station says why and its records go straight
// to the server; only a record that neither takes is not written.
TEST_F(Outbox, AnOutboxThatCannotBeUsedSaysWhyAndTheServerStillGetsEveryRecord) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::TempDir& dir);
  };
  const Case cases[] = {
      {"the folder is a file",
       [](const fs::TempDir& dir) { std::ofstream(dir.file("Records")) << "not a folder"; }},
      {"the file is a folder",
       [](const fs::TempDir& dir) {
         std::filesystem::create_directories(dir.file("Records/outbox.sqlite"));
       }},
      {"the disk is full", [](const fs::TempDir&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TempDir place;
    c.spoil(place);
    outboxPath = place.file("Records/outbox.sqlite");
    const bool full = std::string(c.name) == "the disk is full";
    std::optional<fs::FileSizeLimit> cap;
    if (full) cap.emplace(0);
    std::string error;
    auto s = OutboxStore::open(primary(), outboxPath, error);
    ASSERT_TRUE(s) << "a station works without its outbox";
    EXPECT_NE(error.find("the outbox cannot be opened"), std::string::npos) << error;
    took.clear();
    const auto rs = next(3);
    for (const Record& r : rs) {
      Placement where;
      EXPECT_EQ(s->place(r, where), "");
      EXPECT_FALSE(where.kept);
    }
    EXPECT_EQ(took, uuidsOf(rs)) << "straight to the server";
    EXPECT_EQ(s->waiting(), -1);
    EXPECT_NE(s->forward().find("the outbox cannot be opened"), std::string::npos);

    ASSERT_EQ(server.stop(), "");
    const std::string lost = s->write(next(1)[0]);
    EXPECT_NE(lost.find("the record is not stored: the shared store: "), std::string::npos) << lost;
    EXPECT_NE(lost.find("; the outbox: the outbox cannot be opened"), std::string::npos) << lost;
    cap.reset();
    ASSERT_EQ(server.start(), "");
  }
}

// The window's retry timer forwards on a thread of its own while operations go on: a forward
// waiting for a server that does not answer holds up no operation, and a server that made the
// station wait is left to that timer for a while.
TEST(OutboxAway, NoOperationWaitsForAServerThatDoesNotAnswer) {
  fs::TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  bool inConnect = false, release = false;
  int attempts = 0;
  std::string error;
  auto s = OutboxStore::open(
      [&](std::string& why) -> std::unique_ptr<RecordStore> {
        std::unique_lock lock(m);
        if (++attempts == 3) {  // the forward's: held until the test lets it go
          inConnect = true;
          cv.notify_all();
          cv.wait(lock, [&] { return release; });
        }
        why = "cannot connect: refused";
        return nullptr;
      },
      dir.file("outbox.sqlite"), error);
  ASSERT_TRUE(s) << error;
  ASSERT_EQ(s->write(sampleRecord("PK-1", "2026-12-23T10:00:00.000Z", "chem-update")), "");
  std::thread forwarder([&] { s->forward(); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inConnect; });
  }
  EXPECT_EQ(s->write(sampleRecord("PK-2", "2026-12-23T10:00:01.000Z", "chem-update")), "")
      << "kept while the forward waits";
  EXPECT_EQ(s->waiting(), 2);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  forwarder.join();
  EXPECT_EQ(attempts, 3) << "the write did not try the server meanwhile";
}

TEST(OutboxAway, AServerThatMadeTheStationWaitIsLeftToTheRetryTimer) {
  fs::TempDir dir;
  int attempts = 0;
  std::string error;
  auto s = OutboxStore::open(
      [&](std::string& why) -> std::unique_ptr<RecordStore> {
        ++attempts;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a connect that times out
        why = "cannot connect: timeout expired";
        return nullptr;
      },
      dir.file("outbox.sqlite"), error);
  ASSERT_TRUE(s) << error;
  ASSERT_EQ(attempts, 1);
  ASSERT_EQ(s->write(sampleRecord("PK-1", "2026-12-23T10:00:00.000Z", "chem-update")), "");
  ASSERT_EQ(s->write(sampleRecord("PK-1", "2026-12-23T10:00:01.000Z", "chem-update")), "");
  EXPECT_EQ(attempts, 1) << "the operations' records went to the outbox at once, the second "
                            "not held up by forwarding the first";
  s->forward();
  EXPECT_EQ(attempts, 2) << "the retry timer asks anyway";
  EXPECT_EQ(s->waiting(), 2);
}

}  // namespace
}  // namespace kv::records
