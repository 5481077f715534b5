/*
 * Accepts connections on the thread of its event loop and has their requests answered by a pool of
 * workers. accept wraps each socket in an HttpConnection, whose hooks bring whole requests to
 * answerOn; a worker runs the router, and the response is queued back to answered on the server's
 * thread. The maps of connections are touched on that thread alone, so they have no lock. Requests
 * and answers are matched by id, not by pointer, because a connection may close while its request
 * is being answered.
 */
#include "dashboard/http_server.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "dashboard/http_connection.h"

namespace kv::dashboard {
namespace {

// How often the times are checked: a few times within the shortest limit, within bounds.
constexpr int kFewestChecksPerLimit = 4, kMostCheckMs = 1000, kLeastCheckMs = 5;

// A monotonic clock, so a change of the system's time neither closes connections early nor keeps
// them open.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Response failedAnswer() {
  return {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "server error\n"};
}

}  // namespace

HttpServer::HttpServer(Router& router, std::ostream& log, ServerLimits limits, QObject* parent)
    : HttpServer(router, log, limits, steadyMs, parent) {}

HttpServer::HttpServer(Router& router, std::ostream& log, ServerLimits limits,
                       std::function<int64_t()> nowMs, QObject* parent)
    : QObject(parent), router_(router), log_(log), limits_(limits), nowMs_(std::move(nowMs)) {
  // With no count set, a machine with 2 threads gets 4 workers and one with 8 gets 8.
  workers_.setMaxThreadCount(
      limits_.workers > 0 ? limits_.workers : std::max(kLeastWorkers, QThread::idealThreadCount()));
  // A worker keeps its thread, and so its store, for the server's life.
  workers_.setExpiryTimeout(-1);
  connect(&sweep_, &QTimer::timeout, this, [this] { checkTimes(); });
}

HttpServer::~HttpServer() {
  // First of all, since running workers use the router and this object. The exchange below empties
  // open_ before anything is deleted, so a closed() coming from a deletion finds no entry and does
  // not free the connection twice.
  workers_.waitForDone();
  // Gone while this server is whole: a socket closing in its destructor tells its connection.
  for (const auto& [id, c] : std::exchange(open_, {})) delete c;
}

quint16 HttpServer::start(const QHostAddress& address, quint16 port, std::string& error,
                          const std::optional<QSslConfiguration>& tls) {
  QTcpServer* tcp = nullptr;
  if (tls) {
    auto* ssl = new QSslServer(this);
    ssl->setSslConfiguration(*tls);
    ssl->setHandshakeTimeout(limits_.requestMs);
    tcp = ssl;
  } else {
    tcp = new QTcpServer(this);
  }
  if (!tcp->listen(address, port)) {
    error = tcp->errorString().toStdString();
    // Removed at once, so a failed start leaves tcp_ null and no half-made server behind.
    delete tcp;
    return 0;
  }
  loopback_ = address.isLoopback();
  secure_ = tls.has_value();
  tcp_ = tcp;
  connect(tcp_, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
  const int shortest = std::min(limits_.idleMs, limits_.requestMs);
  // With the default limits the shortest is 10000 ms; a quarter is 2500, cut down to 1000. A limit
  // of 40 ms gives a check each 10 ms.
  sweep_.start(std::clamp(shortest / kFewestChecksPerLimit, kLeastCheckMs, kMostCheckMs));
  return tcp_->serverPort();
}

void HttpServer::accept() {
  // One signal may stand for several waiting sockets, so all are taken.
  while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
    const uint64_t id = nextId_++;
    ConnectionSettings settings{
        .read = {.mostHeadBytes = limits_.mostHeadBytes, .mostBodyBytes = limits_.mostBodyBytes},
        .idleMs = limits_.idleMs,
        .requestMs = limits_.requestMs,
        .secure = secure_,
        .loopback = loopback_};
    ConnectionHooks hooks{
        .nowMs = nowMs_,
        .onRequest = [this](uint64_t from, Request r) { answerOn(from, std::move(r)); },
        .onClosed = [this](uint64_t from) { closed(from); },
        .log = &log_};
    auto* c = new HttpConnection(id, socket, settings, std::move(hooks), this);
    open_[id] = c;
    // A refused connection counts too, until closed() takes it off. With a limit of 16, the 17th
    // open one from an address gets 503.
    if (++perClient_[c->client()] > limits_.perClient)
      c->refuse(503, "too many connections from this address: at most " +
                         std::to_string(limits_.perClient));
  }
}

// Several workers may be in the router at once, so its handle must allow that.
void HttpServer::answerOn(uint64_t id, Request request) {
  workers_.start([this, id, request = std::move(request)] {
    Response r;
    try {
      r = router_.handle(request);
    } catch (...) {
      // An exception must not leave the pool's thread, where nothing would catch it; the client
      // gets a plain 500 without its details.
      r = failedAnswer();
    }
    QMetaObject::invokeMethod(
        this, [this, id, r = std::move(r)] { answered(id, r); }, Qt::QueuedConnection);
  });
}

void HttpServer::answered(uint64_t id, const Response& response) {
  // The client may have gone while it was answered.
  if (auto it = open_.find(id); it != open_.end()) {
    try {
      it->second->answer(response);
    } catch (const std::exception&) {
      closed(id);
    }
  }
}

// May come twice for one id; the second call finds nothing and returns. The object is deleted
// later because the call can come from the connection's own code, which still has to return.
void HttpServer::closed(uint64_t id) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  HttpConnection* c = it->second;
  open_.erase(it);
  if (auto n = perClient_.find(c->client()); n != perClient_.end() && --n->second <= 0)
    perClient_.erase(n);
  c->deleteLater();
}

void HttpServer::checkTimes() {
  std::vector<HttpConnection*> all;
  for (const auto& [id, c] : open_) all.push_back(c);
  // A check may close a connection, which leaves the map; the object lives until later.
  for (HttpConnection* c : all) c->checkTimes();
}

}  // namespace kv::dashboard
