// The dashboard on a TCP port, plain or TLS: connections are read on this thread as their bytes
// arrive, each whole request is answered by the router on a pool of worker threads, and each is
// logged as one line (method, path without the query, status, time). A slow or silent client
// holds only its own socket.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

#include "dashboard/router.h"

class QTcpServer;

namespace kv::dashboard {

class HttpConnection;

struct ServerLimits {
  size_t mostHeadBytes = 16 * 1024;  // request line and headers; more: 431, then closed
  size_t mostBodyBytes =
      kMostBody;          // a Content-Length above: 413 from the headers, body never read
  int idleMs = 30000;     // a connection with no request begun is closed after this
  int requestMs = 10000;  // a request begun must be whole within this, else 408 and closed
  int perClient = 16;     // open connections per client address; more: 503, closed
  int workers = 0;        // threads answering requests; 0: at least 4
};

class HttpServer : public QObject {
 public:
  static constexpr int kLeastWorkers = 4;

  HttpServer(Router& router, std::ostream& log, ServerLimits limits = {},
             QObject* parent = nullptr);
  // `nowMs`: the clock the idle and request times are measured on (a test's virtual one).
  HttpServer(Router& router, std::ostream& log, ServerLimits limits, std::function<int64_t()> nowMs,
             QObject* parent = nullptr);
  // Waits for the requests being answered.
  ~HttpServer() override;

  // The port it listens on (the free one chosen for port 0); 0, with the reason, when it cannot
  // listen. With `tls`, every connection is HTTPS (QSslServer) and requests are `secure`.
  quint16 start(const QHostAddress& address, quint16 port, std::string& error,
                const std::optional<QSslConfiguration>& tls = std::nullopt);

  // Closes the connections whose time is up by the clock; a timer calls it several times within
  // the shortest limit.
  void checkTimes();
  size_t openConnections() const { return open_.size(); }

 private:
  void accept();
  void answerOn(uint64_t id, Request request);
  void answered(uint64_t id, const Response& response);
  void closed(uint64_t id);

  Router& router_;
  std::ostream& log_;
  ServerLimits limits_;
  std::function<int64_t()> nowMs_;
  QThreadPool workers_;
  QTimer sweep_;
  QTcpServer* tcp_ = nullptr;
  bool loopback_ = true, secure_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, HttpConnection*> open_;
  std::map<std::string, int> perClient_;  // open connections by client address
};

}  // namespace kv::dashboard
