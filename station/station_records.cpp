/*
 * Builds one record for each operation and one for each pack run, and hands them to a store that
 * openConfigured picks from the host folder's ini file. begin() notes the start time, the gauge
 * clock and the device's transfer counts; input(), value() and verify() add to the open record;
 * end() takes the differences, places the record and keeps a copy with its outcome. Pack runs take
 * a shorter path through addPackRun(). Both share store(), which opens the store on first need,
 * and lastEndedAt_, which keeps their times in order.
 */
#include "station/station_records.h"

#include <algorithm>
#include <chrono>

#include "platform/ini/profile.h"
#include "records/outbox_store.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"

namespace kv::app {
namespace {

using SysClock = std::chrono::system_clock;
constexpr size_t kIniValueLimit = 1024;

// Cuts the time to whole milliseconds, so both public functions below give the same form.
std::string format(SysClock::time_point t) {
  return records::utcTimestampOf(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

namespace {

// Where a host folder keeps its records: the shared database its kvValmo.ini names, else the
// SQLite file in its Records folder. Either is opened by the caller's choice of opener.
template <class Shared, class Local>
std::unique_ptr<records::RecordStore> openConfigured(const std::string& hostFolder,
                                                     std::string& error, Shared shared,
                                                     Local local) {
  // An empty folder stays empty and the paths are then relative to the working directory;
  // "/srv/kv" becomes "/srv/kv/".
  std::string folder = hostFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string uri =
      ini::readString("Records", "Database", "", folder + "kvValmo.ini", kIniValueLimit);
  if (uri.rfind("postgresql://", 0) == 0 || uri.rfind("postgres://", 0) == 0)
    return shared(uri, folder);
  if (!uri.empty()) {
    // A value that is set but has another form is an error, not a reason to use SQLite: records
    // must not go to a local file while the ini names something else.
    error = folder + "kvValmo.ini: [Records] Database is not a postgresql:// URI";
    return nullptr;
  }
  return local(folder + "Records/records.sqlite");
}

}  // namespace

std::unique_ptr<records::RecordStore> openStationStore(const std::string& hostFolder,
                                                       std::string& error) {
  return openConfigured(
      hostFolder, error,
      [&](const std::string& uri, const std::string& folder) {
        return records::OutboxStore::openPostgres(uri, folder + "Records/outbox.sqlite", error);
      },
      [&](const std::string& path) { return records::SqliteStore::open(path, error); });
}

// Makes the same choice as openStationStore, so a reader looks where the station writes. The
// folder is ignored for PostgreSQL because a reader has no outbox.
std::unique_ptr<records::RecordStore> openRecordReader(const std::string& hostFolder,
                                                       std::string& error) {
  return openConfigured(
      hostFolder, error,
      [&](const std::string& uri, const std::string&) {
        return records::PgStore::openReadOnly(uri, error);
      },
      [&](const std::string& path) { return records::SqliteStore::openReadOnly(path, error); });
}

std::string utcTimestamp() { return format(SysClock::now()); }

std::string utcTimestampOf(int64_t epochMs) {
  return format(SysClock::time_point(std::chrono::milliseconds(epochMs)));
}

// Opens nothing yet; the opener is kept for store(). Without `names` the pack and the operator
// live in ownNames_.
StationRecords::StationRecords(Clock& clock, std::function<StationFacts()> facts, StoreOpener open,
                               PackAndOperator* names)
    : clock_(clock),
      facts_(std::move(facts)),
      open_(std::move(open)),
      names_(names ? names : &ownNames_),
      wall_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   SysClock::now().time_since_epoch())
            .count();
      }) {}

// The old device is released first, so that only one device reports here; it must still exist at
// that point. Null just detaches. Attach between operations, since end() subtracts counts that
// begin() took from the device attached then.
void StationRecords::attach(host::HostDevice* device) {
  if (device_) device_->setRecorder(nullptr);
  device_ = device;
  if (device_) device_->setRecorder(this);
}

// Asks for the facts anew each time. An operation still open is replaced and leaves no record.
void StationRecords::begin(const std::string& operation) {
  const StationFacts f = facts_ ? facts_() : StationFacts{};
  records::Record r;
  r.uuid = records::newUuid();
  // Not before the last operation ended, and newest first must mean what the station did
  // last, also for operations within a millisecond.
  startedAt_ = std::max({wall_(), lastEndedAt_, lastStartedAt_ ? lastStartedAt_ + 1 : 0});
  // Starts strictly increase. If the last operation began and ended at 1000 and the clock still
  // says 1000, this one starts at 1001; if the last ended at 1500 and the clock was set back to
  // 900, it starts at 1500.
  lastStartedAt_ = startedAt_;
  r.started = utcTimestampOf(startedAt_);
  r.station = f.station;
  r.operatorName = names_->operatorName();
  r.pack = names_->pack();
  r.deviceType = f.deviceType;
  r.firmware = f.firmware;
  r.targetKey = f.targetKey;
  r.backend = f.backend;
  r.operation = operation;
  r.hostVersion = f.hostVersion;
  current_ = std::move(r);
  // Starting points for end(): the gauge's time and the transfer counts run on across operations,
  // so a record holds differences.
  gaugeStartMs_ = clock_.monotonicMs();
  transfersAtStart_ = device_ ? device_->transfers() : 0;
  failedAtStart_ = device_ ? device_->failedTransfers() : 0;
}

// Outside an operation this is dropped without a word, as in value() and verify().
void StationRecords::input(const std::string& name, const std::string& v) {
  if (current_) current_->inputs.push_back({name, v});
}

void StationRecords::value(const std::string& name, const std::string& before,
                           const std::string& after) {
  if (current_) current_->values.push_back({name, before, after});
}

void StationRecords::verify(const std::string& name, bool passed) {
  if (current_) current_->verifies.push_back({name, passed});
}

void StationRecords::end(bool success, int32_t status, const std::string& message) {
  if (!current_) return;
  records::Record r = std::move(*current_);
  // Closed before the record is stored and the lost handler told, so nothing later in this call
  // touches an open operation.
  current_.reset();
  // Keeps the duration from going negative: an operation pushed on to 1001 while the clock says
  // 1000 ends at 1001 and lasts 0 ms.
  const int64_t endedAt = std::max(wall_(), startedAt_);
  lastEndedAt_ = endedAt;
  r.ended = utcTimestampOf(endedAt);
  r.durationMs = endedAt - startedAt_;
  r.gaugeMs = clock_.monotonicMs() - gaugeStartMs_;
  r.success = success;
  r.status = status;
  r.message = message;
  if (device_) {
    r.transfers = device_->transfers() - transfersAtStart_;
    r.retries = device_->failedTransfers() - failedAtStart_;
  }
  Made made{std::move(r), {}, {}};
  if (records::RecordStore* s = store(made.storeError))
    made.storeError = s->place(made.record, made.placement);
  // Kept before the handler is told, so last() already gives this record then, also when it was
  // lost.
  made_.push_back(std::move(made));
  if (made_.back().lost() && lost_) lost_(made_.back());
}

records::RecordStore* StationRecords::store(std::string& error) {
  // Tried again on each call until it succeeds, then kept. The text below covers an opener that is
  // absent or gives no reason.
  if (!store_ && open_) store_ = open_(error);
  if (!store_ && error.empty()) error = "no record store";
  return store_.get();
}

records::Placement StationRecords::addPackRun(records::PackRun run, std::string& error) {
  error.clear();
  const StationFacts f = facts_ ? facts_() : StationFacts{};
  const auto fill = [](std::string& field, const std::string& value) {
    if (field.empty()) field = value;
  };
  fill(run.uuid, records::newUuid());
  // The end comes before the start because a run without a start takes its end for it. The end is
  // never before the last operation's, even if the wall clock went back.
  fill(run.ended, utcTimestampOf(std::max(wall_(), lastEndedAt_)));
  fill(run.started, run.ended);
  fill(run.pack, names_->pack());
  fill(run.operatorName, names_->operatorName());
  fill(run.station, f.station);
  fill(run.site, f.site);
  fill(run.line, f.line);
  fill(run.hostVersion, f.hostVersion);
  MadeRun made{std::move(run), {}, {}};
  // Without a store the placement keeps its default, and storeError, set by store(), marks the run
  // as lost.
  if (records::RecordStore* s = store(made.storeError))
    made.placement = s->addPackRun(made.run, made.storeError);
  madeRuns_.push_back(std::move(made));
  const MadeRun& last = madeRuns_.back();
  error = last.storeError;
  if (last.lost() && runLost_) runLost_(last);
  return last.placement;
}

std::optional<std::vector<records::PackRun>> StationRecords::packRuns(
    const records::PackRunFilter& f, std::string& error) {
  records::RecordStore* s = store(error);
  // Without a store the reason is already in `error`, set by store().
  return s ? s->packRuns(f, error) : std::nullopt;
}

}  // namespace kv::app
