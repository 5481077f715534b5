/*
 * Runs a single-threaded poll loop over a Unix stream socket and hands each decoded request to the
 * service. listen must succeed before serve, because it sets the descriptor that serve polls and
 * the destructor closes. In each round the waiting clients are answered first and new connections
 * taken last; one request is received, decoded, carried out and replied to before the next client
 * gets its turn. The list of client descriptors is the shared state: accept adds to it, close
 * removes from it, and the destructor closes what is left.
 */
#include "app/simd/sim_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kv::app {
namespace {

constexpr int kPollMs = 200;
// A client that stops halfway through a frame must not hold the gauge from the others.
constexpr int kFrameSeconds = 2;

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::string systemError() { return std::system_category().message(errno); }

// The path must leave room for the ending zero that memset supplies: with a sun_path of 108 bytes,
// 107 characters fit and 108 do not.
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
  // lstat judges a symbolic link itself, so a link at the path counts as no socket and is kept. A
  // path that does not exist is already clear.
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
  // The kernel completes the connection from the listen backlog, so this holds as soon as the
  // other side listens, even before it accepts.
  const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return answers;
}

SimServer::~SimServer() {
  for (int fd : clients_) ::close(fd);
  // listener_ stays -1 until listen has fully succeeded, so a server that was refused a path does
  // not unlink the socket of the one that holds it.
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
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(error, "socket: " + systemError());
  // The socket is made for its owner alone, from the start: no moment where others may connect.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int bindErrno = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    // systemError reads errno, so the code of the call that failed is put back first: bind's saved
    // one, or the one listen has just set.
    errno = bound != 0 ? bindErrno : errno;
    const std::string why = path + ": " + systemError();
    ::close(fd);
    // Only a successful bind made the file; after a failed one, whatever is at the path is not
    // ours to remove.
    if (bound == 0) ::unlink(path.c_str());
    return fail(error, why);
  }
  listener_ = fd;
  path_ = path;
  return true;
}

int SimServer::serve(const std::atomic<bool>& stop, std::string* error) {
  while (!stop) {
    // Rebuilt each round: entry 0 is the listener and entry i is clients_[i - 1].
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (int c : clients_) fds.push_back({c, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), kPollMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(error, "poll: " + systemError());
      return 1;
    }
    // Clients first, from the last, so that closing one keeps the others' places.
    for (size_t i = fds.size() - 1; i >= 1; --i)
      if (fds[i].revents != 0 && !answer(fds[i].fd)) close(i - 1);
    if ((fds[0].revents & POLLIN) != 0) accept();
  }
  return 0;
}

void SimServer::accept() {
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!trusted(fd)) {
    lastRefusal_ = "a connection from another user";
    ::close(fd);
    return;
  }
  timeval limit{kFrameSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  clients_.push_back(fd);
}

bool SimServer::answer(int fd) {
  std::vector<uint8_t> body;
  if (!wire::receiveFrame(fd, body)) return false;  // gone, or no frame
  std::string why;
  auto request = wire::decodeRequest(body, &why);
  if (!request) {
    lastRefusal_ = why;
    return false;
  }
  const wire::Reply reply = request->kind == wire::Kind::Transfer
                                ? service_.transfer(request->messages)
                                : service_.control(request->line);
  // Called before the reply goes out, so a client that holds its reply knows that served has run.
  service_.served();
  return wire::sendFrame(fd, wire::encodeReply(reply));
}

void SimServer::close(size_t i) {
  ::close(clients_[i]);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace kv::app
