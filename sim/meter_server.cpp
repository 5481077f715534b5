#include "sim/meter_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace kv::sim {
namespace {

// No SCPI line a meter takes is near this long; a longer one is dropped whole, not cut.
constexpr size_t kMaxLine = 4096;
// Replies a client has not taken; past this it reads nothing and is let go.
constexpr size_t kMaxPending = 64 * 1024;
// Connections at once; one more is closed as it comes.
constexpr size_t kMaxClients = 16;
constexpr size_t kReceiveChunk = 4096;

std::string systemError(int code) { return std::system_category().message(code); }

struct Client {
  int fd = -1;
  std::string line;
  bool overlong = false;  // the line so far was too long: dropped up to its end
  std::string out;
};

// The lines a chunk completes, CR, LF or both ending one.
void takeLines(Client& c, const char* bytes, size_t n, SimMeter& meter) {
  for (size_t i = 0; i < n; ++i) {
    const char b = bytes[i];
    if (b != '\n' && b != '\r') {
      if (c.line.size() < kMaxLine)
        c.line += b;
      else
        c.overlong = true;
      continue;
    }
    if (!c.overlong && !c.line.empty()) {
      if (auto reply = meter.answer(c.line)) c.out += *reply + "\n";
    }
    c.line.clear();
    c.overlong = false;
  }
}

// False when the client is gone or is to be let go.
bool receive(Client& c, SimMeter& meter) {
  char buffer[kReceiveChunk];
  ssize_t n;
  do {
    n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) return false;
  takeLines(c, buffer, static_cast<size_t>(n), meter);
  return c.out.size() <= kMaxPending;
}

bool send(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

uint16_t boundPort(const sockaddr_storage& bound) {
  if (bound.ss_family == AF_INET6) {
    sockaddr_in6 a;
    std::memcpy(&a, &bound, sizeof a);
    return ntohs(a.sin6_port);
  }
  sockaddr_in a;
  std::memcpy(&a, &bound, sizeof a);
  return ntohs(a.sin_port);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

MeterServer::MeterServer(SimMeter& meter) : meter_(meter) {}

MeterServer::~MeterServer() { stop(); }

bool MeterServer::start(const std::string& address, uint16_t port, std::string& error) {
  if (listener_ >= 0) {
    error = "the meter already listens on port " + std::to_string(port_);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = address + ":" + std::to_string(port);
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    error = address + " is no numeric address to listen at (127.0.0.1, ::1, 0.0.0.0, ...)";
    return false;
  }
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int code = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // A port a stopped meter left in TIME_WAIT is taken again at once; one in use is not.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 8) != 0) code = errno;
  }
  ::freeaddrinfo(found);
  if (code != 0) {
    closeFd(fd);
    error = "the meter cannot listen at " + where + ": " + systemError(code);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = boundPort(bound);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    code = errno;
    closeFd(fd);
    error = "the meter: " + systemError(code);
    return false;
  }
  listener_ = fd;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void MeterServer::stop() {
  if (thread_.joinable()) {
    const char b = 0;
    while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  closeFd(listener_);
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

void MeterServer::serve() {
  std::vector<Client> clients;
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Client& c : clients)
      fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0) break;
    // From the last, so that letting one go keeps the others' places.
    for (size_t i = clients.size(); i-- > 0;) {
      Client& c = clients[i];
      const short ev = fds[i + 2].revents;
      bool open = true;
      if (ev & (POLLIN | POLLHUP | POLLERR)) open = receive(c, meter_);
      if (open) open = send(c);
      if (!open) {
        ::close(c.fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && clients.size() < kMaxClients) {
        clients.emplace_back();
        clients.back().fd = fd;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  for (const Client& c : clients) ::close(c.fd);
}

}  // namespace kv::sim
