// The window's own handle on the station's record store, for the Records view and the status
// line; the session keeps another for writing (two handles on one SQLite file are fine). All
// work on it runs on one background thread, one job at a time, because opening, reading or
// forwarding may wait for the line's server up to its connect timeout; each answer comes back
// on the UI thread. The store is opened by the first job, and again by the next one after a
// failure.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/store.h"

namespace kv::app::qt {

class StationStore : public QObject {
 public:
  using Opener = std::function<std::unique_ptr<records::RecordStore>(std::string& error)>;

  struct Read {
    std::optional<std::vector<records::Record>> records;  // newest first; nothing on failure
    std::string error;
  };
  struct Outbox {
    bool isOutbox = false;  // false: the store sends nothing on (or could not be opened)
    int64_t waiting = 0;    // -1 when the outbox cannot be read
    std::string why;        // why records still wait, or why the store cannot be opened
  };

  explicit StationStore(Opener open);
  // Waits for the job under way (a forward may take the connect timeout); queued ones are
  // dropped and answer nothing.
  ~StationStore() override;

  // `done` runs on the UI thread, unless `receiver` is gone by then.
  void query(const records::Filter& filter, QObject* receiver, std::function<void(Read)> done);
  // With `send`, hands the waiting records to the line's server first; then counts them.
  void outbox(bool send, QObject* receiver, std::function<void(Outbox)> done);

  // Blocks until every queued job has run; their answers come with the next turn of the event
  // loop. For tests and for closing.
  void waitForDone() { pool_.waitForDone(); }

 private:
  template <class Result>
  void post(QPointer<QObject> receiver, std::function<void(Result)> done, Result result);
  records::RecordStore* store(std::string& error);  // on the worker only

  Opener open_;
  std::unique_ptr<records::RecordStore> store_;  // touched on the worker only
  QThreadPool pool_;
};

}  // namespace kv::app::qt
