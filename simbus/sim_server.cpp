#include "simbus/sim_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

namespace kv::app {
namespace {

constexpr int kPollMs = 200;
// What one turn of the loop takes from a client; it serves one request of each client a turn,
// so that a client that sends much waits its turn.
constexpr size_t kReceiveChunk = 64 * 1024;

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::string systemError() { return std::system_category().message(errno); }

bool addressOf(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// Only the daemon's own user, and root, who could reach any socket anyway.
bool trusted(int fd) {
  ucred peer{};
  socklen_t n = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &n) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

// A socket left behind is replaced; a live daemon's, or anything that is no socket, is kept.
bool clearPath(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || fail(error, path + ": " + systemError());
  if (!S_ISSOCK(st.st_mode))
    return fail(error, path + " exists and is not a socket: name another path");
  if (socketAnswers(path)) return fail(error, path + ": another kvsimd serves this socket");
  if (::unlink(path.c_str()) != 0) return fail(error, path + ": " + systemError());
  return true;
}

}  // namespace

bool socketAnswers(const std::string& path) {
  sockaddr_un a;
  if (!addressOf(path, a)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return answers;
}

SimServer::~SimServer() {
  for (const Client& c : clients_) ::close(c.fd);
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
}

bool SimServer::listen(const std::string& path, std::string* error) {
  sockaddr_un a;
  if (!addressOf(path, a))
    return fail(error, "the socket path must have 1 to " + std::to_string(sizeof a.sun_path - 1) +
                           " characters");
  if (!clearPath(path, error)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(error, "socket: " + systemError());
  // The socket is made for its owner alone, from the start: no moment where others may connect.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int bindErrno = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    errno = bound != 0 ? bindErrno : errno;
    const std::string why = path + ": " + systemError();
    ::close(fd);
    if (bound == 0) ::unlink(path.c_str());
    return fail(error, why);
  }
  listener_ = fd;
  path_ = path;
  return true;
}

int SimServer::serve(const std::atomic<bool>& stop, std::string* error) {
  while (!stop) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    // A client with a reply on its way is not read: one request, then its reply.
    bool waiting = false;
    for (const Client& c : clients_) {
      fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      waiting = waiting || readyToServe(c);
    }
    const int n = ::poll(fds.data(), fds.size(), waiting ? 0 : kPollMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(error, "poll: " + systemError());
      return 1;
    }
    // Clients first, from the last, so that closing one keeps the others' places.
    for (size_t i = fds.size() - 1; i >= 1; --i) {
      Client& c = clients_[i - 1];
      bool open = true;
      if (fds[i].revents != 0) open = c.out.empty() ? receive(c) : send(c);
      if (!open || !serveOne(c)) close(i - 1);
    }
    if ((fds[0].revents & POLLIN) != 0) accept();
  }
  return 0;
}

void SimServer::accept() {
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (!trusted(fd)) {
    lastRefusal_ = "a connection from another user";
    ::close(fd);
    return;
  }
  Client c;
  c.fd = fd;
  clients_.push_back(std::move(c));
}

bool SimServer::receive(Client& c) {
  const size_t had = c.in.size();
  c.in.resize(had + kReceiveChunk);
  ssize_t n;
  do {
    n = ::recv(c.fd, c.in.data() + had, kReceiveChunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  c.in.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  return n > 0;  // 0: gone
}

bool SimServer::send(Client& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n =
        ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.sent += static_cast<size_t>(n);
  }
  c.out.clear();
  c.sent = 0;
  return true;
}

bool SimServer::readyToServe(const Client& c) {
  if (!c.out.empty() || c.in.size() < wire::kFrameHead) return false;
  const auto length = wire::bodyLength(std::span(c.in).first<wire::kFrameHead>());
  return !length || c.in.size() >= wire::kFrameHead + *length;
}

bool SimServer::serveOne(Client& c) {
  if (!readyToServe(c)) return true;  // nothing whole yet, or its reply still on its way
  const auto length = wire::bodyLength(std::span(c.in).first<wire::kFrameHead>());
  if (!length) {
    lastRefusal_ = "a frame of no bytes or over " + std::to_string(wire::kMaxFrame);
    return false;
  }
  const auto whole = static_cast<std::ptrdiff_t>(wire::kFrameHead + *length);
  std::vector<uint8_t> body(c.in.begin() + wire::kFrameHead, c.in.begin() + whole);
  c.in.erase(c.in.begin(), c.in.begin() + whole);
  return answer(c, body) && send(c);
}

bool SimServer::answer(Client& c, std::span<const uint8_t> body) {
  std::string why;
  auto request = wire::decodeRequest(body, &why);
  if (!request) {
    lastRefusal_ = why;
    return false;
  }
  const wire::Reply reply = request->kind == wire::Kind::Transfer
                                ? service_.transfer(request->messages)
                                : service_.control(request->line);
  service_.served();
  c.out = wire::encodeReply(reply);
  c.sent = 0;
  return true;
}

void SimServer::close(size_t i) {
  ::close(clients_[i].fd);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace kv::app
