// The dashboard on a TCP port: Qt's HTTP server takes the requests apart, the router answers
// them, and each is logged as one line (method, path without the query, status, time).
#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QTimer>
#include <iosfwd>
#include <map>
#include <string>

#include "dashboard/router.h"

namespace kv::dashboard {

class HttpServer : public QAbstractHttpServer {
 public:
  // A connection that has not completed a request for `idleMs` is closed, so that clients
  // that send half a request or nothing cannot hold the server's sockets.
  HttpServer(Router& router, std::ostream& log, int idleMs = 30000, QObject* parent = nullptr);

  // The port it listens on (the free one chosen for port 0); 0, with the reason, when it
  // cannot listen.
  quint16 start(const QHostAddress& address, quint16 port, std::string& error);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  void closeIdle();

  Router& router_;
  std::ostream& log_;
  bool loopback_ = true;
  int idleMs_;
  QTimer sweep_;
  QTcpServer* tcp_ = nullptr;
  std::map<QTcpSocket*, qint64> busySince_;  // when each open connection last did something
};

// The router's request for one of Qt's: the target as sent, still percent-encoded; the
// addresses of `socket`'s two ends when there is one.
Request requestOf(const QHttpServerRequest& request, bool loopback,
                  const QTcpSocket* socket = nullptr);

}  // namespace kv::dashboard
