/*
 * Puts a local SQLite outbox in front of a primary store, so that a write succeeds when either of
 * them takes it. A write tries for mutex_, forwards what already waits, offers its own row to the
 * primary and, failing that, keeps it in the outbox. Two connections lead to the same outbox file:
 * outbox_ shares mutex_ with primary_ and serves forwards and merged reads, while writer_ has
 * writerMutex_ and serves keeping and counting, which therefore go on during a slow forward. The
 * two mutexes are not held together; outboxErrorMutex_ is taken last and briefly. Lists merge both
 * stores, whereas summaries come from the primary alone.
 */
#include "records/outbox_store.h"

#include <algorithm>
#include <limits>
#include <set>

#include "records/pg_store.h"

namespace kv::records {
namespace {

constexpr size_t kBatch = 64;  // records read from the outbox at a time while forwarding
// After the primary took long to fail to open, an operation's record goes straight to the
// outbox for this long: a server that does not answer must not hold up every operation for
// its connect timeout.
constexpr auto kRetryAfter = std::chrono::seconds(10);
// A failed open that takes longer than this starts the pause above; a quicker failure starts none.
constexpr auto kSlowConnect = std::chrono::milliseconds(500);

// When a record was set aside, as a record's own times are written.
std::string utcNow() {
  return utcTimestampOf(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

// The order of every listing: newest first, then by UUID.
template <class Row>
bool newerFirst(const Row& a, const Row& b) {
  // The times are compared as text, which follows time only while they share one fixed-width
  // format. The UUID settles equal times, so the order is the same on every run; the merge in
  // eachRecord needs the primary to stream in this same order.
  return a.started != b.started ? a.started > b.started : a.uuid < b.uuid;
}

}  // namespace

std::unique_ptr<OutboxStore> OutboxStore::open(Connect primary, const std::string& outboxPath,
                                               std::string& error) {
  std::unique_ptr<OutboxStore> store(new OutboxStore(std::move(primary), outboxPath));
  {
    // opened() does no locking for the handle itself: writer_ needs writerMutex_ held, outbox_
    // needs mutex_.
    std::lock_guard lock(store->writerMutex_);
    store->opened(store->writer_);
  }
  std::lock_guard lock(store->mutex_);
  store->opened(store->outbox_);
  error = store->outboxError();
  // The result is dropped, but a failure leaves its reason in primaryError_ and may set retryAt_.
  // The caller waits here for one connection attempt.
  store->connected();  // a primary that is away now is tried again later
  return store;
}

// A failed open leaves the handle null, so the next call tries again and an outbox that becomes
// usable is picked up without a restart. The error text has its own mutex because the two handles
// are opened under different ones.
SqliteStore* OutboxStore::opened(std::unique_ptr<SqliteStore>& handle) {
  if (handle) return handle.get();
  std::string why;
  handle = SqliteStore::open(outboxPath_, why);
  std::lock_guard lock(outboxErrorMutex_);
  outboxError_ = handle ? "" : "the outbox cannot be opened: " + why;
  return handle.get();
}

std::string OutboxStore::outboxError() {
  std::lock_guard lock(outboxErrorMutex_);
  return outboxError_;
}

std::unique_ptr<OutboxStore> OutboxStore::openPostgres(const std::string& uri,
                                                       const std::string& outboxPath,
                                                       std::string& error) {
  // The connector is kept and called again long after this returns, so it holds its own copy of
  // the URI.
  return open(
      [uri](std::string& why) -> std::unique_ptr<RecordStore> { return PgStore::open(uri, why); },
      outboxPath, error);
}

bool OutboxStore::connected(bool eager) {
  // Once opened, the primary stays for the life of this object; later failures show up in what its
  // calls return, not here.
  if (primary_) return true;
  const auto start = std::chrono::steady_clock::now();
  // Only callers that pass false, the write paths, respect the pause. Reads and forward() try at
  // once.
  if (!eager && start < retryAt_) return false;
  std::string why;
  primary_ = connect_(why);
  if (!primary_) {
    primaryError_ = why.empty() ? "the shared store cannot be opened" : why;
    // A server that refuses is asked again at the next operation; one that made us wait is
    // left to the retry timer for a while.
    const auto now = std::chrono::steady_clock::now();
    // A connect that fails after 600 ms is over the 500 ms limit, so writes skip the primary for
    // the next 10 s. One refused after 20 ms sets retryAt_ to now, which the next call has already
    // reached.
    retryAt_ = now - start > kSlowConnect ? now + kRetryAfter : now;
  }
  return primary_ != nullptr;
}

// Needs mutex_ held. Each pass removes or sets aside every record of its batch or returns, so the
// loop ends once the outbox is drained: 130 records go as 64, 64 and 2, and a fourth, empty read
// moves on to the pack runs. Records kept through writer_ meanwhile are picked up by a later read.
std::string OutboxStore::forwardLocked(bool& outboxFault, bool eager) {
  outboxFault = false;
  SqliteStore* outbox = opened(outbox_);
  if (!outbox) {
    outboxFault = true;
    return outboxError();
  }
  for (;;) {
    std::string error;
    const auto batch = outbox->oldest(kBatch, error);
    if (!batch) {
      outboxFault = true;
      return "the outbox cannot be read: " + error;
    }
    // An empty outbox is found before the primary is tried, so forwarding nothing succeeds even
    // while the server is away.
    if (batch->empty()) return forwardPackRunsLocked(*outbox, outboxFault, eager);
    if (!connected(eager)) return primaryError_;
    for (const Record& r : *batch) {
      bool refused = false;
      if (std::string why = primary_->offer(r, refused); !why.empty()) {
        // Not refused means that the primary may take it later. Stopping here leaves this record
        // first in line and keeps the order.
        if (!refused) {
          primaryError_ = why;
          return why;
        }
        // Refused for good: it waits apart, so that the records behind it flow.
        if (std::string e = outbox->setAside(r.uuid, why, utcNow()); !e.empty()) {
          outboxFault = true;
          return "the outbox cannot set aside a record the shared store refused: " + e;
        }
        // A refusal is still an answer, so the primary no longer counts as failing.
        primaryError_.clear();
        continue;
      }
      primaryError_.clear();
      // Should this fail, the record goes again later and the primary keeps it once.
      if (std::string why = outbox->remove(r.uuid); !why.empty()) {
        outboxFault = true;
        return "the outbox cannot drop a forwarded record: " + why;
      }
    }
  }
}

// The same loop for pack runs, entered only after forwardLocked has read an empty batch of
// records. Needs mutex_ held.
std::string OutboxStore::forwardPackRunsLocked(SqliteStore& outbox, bool& outboxFault, bool eager) {
  for (;;) {
    std::string error;
    const auto batch = outbox.oldestPackRuns(kBatch, error);
    if (!batch) {
      outboxFault = true;
      return "the outbox cannot be read: " + error;
    }
    // The one place where a forward reports success: no records were left, and now no runs.
    if (batch->empty()) return "";
    if (!connected(eager)) return primaryError_;
    for (const PackRun& r : *batch) {
      bool refused = false;
      if (std::string why = primary_->offerPackRun(r, refused); !why.empty()) {
        if (!refused) {
          primaryError_ = why;
          return why;
        }
        if (std::string e = outbox.setAside(r.uuid, why, utcNow()); !e.empty()) {
          outboxFault = true;
          return "the outbox cannot set aside a pack run the shared store refused: " + e;
        }
        primaryError_.clear();
        continue;
      }
      primaryError_.clear();
      if (std::string why = outbox.removePackRun(r.uuid); !why.empty()) {
        outboxFault = true;
        return "the outbox cannot drop a forwarded pack run: " + why;
      }
    }
  }
}

// Same path as place(), with the failure given in `error`. A default Placement with no error means
// that the primary holds the run.
Placement OutboxStore::addPackRun(const PackRun& r, std::string& error) {
  Placement where;
  error.clear();
  if (r.uuid.empty()) {
    error = "a pack run needs its UUID";
    return where;
  }
  std::string failed;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    bool outboxFault = false;
    if (lock.owns_lock()) {
      // A forward stopped by the primary leaves older rows waiting, so this run must queue behind
      // them. One stopped by the outbox does not block it, since there is then no line to join.
      const bool clear = forwardLocked(outboxFault, false).empty() || outboxFault;
      if (clear && connected(false)) {
        bool refused = false;
        const std::string why = primary_->offerPackRun(r, refused);
        if (why.empty()) {
          primaryError_.clear();
          return where;
        }
        if (refused) {
          // The primary answered, so its error is cleared; the reason travels in `where` instead
          // and makes keep() set the run aside.
          primaryError_.clear();
          where.refused = why;
        } else {
          primaryError_ = why;
        }
      }
    }
    // primaryError_ may be read only under mutex_, so without the lock a fixed text stands in. The
    // text is used only if the outbox fails too.
    failed = lock.owns_lock() ? primaryError_ : "a forward to it is under way";
    if (!where.refused.empty()) failed = where.refused;
  }
  if (std::string why = keep(r, where.refused); !why.empty()) {
    error = "the pack run is not stored: the shared store: " + failed + "; the outbox: " + why;
    // A fresh Placement goes back, so a refusal is then told only in `error`.
    return {};
  }
  where.kept = true;
  where.waiting = waiting();
  return where;
}

// `refused` stays false even when the primary refuses the run, because the run is then kept in the
// outbox and counts as taken. An error means that neither store has it.
std::string OutboxStore::offerPackRun(const PackRun& r, bool& refused) {
  refused = false;
  std::string error;
  addPackRun(r, error);
  return error;
}

std::string OutboxStore::keep(const PackRun& r, const std::string& refused) {
  std::lock_guard lock(writerMutex_);
  SqliteStore* writer = opened(writer_);
  if (!writer) return outboxError();
  bool ignored = false;
  if (std::string why = writer->offerPackRun(r, ignored); !why.empty()) return why;
  // Storing comes first, because setting aside works on a row already in the outbox. The result is
  // not checked: a run left in line is offered again by the next forward, which sets it aside if
  // it is refused again.
  if (!refused.empty()) writer->setAside(r.uuid, refused, utcNow());
  return "";
}

// Runs the same read on both stores and joins the results. Holding mutex_ throughout keeps a
// forward from moving a row between the two reads, which could otherwise hide it or show it twice.
template <class Row, class Read>
std::optional<std::vector<Row>> OutboxStore::withWaiting(std::size_t limit, std::string& error,
                                                         Read read) {
  std::lock_guard lock(mutex_);
  if (!connected()) {
    error = "the shared store cannot be read: " + primaryError_;
    return std::nullopt;
  }
  std::string why;
  std::optional<std::vector<Row>> found = read(*primary_, why);
  if (!found) {
    error = "the shared store cannot be read: " + why;
    return std::nullopt;
  }
  // An outbox that cannot be opened holds nothing.
  if (SqliteStore* outbox = opened(outbox_)) {
    const auto waiting = read(*outbox, why);
    if (!waiting) {
      error = "the outbox cannot be read: " + why;
      return std::nullopt;
    }
    // Seeded with the primary's UUIDs, so a row that is in both stores, as after a lost answer,
    // appears once and in the primary's copy.
    std::set<std::string> have;
    for (const Row& r : *found) have.insert(r.uuid);
    for (const Row& r : *waiting)
      if (have.insert(r.uuid).second) found->push_back(r);
  }
  std::stable_sort(found->begin(), found->end(), [](const Row& a, const Row& b) {
    return a.started != b.started ? a.started > b.started : a.uuid < b.uuid;
  });
  // Each store has applied the filter's limit by itself, so the join can hold up to twice as many
  // rows. With a limit of 4, up to 8 are sorted and the newest 4 stay.
  if (limit > 0 && found->size() > limit) found->resize(limit);
  return found;
}

std::optional<std::vector<PackRun>> OutboxStore::packRuns(const PackRunFilter& f,
                                                          std::string& error) {
  // The runs behind a count are those the shared store counted, as its counts are.
  if (f.behind != PackRunFilter::Behind::Any)
    return fromPrimary(error, [&](RecordStore& s, std::string& why) { return s.packRuns(f, why); });
  // A limit of zero or less becomes 0, which withWaiting takes as no limit.
  return withWaiting<PackRun>(f.limit > 0 ? static_cast<std::size_t>(f.limit) : 0, error,
                              [&](RecordStore& s, std::string& why) { return s.packRuns(f, why); });
}

std::string OutboxStore::write(const Record& r) {
  Placement ignored;
  return place(r, ignored);
}

std::string OutboxStore::place(const Record& r, Placement& where) {
  where = {};
  if (r.uuid.empty()) return "a record needs its UUID";
  std::string failed;
  {
    // A forward under way (the retry timer's) may be waiting for the server: then the record
    // waits in the outbox behind those it sends, and the operation does not wait at all.
    std::unique_lock lock(mutex_, std::try_to_lock);
    // Nothing goes to the primary ahead of older records, unless the outbox that holds them
    // cannot be used: then a record the primary takes is better than one lost.
    bool outboxFault = false;
    if (lock.owns_lock()) {
      const bool clear = forwardLocked(outboxFault, false).empty() || outboxFault;
      // Asked again because a forward that found nothing waiting, or could not use the outbox, has
      // not tried the primary.
      if (clear && connected(false)) {
        bool refused = false;
        const std::string why = primary_->offer(r, refused);
        if (why.empty()) {
          primaryError_.clear();
          return "";
        }
        if (refused) {
          primaryError_.clear();
          where.refused = why;
        } else {
          primaryError_ = why;
        }
      }
    }
    // Copied before the lock goes, since keep() and waiting() below run without mutex_ and another
    // thread may change primaryError_ by then.
    failed = lock.owns_lock() ? primaryError_ : "a forward to it is under way";
    if (!where.refused.empty()) failed = where.refused;
  }
  if (std::string why = keep(r, where.refused); !why.empty())
    return "the record is not stored: the shared store: " + failed + "; the outbox: " + why;
  where.kept = true;
  where.waiting = waiting();
  return "";
}

std::string OutboxStore::keep(const Record& r, const std::string& refused) {
  std::lock_guard lock(writerMutex_);
  SqliteStore* writer = opened(writer_);
  if (!writer) return outboxError();
  if (std::string why = writer->write(r); !why.empty()) return why;
  // Should this fail, the record is first in line and the next forward sets it aside.
  if (!refused.empty()) writer->setAside(r.uuid, refused, utcNow());
  return "";
}

std::optional<OutboxStore::Contents> OutboxStore::contents(std::string& error) {
  std::lock_guard lock(writerMutex_);
  SqliteStore* writer = opened(writer_);
  if (!writer) {
    error = outboxError();
    return std::nullopt;
  }
  Contents c;
  std::string why;
  // Half the range, 2^63 - 1 where size_t has 64 bits, is the largest value that also fits a
  // signed integer of that width; in practice it means no limit.
  auto waiting = writer->oldest(std::numeric_limits<size_t>::max() / 2, why);
  // Skipped when the first read failed, so `why` still holds that failure.
  auto apart = waiting ? writer->setAsideRecords(why) : std::nullopt;
  if (!waiting || !apart) {
    error = "the outbox cannot be read: " + why;
    return std::nullopt;
  }
  c.waiting = std::move(*waiting);
  c.setAside = std::move(*apart);
  return c;
}

int64_t OutboxStore::setAside() {
  std::lock_guard lock(writerMutex_);
  SqliteStore* writer = opened(writer_);
  std::string error;
  // -1 keeps "cannot tell" apart from 0, "none set aside".
  return writer ? writer->setAsideCount(error).value_or(-1) : -1;
}

std::optional<std::vector<Record>> OutboxStore::query(const Filter& f, std::string& error) {
  return withWaiting<Record>(f.limit, error,
                             [&](RecordStore& s, std::string& why) { return s.query(f, why); });
}

// Streams the primary and slips the waiting records in by order. `each` runs with mutex_ held, so
// it must not call methods here that take that mutex, such as query() or forward(); other threads'
// writes go to the outbox meanwhile.
bool OutboxStore::eachRecord(const Filter& f, const EachRecord& each, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!connected()) {
    error = "the shared store cannot be read: " + primaryError_;
    return false;
  }
  std::string why;
  // The records still waiting are few: they are held and merged into the primary's stream.
  std::vector<Record> waiting;
  if (SqliteStore* outbox = opened(outbox_)) {
    auto held = outbox->query(f, why);
    if (!held) {
      // The primary's fault, if it has one, comes first.
      std::string primaryWhy;
      // A probe only: its callback stops at the first record, so the primary is tested without
      // reading everything.
      if (!primary_->eachRecord(
              f, [](const Record&) { return false; }, primaryWhy))
        error = "the shared store cannot be read: " + primaryWhy;
      else
        error = "the outbox cannot be read: " + why;
      return false;
    }
    waiting = std::move(*held);
  }
  std::stable_sort(waiting.begin(), waiting.end(), newerFirst<Record>);
  size_t next = 0, given = 0;
  bool more = true;
  const auto give = [&](const Record& r) {
    // The record is handed over before it is counted. With a limit of 4, the first three calls
    // return true and the fourth, already delivered, returns false.
    more = each(r) && (f.limit == 0 || ++given < f.limit);
    return more;
  };
  const bool read = primary_->eachRecord(
      f,
      [&](const Record& r) {
        // Suppose 10:05 and 10:01 wait and the primary streams 10:03 and the same 10:01. On 10:03,
        // the waiting 10:05 goes out first, then 10:03. On 10:01, the waiting copy is skipped and
        // the primary's is given, once.
        while (next < waiting.size() && newerFirst<Record>(waiting[next], r))
          if (!give(waiting[next++])) return false;
        if (next < waiting.size() && waiting[next].uuid == r.uuid) ++next;  // the primary has it
        return give(r);
      },
      why);
  if (!read) {
    error = "the shared store cannot be read: " + why;
    return false;
  }
  while (more && next < waiting.size()) give(waiting[next++]);
  return true;
}

// For answers that cannot be merged row by row, such as counts. The read must return an optional,
// whose empty state means failure. The spelled-out return type lets packRuns above call this
// before its body has been seen.
template <class Read>
auto OutboxStore::fromPrimary(std::string& error, Read read)
    -> decltype(read(std::declval<RecordStore&>(), error)) {
  std::lock_guard lock(mutex_);
  if (!connected()) {
    error = "the shared store cannot be read: " + primaryError_;
    return std::nullopt;
  }
  std::string why;
  auto found = read(*primary_, why);
  if (!found) error = "the shared store cannot be read: " + why;
  return found;
}

// Like the three methods below it, this passes the bounds on unchanged and reads under mutex_, so
// it waits for a forward under way.
std::optional<std::vector<StationSummary>> OutboxStore::stations(const std::string& since,
                                                                 const std::string& until,
                                                                 std::string& error) {
  return fromPrimary(
      error, [&](RecordStore& s, std::string& why) { return s.stations(since, until, why); });
}

std::optional<FailureCounts> OutboxStore::failures(const std::string& since,
                                                   const std::string& until, std::string& error) {
  return fromPrimary(
      error, [&](RecordStore& s, std::string& why) { return s.failures(since, until, why); });
}

std::optional<LineYield> OutboxStore::packRunYield(const std::string& since,
                                                   const std::string& until, std::string& error) {
  return fromPrimary(
      error, [&](RecordStore& s, std::string& why) { return s.packRunYield(since, until, why); });
}

std::optional<std::vector<HourCounts>> OutboxStore::hourly(const std::string& since,
                                                           const std::string& until,
                                                           std::string& error) {
  return fromPrimary(error,
                     [&](RecordStore& s, std::string& why) { return s.hourly(since, until, why); });
}

// Waits for mutex_ instead of giving up as a write does, and ignores the pause after a slow
// connect, so it can block for a whole connection attempt.
std::string OutboxStore::forward() {
  std::lock_guard lock(mutex_);
  bool outboxFault = false;
  return forwardLocked(outboxFault);
}

// On the writer's connection: a status line asks while a forward may wait for the server.
int64_t OutboxStore::waiting() {
  std::lock_guard lock(writerMutex_);
  SqliteStore* writer = opened(writer_);
  std::string error;
  // Waiting records and pack runs are counted together: two records and one run give 3.
  return writer ? writer->count(error).value_or(-1) : -1;
}

// Takes mutex_, so unlike waiting() and outboxError() it can be held up by a forward that waits
// for the server.
std::string OutboxStore::primaryError() {
  std::lock_guard lock(mutex_);
  return primaryError_;
}

}  // namespace kv::records
