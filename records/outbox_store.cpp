#include "records/outbox_store.h"

#include <algorithm>
#include <set>

#include "records/pg_store.h"

namespace kv::records {
namespace {

constexpr size_t kBatch = 64;  // records read from the outbox at a time while forwarding

}  // namespace

std::unique_ptr<OutboxStore> OutboxStore::open(Connect primary, const std::string& outboxPath,
                                               std::string& error) {
  std::string why;
  auto outbox = SqliteStore::open(outboxPath, why);
  if (!outbox) {
    error = "the outbox cannot be opened: " + why;
    return nullptr;
  }
  std::unique_ptr<OutboxStore> store(new OutboxStore(std::move(primary), std::move(outbox)));
  {
    std::lock_guard lock(store->mutex_);
    store->connected();  // a primary that is away now is tried again later
  }
  return store;
}

std::unique_ptr<OutboxStore> OutboxStore::openPostgres(const std::string& uri,
                                                       const std::string& outboxPath,
                                                       std::string& error) {
  return open(
      [uri](std::string& why) -> std::unique_ptr<RecordStore> { return PgStore::open(uri, why); },
      outboxPath, error);
}

bool OutboxStore::connected() {
  if (primary_) return true;
  std::string why;
  primary_ = connect_(why);
  if (!primary_) primaryError_ = why.empty() ? "the shared store cannot be opened" : why;
  return primary_ != nullptr;
}

std::string OutboxStore::forwardLocked() {
  for (;;) {
    std::string error;
    const auto batch = outbox_->oldest(kBatch, error);
    if (!batch) return "the outbox cannot be read: " + error;
    if (batch->empty()) return "";
    if (!connected()) return primaryError_;
    for (const Record& r : *batch) {
      if (std::string why = primary_->write(r); !why.empty()) {
        primaryError_ = why;
        return why;
      }
      primaryError_.clear();
      // Should this fail, the record goes again later and the primary keeps it once.
      if (std::string why = outbox_->remove(r.uuid); !why.empty())
        return "the outbox cannot drop a forwarded record: " + why;
    }
  }
}

std::string OutboxStore::write(const Record& r) {
  if (r.uuid.empty()) return "a record needs its UUID";
  std::lock_guard lock(mutex_);
  // Nothing goes to the primary ahead of older records.
  if (forwardLocked().empty() && connected()) {
    const std::string why = primary_->write(r);
    if (why.empty()) {
      primaryError_.clear();
      return "";
    }
    primaryError_ = why;
  }
  if (std::string why = outbox_->write(r); !why.empty())
    return "the record is not stored: the shared store: " + primaryError_ + "; the outbox: " + why;
  return "";
}

std::optional<std::vector<Record>> OutboxStore::query(const Filter& f, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!connected()) {
    error = "the shared store cannot be read: " + primaryError_;
    return std::nullopt;
  }
  std::string why;
  auto found = primary_->query(f, why);
  if (!found) {
    error = "the shared store cannot be read: " + why;
    return std::nullopt;
  }
  const auto waiting = outbox_->query(f, why);
  if (!waiting) {
    error = "the outbox cannot be read: " + why;
    return std::nullopt;
  }
  std::set<std::string> have;
  for (const Record& r : *found) have.insert(r.uuid);
  for (const Record& r : *waiting)
    if (have.insert(r.uuid).second) found->push_back(r);
  std::stable_sort(found->begin(), found->end(), [](const Record& a, const Record& b) {
    return a.started != b.started ? a.started > b.started : a.uuid < b.uuid;
  });
  return found;
}

std::string OutboxStore::forward() {
  std::lock_guard lock(mutex_);
  return forwardLocked();
}

int64_t OutboxStore::waiting() {
  std::lock_guard lock(mutex_);
  std::string error;
  return outbox_->count(error).value_or(-1);
}

std::string OutboxStore::primaryError() {
  std::lock_guard lock(mutex_);
  return primaryError_;
}

}  // namespace kv::records
