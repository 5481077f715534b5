/*
 * Runs the store's calls as jobs on a one-thread pool and sends each answer back through a queued
 * call. A job gets the handle from store(), fills a plain result inside guarded() and passes it to
 * post(). The handle stays open between jobs.
 */
#include "desktop/station_store.h"

#include <QMetaObject>

#include "desktop/guarded.h"
#include "records/outbox_store.h"

namespace kv::app::qt {

StationStore::StationStore(Opener open) : open_(std::move(open)) {
  pool_.setMaxThreadCount(1);  // one job at a time: a store is for one caller at a time
  // A negative timeout keeps the idle thread alive, so later jobs run on the thread that opened
  // the store.
  pool_.setExpiryTimeout(-1);
}

StationStore::~StationStore() {
  // Clearing comes first: waiting alone would run every queued job to its end.
  pool_.clear();
  pool_.waitForDone();
}

records::RecordStore* StationStore::store(std::string& error) {
  if (!store_ && open_) {
    store_ = open_(error);
    // An opener that fails without a message still yields a text to show.
    if (!store_ && error.empty()) error = "the record store cannot be opened";
  } else if (!store_) {
    error = "no record store";
  }
  return store_.get();
}

// Posted to this object, which outlives every job: its destructor waits for them. The
// receiver is checked on the UI thread.
template <class Result>
void StationStore::post(QPointer<QObject> receiver, std::function<void(Result)> done,
                        Result result) {
  QMetaObject::invokeMethod(
      this,
      [receiver, done = std::move(done), result = std::move(result)]() mutable {
        if (receiver) guarded("records", [&] { done(std::move(result)); });
      },
      Qt::QueuedConnection);
}

void StationStore::query(const records::Filter& filter, QObject* receiver,
                         std::function<void(Read)> done) {
  QPointer<QObject> to(receiver);
  pool_.start([this, filter, to, done = std::move(done)]() mutable {
    Read read;
    if (!guarded("reading the records", [&] {
          if (records::RecordStore* s = store(read.error))
            read.records = s->query(filter, read.error);
        }))
      read.error = "the records cannot be read";
    post(to, std::move(done), std::move(read));
  });
}

void StationStore::outbox(bool send, QObject* receiver, std::function<void(Outbox)> done) {
  QPointer<QObject> to(receiver);
  pool_.start([this, send, to, done = std::move(done)]() mutable {
    Outbox o;
    guarded("forwarding the records", [&] {
      std::string error;
      records::RecordStore* s = store(error);
      // The cast of a null store is null too, so a failed opening and a store without an outbox
      // both end here; only the first brings a text.
      auto* box = dynamic_cast<records::OutboxStore*>(s);
      if (!box) {
        o.why = error;
        return;
      }
      o.isOutbox = true;
      o.why = send ? box->forward() : box->primaryError();
      // Counted after forward(), so it tells what is left.
      o.waiting = box->waiting();
    });
    post(to, std::move(done), std::move(o));
  });
}

}  // namespace kv::app::qt
