// libkvi2cshim.so: preloaded into a program, it makes /dev/i2c-$KV_I2C_BUS a connection to
// kvsimd at $KV_I2C_SOCKET. The descriptor open returns is that connection's socket, so it
// is a real, unique descriptor; the calls the shim takes over look it up in one table and
// hand every other descriptor and path to the C library untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/i2cshim/i2c_node.h"
#include "app/i2cshim/shim_client.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace kv::app::i2cshim {
namespace {

constexpr std::string_view kNodePrefix = "/dev/i2c-";

// The definitions the shim stands in front of, found on first use.
struct Next {
  int (*open)(const char*, int, ...);
  int (*open64)(const char*, int, ...);
  int (*open_2)(const char*, int);
  int (*open64_2)(const char*, int);
  int (*openat)(int, const char*, int, ...);
  int (*openat64)(int, const char*, int, ...);
  int (*close)(int);
  ssize_t (*read)(int, void*, size_t);
  ssize_t (*read_chk)(int, void*, size_t, size_t);
  ssize_t (*write)(int, const void*, size_t);
  int (*ioctl)(int, unsigned long, ...);
};

template <typename Fn>
void find(Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

const Next& next() {
  static const Next symbols = [] {
    Next n{};
    find(n.open, "open");
    find(n.open64, "open64");
    find(n.open_2, "__open_2");
    find(n.open64_2, "__open64_2");
    find(n.openat, "openat");
    find(n.openat64, "openat64");
    find(n.close, "close");
    find(n.read, "read");
    find(n.read_chk, "__read_chk");
    find(n.write, "write");
    find(n.ioctl, "ioctl");
    return n;
  }();
  return symbols;
}

// Calls a definition found, or fails as a call the system does not have.
template <typename Fn, typename... Args>
auto call(Fn fn, Args... args) -> decltype(fn(args...)) {
  if (fn == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return fn(args...);
}

// The opened simulated nodes by descriptor. Never destroyed: a program may close or read
// from its exit handlers after static destructors ran.
class Nodes {
 public:
  std::shared_ptr<I2cNode> find(int fd) {
    std::lock_guard lock(m_);
    auto it = nodes_.find(fd);
    return it == nodes_.end() ? nullptr : it->second;
  }
  void add(int fd, std::shared_ptr<I2cNode> node) {
    std::lock_guard lock(m_);
    nodes_[fd] = std::move(node);
  }
  void drop(int fd) {
    std::lock_guard lock(m_);
    nodes_.erase(fd);
  }

 private:
  std::mutex m_;
  std::unordered_map<int, std::shared_ptr<I2cNode>> nodes_;
};

Nodes& nodes() {
  static Nodes* table = new Nodes;
  return *table;
}

// The node simulated and the daemon's socket, when the environment names both.
struct Setting {
  std::string node;
  std::string socket;
};

std::optional<Setting> setting() {
  const char* bus = std::getenv("KV_I2C_BUS");
  const char* socket = std::getenv("KV_I2C_SOCKET");
  if (bus == nullptr || socket == nullptr || *socket == '\0') return std::nullopt;
  const std::string_view text(bus);
  unsigned number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number > 9999)
    return std::nullopt;
  return Setting{std::string(kNodePrefix) + std::to_string(number), socket};
}

void warnUnset() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fputs(
        "kvi2cshim: KV_I2C_BUS and KV_I2C_SOCKET must both be set; /dev/i2c-* is not "
        "simulated\n",
        stderr);
  });
}

// The daemon's socket when `path` is the simulated node.
std::optional<std::string> daemonFor(const char* path) {
  if (path == nullptr || !std::string_view(path).starts_with(kNodePrefix)) return std::nullopt;
  auto s = setting();
  if (!s) {
    warnUnset();
    return std::nullopt;
  }
  if (s->node != path) return std::nullopt;
  return s->socket;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Opens the simulated node; a daemon that cannot be reached is a missing adapter.
int openNode(const std::string& socket, int flags) {
  const int fd = connectDaemon(socket.c_str(), (flags & O_CLOEXEC) != 0);
  if (fd < 0) return fail(ENODEV);
  try {
    nodes().add(fd, std::make_shared<I2cNode>(std::make_unique<SocketTransport>(fd)));
  } catch (...) {
    ::close(fd);
    return fail(EIO);
  }
  return fd;
}

// An open of anything else: a descriptor it returns cannot be a node's any more, whatever
// closed that one behind the shim's back.
int passedOn(int fd) {
  try {
    if (fd >= 0) nodes().drop(fd);
  } catch (...) {
    // The table could not be reached; the open stands.
  }
  return fd;
}

template <typename Open>
int openPath(const char* path, int flags, Open&& passOn) {
  try {
    if (auto socket = daemonFor(path)) return openNode(*socket, flags);
  } catch (...) {
    return fail(EIO);
  }
  return passedOn(passOn());
}

// The mode argument of an open, there only when the open may create a file.
mode_t modeOf(int flags, va_list ap) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? va_arg(ap, mode_t) : 0;
}

// The result of a node's call as the C library returns it.
template <typename T>
T returned(T r) {
  if (r < 0) return static_cast<T>(fail(static_cast<int>(-r)));
  return r;
}

// `use` on the node of `fd`, or nothing when the descriptor is not a node's.
template <typename Use>
auto onNode(int fd, Use&& use) -> std::optional<decltype(use(std::declval<I2cNode&>()))> {
  try {
    std::shared_ptr<I2cNode> node = nodes().find(fd);
    if (!node) return std::nullopt;
    return returned(use(*node));
  } catch (...) {
    errno = EIO;
    return -1;
  }
}

}  // namespace
}  // namespace kv::app::i2cshim

using namespace kv::app::i2cshim;

KV_EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openPath(path, flags, [&] { return call(next().open, path, flags, mode); });
}

KV_EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openPath(path, flags, [&] { return call(next().open64, path, flags, mode); });
}

KV_EXPORT int __open_2(const char* path, int flags) {
  return openPath(path, flags, [&] { return call(next().open_2, path, flags); });
}

KV_EXPORT int __open64_2(const char* path, int flags) {
  return openPath(path, flags, [&] { return call(next().open64_2, path, flags); });
}

// Only an absolute path can name the node, so the directory never matters.
KV_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openPath(path, flags, [&] { return call(next().openat, dirfd, path, flags, mode); });
}

KV_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openPath(path, flags, [&] { return call(next().openat64, dirfd, path, flags, mode); });
}

KV_EXPORT int close(int fd) {
  try {
    nodes().drop(fd);
  } catch (...) {
    // The descriptor is closed all the same.
  }
  return call(next().close, fd);
}

KV_EXPORT ssize_t read(int fd, void* buffer, size_t n) {
  if (auto r = onNode(fd, [&](I2cNode& node) { return node.read(buffer, n); })) return *r;
  return call(next().read, fd, buffer, n);
}

extern "C" [[noreturn]] void __chk_fail(void);

KV_EXPORT ssize_t __read_chk(int fd, void* buffer, size_t n, size_t room) {
  auto checked = [&](I2cNode& node) {
    if (n > room) __chk_fail();
    return node.read(buffer, n);
  };
  if (auto r = onNode(fd, checked)) return *r;
  return call(next().read_chk, fd, buffer, n, room);
}

KV_EXPORT ssize_t write(int fd, const void* buffer, size_t n) {
  if (auto r = onNode(fd, [&](I2cNode& node) { return node.write(buffer, n); })) return *r;
  return call(next().write, fd, buffer, n);
}

// The third argument is a value or a pointer as the request says; glibc passes it on as is.
KV_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  const unsigned long arg = va_arg(ap, unsigned long);
  va_end(ap);
  if (auto r = onNode(fd, [&](I2cNode& node) { return node.ioctl(request, arg); }))
    return static_cast<int>(*r);
  return call(next().ioctl, fd, request, arg);
}
