/*
 * Drives one socket through its phases on Qt's signals. Arriving bytes go through pump() to the
 * reader, a whole request goes out through the onRequest hook, and answer() writes the response,
 * then either reads on or begins to close. A single deadline serves whichever phase is timed; it
 * takes effect only when the owner calls checkTimes(). Closing sends the answer out, shuts the
 * sending side and discards input until the peer leaves or the linger ends.
 */
#include "dashboard/http_connection.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <algorithm>
#include <chrono>
#include <ostream>

#include "platform/text/escape.h"
#include "records/record.h"

namespace kv::dashboard {
namespace {

// What Qt keeps of a socket's unread bytes: past it, the client waits on the kernel's window.
constexpr qint64 kSocketBuffer = 64 * 1024;
constexpr size_t kLoggedPath = 256;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// An IPv4 peer of a dual-stack socket as its IPv4 text, not ::ffff:a.b.c.d.
std::string addressText(const QHostAddress& address) {
  bool v4 = false;
  const quint32 ip = address.toIPv4Address(&v4);
  return (v4 ? QHostAddress(ip) : address).toString().toStdString();
}

// Durations are taken from this clock, so a change of the system time cannot distort them;
// utcNowMs() only stamps the log line.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t utcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Response plainAnswer(int status, const std::string& reason) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, reason + "\n"};
}

// A field's value on the log's line: no line break, no blank that could start a field of its own.
std::string logField(std::string_view value) {
  // An empty value becomes "-" so that the field is still present, as for a refusal that has no
  // method or path.
  if (value.empty()) return "-";
  std::string out;
  for (const char c : text::escapeControls(value))
    out += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return out;
}

}  // namespace

void logRequest(std::ostream& log, const RequestLogEntry& entry) {
  // A path is logged in part: it may be kilobytes of hostile text.
  const std::string& path = entry.path;
  const std::string shown = path.size() > kLoggedPath ? path.substr(0, kLoggedPath) + "..." : path;
  log << "time=" << records::utcTimestampOf(entry.utcMs) << " client=" << logField(entry.client)
      << " method=" << logField(entry.method) << " path=" << logField(shown)
      << " status=" << entry.status << " ms=" << entry.ms << "\n"
      << std::flush;
}

HttpConnection::HttpConnection(uint64_t id, QTcpSocket* socket, ConnectionSettings settings,
                               ConnectionHooks hooks, QObject* parent)
    : QObject(parent),
      id_(id),
      socket_(socket),
      settings_(settings),
      hooks_(std::move(hooks)),
      reader_(settings.read),
      client_(addressText(socket->peerAddress())),
      localAddress_(addressText(socket->localAddress())),
      localPort_(socket->localPort()) {
  socket_->setParent(this);
  socket_->setReadBufferSize(kSocketBuffer);
  deadline_ = hooks_.nowMs() + settings_.idleMs;
  connect(socket_, &QIODevice::readyRead, this, [this] { pump(); });
  connect(socket_, &QIODevice::bytesWritten, this, [this] {
    if (phase_ == Phase::Closing) closeWhenWritten();
  });
  connect(socket_, &QAbstractSocket::disconnected, this, [this] { finish(); });
  // A socket that dropped before the signals were connected will not emit disconnected again. The
  // call is queued so that onClosed does not run while the constructor is still at work.
  if (socket_->state() != QAbstractSocket::ConnectedState)
    QMetaObject::invokeMethod(
        this, [this] { finish(); }, Qt::QueuedConnection);
}

void HttpConnection::pump() {
  if (phase_ == Phase::Closing) return letGo();
  while (phase_ == Phase::Waiting || phase_ == Phase::Reading) {
    // Takes no more than the reader asks for, and at most 64 KiB a pass; the bytes of a pipelined
    // request stay in the socket until their turn.
    if (const size_t want = reader_.wanted(); want > 0 && socket_->bytesAvailable() > 0) {
      const QByteArray bytes = socket_->read(qint64(std::min<size_t>(want, kSocketBuffer)));
      reader_.add(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
    ReadRequest read;
    Refusal refusal;
    switch (reader_.next(read, refusal)) {
      case RequestReader::Next::Request:
        return hand(std::move(read));
      case RequestReader::Next::Refused:
        return finalAnswer(plainAnswer(refusal.status, refusal.reason), refusal.method,
                           refusal.path);
      case RequestReader::Next::More:
        if (reader_.takeContinue()) socket_->write(kContinue.data(), qint64(kContinue.size()));
        // The deadline is set once, when a request begins, so a client sending a byte at a time
        // cannot extend it.
        if (reader_.begun() && phase_ == Phase::Waiting) {
          phase_ = Phase::Reading;
          deadline_ = hooks_.nowMs() + settings_.requestMs;
        }
        // Bytes still buffered may bring no further readyRead, so the loop goes on until they are
        // used up.
        if (socket_->bytesAvailable() == 0) return;
        break;
    }
  }
}

void HttpConnection::hand(ReadRequest read) {
  // Set before the hook runs, because answer() ignores calls in any other phase and the hook may
  // answer at once. The method and path are copied below before the request is moved away.
  phase_ = Phase::Answering;
  startedMs_ = steadyMs();
  Request& r = read.request;
  method_ = r.method;
  path_ = r.path;
  keepAlive_ = read.keepAlive;
  r.loopback = settings_.loopback;
  r.secure = settings_.secure;
  r.localAddress = localAddress_;
  r.localPort = localPort_;
  r.client = client_;
  hooks_.onRequest(id_, std::move(r));
}

void HttpConnection::answer(const Response& response) {
  // An answer can come after the client has gone; it is dropped without being written or logged.
  if (phase_ != Phase::Answering) return;
  write(response, method_ != "HEAD", !keepAlive_);
  logLine(method_, path_, response.status);
  if (!keepAlive_) {
    phase_ = Phase::Closing;
    deadline_ = hooks_.nowMs() + kLingerMs;
    return closeWhenWritten();
  }
  phase_ = Phase::Waiting;
  deadline_ = hooks_.nowMs() + settings_.idleMs;
  // The next request may have arrived whole during the answer, when pump() read nothing, so it is
  // looked for now instead of at the next signal.
  pump();
}

void HttpConnection::refuse(int status, const std::string& reason) {
  finalAnswer(plainAnswer(status, reason), "", "");
}

void HttpConnection::finalAnswer(const Response& response, const std::string& method,
                                 const std::string& path) {
  // No request was handed on, so the start is set here; otherwise the log would measure from an
  // earlier request, or from zero.
  startedMs_ = steadyMs();
  write(response, method != "HEAD", true);
  logLine(method, path, response.status);
  phase_ = Phase::Closing;
  deadline_ = hooks_.nowMs() + kLingerMs;
  closeWhenWritten();
}

void HttpConnection::write(const Response& response, bool withBody, bool close) {
  const std::string bytes = answerBytes(response, withBody, close);
  socket_->write(bytes.data(), qint64(bytes.size()));
}

// The answer out first, then the sending side shut, so the client reads it to its end; what
// it still sends is let go of unread until it closes or the linger is over.
void HttpConnection::closeWhenWritten() {
  // Reached again from each bytesWritten while closing, so the flag keeps the shutdown from being
  // done twice.
  if (halfClosed_ || phase_ != Phase::Closing) return;
  if (settings_.secure) {
    halfClosed_ = true;
    socket_->disconnectFromHost();  // writes what is pending, then the TLS close
    return;
  }
  // Shutting down now would cut off what Qt still holds; bytesWritten calls back here once more
  // has gone out.
  if (socket_->bytesToWrite() > 0) return;
  halfClosed_ = true;
  ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
  letGo();
}

// Unread input is discarded because closing a TCP socket that still holds some can reset the
// connection and cost the client the end of its answer.
void HttpConnection::letGo() {
  while (socket_->bytesAvailable() > 0) socket_->skip(socket_->bytesAvailable());
}

// With the default 10000 ms, a request begun at 5000 is refused by the first check at 15000 or
// later. An idle connection closes without an answer, as no request has begun. Answering has no
// time limit here: the deadline left from reading is ignored.
void HttpConnection::checkTimes() {
  if (hooks_.nowMs() < deadline_) return;
  switch (phase_) {
    case Phase::Waiting:
      phase_ = Phase::Closing;
      deadline_ = hooks_.nowMs() + kLingerMs;
      return closeWhenWritten();
    case Phase::Closing:
      socket_->abort();
      // abort() may already have led here through the disconnected signal; finish() does nothing
      // the second time, so onClosed is called once.
      return finish();
    case Phase::Reading:
      return refuse(408, "the request did not arrive whole within " +
                             std::to_string(settings_.requestMs) + " ms");
    case Phase::Answering:
    case Phase::Closed:
      return;
  }
}

void HttpConnection::finish() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  hooks_.onClosed(id_);
}

void HttpConnection::logLine(const std::string& method, const std::string& path, int status) {
  if (!hooks_.log) return;
  logRequest(*hooks_.log, {.utcMs = utcNowMs(),
                           .client = client_,
                           .method = method,
                           .path = path,
                           .status = status,
                           .ms = steadyMs() - startedMs_});
}

}  // namespace kv::dashboard
