// One client's connection: its requests are read as their bytes arrive, one at a time, each
// whole one handed on and its answer written back before the next is read, so pipelined requests
// are answered in order and a connection holds at most one request's bytes. It closes when idle,
// when a request begun is not whole in time (408), and after an answer that ends it.
#pragma once

#include <QObject>
#include <QTcpSocket>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "dashboard/http_parse.h"

namespace kv::dashboard {

struct ConnectionSettings {
  ReadLimits read;
  int idleMs = 30000;
  int requestMs = 10000;
  bool secure = false;   // a TLS connection
  bool loopback = true;  // the server listens on loopback only
};

// What a connection needs of its server: the clock its times are measured on, where a whole
// request goes, where the log lines go, and who forgets it when it has closed.
struct ConnectionHooks {
  std::function<int64_t()> nowMs;
  std::function<void(uint64_t id, Request request)> onRequest;
  std::function<void(uint64_t id)> onClosed;
  std::ostream* log = nullptr;
};

class HttpConnection : public QObject {
 public:
  // After an answer that ends it, the client's unread bytes are let go of for this long before
  // the socket is dropped, so that the answer reaches it.
  static constexpr int kLingerMs = 2000;

  // Takes `socket` over.
  HttpConnection(uint64_t id, QTcpSocket* socket, ConnectionSettings settings,
                 ConnectionHooks hooks, QObject* parent = nullptr);

  uint64_t id() const { return id_; }
  const std::string& client() const { return client_; }

  // The answer to the request handed on; the next one is read after it.
  void answer(const Response& response);
  // Answers `status` with `reason` before reading anything, and closes.
  void refuse(int status, const std::string& reason);
  // Closes what has been idle, half-sent or lingering for its time.
  void checkTimes();

 private:
  enum class Phase { Waiting, Reading, Answering, Closing, Closed };

  void pump();
  void hand(ReadRequest read);
  void finalAnswer(const Response& response, const std::string& method, const std::string& path);
  void write(const Response& response, bool withBody, bool close);
  void closeWhenWritten();
  void letGo();
  void finish();
  void logLine(const std::string& method, const std::string& path, int status);

  uint64_t id_;
  QTcpSocket* socket_;
  ConnectionSettings settings_;
  ConnectionHooks hooks_;
  RequestReader reader_;
  Phase phase_ = Phase::Waiting;
  int64_t deadline_ = 0;  // by hooks_.nowMs: when the phase's time is up
  bool halfClosed_ = false;
  std::string client_, localAddress_;
  int localPort_ = 0;
  // The request being answered.
  std::string method_, path_;
  bool keepAlive_ = true;
  int64_t startedMs_ = 0;
};

struct RequestLogEntry {
  int64_t utcMs = 0;  // when it was answered, ms since the epoch
  std::string client, method, path;
  int status = 0;
  int64_t ms = 0;  // how long the answer took
};

// The log's line for a request, as key=value fields: time (UTC), client, method, path without
// the query (cut when long), status and duration. Values never hold a blank or a line break.
void logRequest(std::ostream& log, const RequestLogEntry& entry);

}  // namespace kv::dashboard
