#include "dashboard/http_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <ostream>

#include "platform/text/escape.h"

namespace kv::dashboard {
namespace {

std::string methodName(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    case QHttpServerRequest::Method::Connect:
      return "CONNECT";
    case QHttpServerRequest::Method::Trace:
      return "TRACE";
    default:
      return "UNKNOWN";
  }
}

void answer(QHttpServerResponder&& responder, const Response& r, bool withBody) {
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(r.status));
  for (const auto& [name, value] : r.headers)
    responder.writeHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  responder.writeHeader("Content-Length", QByteArray::number(qint64(r.body.size())));
  if (withBody)
    responder.writeBody(r.body.data(), qint64(r.body.size()));
  else
    responder.writeBody(QByteArray());
}

// An IPv4 peer of a dual-stack socket as its IPv4 text, not ::ffff:a.b.c.d.
std::string addressText(const QHostAddress& address) {
  bool v4 = false;
  const quint32 ip = address.toIPv4Address(&v4);
  return (v4 ? QHostAddress(ip) : address).toString().toStdString();
}

}  // namespace

Request requestOf(const QHttpServerRequest& request, bool loopback, const QTcpSocket* socket) {
  Request r;
  r.method = methodName(request.method());
  const QUrl url = request.url();
  r.path = url.path(QUrl::FullyEncoded).toStdString();
  r.query = url.query(QUrl::FullyEncoded).toStdString();
  for (const auto& [name, value] : request.headers())
    r.headers.emplace_back(name.toStdString(), value.toStdString());
  r.body = request.body().toStdString();
  r.loopback = loopback;
  if (socket) {
    r.localAddress = addressText(socket->localAddress());
    r.localPort = socket->localPort();
    r.client = addressText(socket->peerAddress());
  }
  return r;
}

HttpServer::HttpServer(Router& router, std::ostream& log, int idleMs, QObject* parent)
    : QAbstractHttpServer(parent), router_(router), log_(log), idleMs_(idleMs) {
  connect(&sweep_, &QTimer::timeout, this, [this] { closeIdle(); });
}

void HttpServer::closeIdle() {
  if (!tcp_) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  for (QTcpSocket* socket : tcp_->findChildren<QTcpSocket*>()) {
    auto [it, added] = busySince_.emplace(socket, now);
    if (added)
      connect(socket, &QObject::destroyed, this, [this, socket] { busySince_.erase(socket); });
    else if (now - it->second >= idleMs_)
      socket->abort();
  }
}

quint16 HttpServer::start(const QHostAddress& address, quint16 port, std::string& error) {
  auto* tcp = new QTcpServer(this);
  if (!tcp->listen(address, port)) {
    error = tcp->errorString().toStdString();
    delete tcp;
    return 0;
  }
  loopback_ = address.isLoopback();
  bind(tcp);
  tcp_ = tcp;
  sweep_.start(std::max(10, idleMs_ / 4));
  return tcp->serverPort();
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  QElapsedTimer took;
  took.start();
  if (auto it = busySince_.find(socket); it != busySince_.end())
    it->second = QDateTime::currentMSecsSinceEpoch();
  Request r;
  Response answerOf;
  try {
    r = requestOf(request, loopback_, socket);
    answerOf = router_.handle(r);
  } catch (...) {
    answerOf = Response{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "server error\n"};
  }
  try {
    answer(makeResponder(request, socket), answerOf, r.method != "HEAD");
  } catch (...) {
    socket->abort();
  }
  // A path is logged in part: it may be megabytes of hostile text.
  const std::string path = r.path.size() > 256 ? r.path.substr(0, 256) + "..." : r.path;
  log_ << text::escapeControls(r.method) << " " << text::escapeControls(path) << " "
       << answerOf.status << " " << took.elapsed() << " ms\n"
       << std::flush;
  return true;
}

void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  answer(makeResponder(request, socket), Response{404, {}, ""}, true);
}

}  // namespace kv::dashboard
