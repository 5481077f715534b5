// libkvi2cshim.so: preloaded into a program, it makes /dev/i2c-$KV_I2C_BUS a connection to
// kvsimd at $KV_I2C_SOCKET. The descriptor open returns is that connection's socket, so it
// is a real, unique descriptor; the calls the shim takes over look it up in one table and
// hand every other descriptor and path to the C library untouched. The table follows the
// descriptor's life (dup, dup2, dup3, F_DUPFD, close, close_range, closefrom, fclose), and an
// entry whose number now holds another file (closed where no call of the shim saw it) is
// dropped when it is next used. A stream on the node (fopen, fdopen) reads and writes through
// the node.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "simbus/shim/i2c_node.h"
#include "simbus/shim/shim_client.h"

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
  int (*dup)(int);
  int (*dup2)(int, int);
  int (*dup3)(int, int, int);
  int (*fcntl)(int, int, ...);
  int (*fcntl64)(int, int, ...);
  int (*close_range)(unsigned, unsigned, int);
  void (*closefrom)(int);
  FILE* (*fopen)(const char*, const char*);
  FILE* (*fopen64)(const char*, const char*);
  FILE* (*fdopen)(int, const char*);
  int (*fclose)(FILE*);
  int (*fileno)(FILE*);
  int (*fileno_unlocked)(FILE*);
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
    find(n.dup, "dup");
    find(n.dup2, "dup2");
    find(n.dup3, "dup3");
    find(n.fcntl, "fcntl");
    find(n.fcntl64, "fcntl64");
    find(n.close_range, "close_range");
    find(n.closefrom, "closefrom");
    find(n.fopen, "fopen");
    find(n.fopen64, "fopen64");
    find(n.fdopen, "fdopen");
    find(n.fclose, "fclose");
    find(n.fileno, "fileno");
    find(n.fileno_unlocked, "fileno_unlocked");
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

// What a descriptor of the node refers to: the file its number held when the shim saw it.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// One opened node, shared by every duplicate of its descriptor as the kernel shares an open
// file: one slave address, one connection.
struct Opened {
  Opened(int fd, Identity id) : identity(id) {
    auto owned = std::make_unique<SocketTransport>(fd);
    transport = owned.get();
    node = std::make_shared<I2cNode>(std::move(owned));
  }
  Identity identity;
  SocketTransport* transport;  // the node's own
  std::shared_ptr<I2cNode> node;
};

// The opened simulated nodes by descriptor. Never destroyed: a program may close or read
// from its exit handlers after static destructors ran.
class Nodes {
 public:
  // The node of `fd`; none when the number holds another file now.
  std::shared_ptr<I2cNode> find(int fd) {
    std::unique_lock lock(m_);
    auto it = nodes_.find(fd);
    if (it == nodes_.end()) return nullptr;
    const std::shared_ptr<Opened> opened = it->second;
    lock.unlock();
    if (identityOf(fd) == opened->identity) return opened->node;
    drop(fd);
    return nullptr;
  }
  bool has(int fd) {
    std::lock_guard lock(m_);
    return nodes_.contains(fd);
  }
  void add(int fd, std::shared_ptr<Opened> opened) {
    std::lock_guard lock(m_);
    nodes_[fd] = std::move(opened);
  }
  // `copy` is now a duplicate of `fd`: the same node when `fd` is one, else nothing of ours.
  void duplicated(int fd, int copy) {
    std::unique_lock lock(m_);
    auto it = nodes_.find(fd);
    std::shared_ptr<Opened> opened = it == nodes_.end() ? nullptr : it->second;
    lock.unlock();
    drop(copy);
    if (opened && identityOf(copy) == opened->identity) add(copy, std::move(opened));
  }
  void drop(int fd) { dropRange(fd, fd); }
  // Every descriptor from `first` to `last`; a connection whose descriptor went on through a
  // duplicate kept outside the range.
  void dropRange(unsigned first, unsigned last) {
    std::lock_guard lock(m_);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      const auto fd = static_cast<unsigned>(it->first);
      it = fd >= first && fd <= last ? nodes_.erase(it) : std::next(it);
    }
    for (auto& [fd, opened] : nodes_) {
      const auto used = static_cast<unsigned>(opened->transport->fd());
      if (used >= first && used <= last) opened->transport->moveTo(fd);
    }
  }

 private:
  std::mutex m_;
  std::unordered_map<int, std::shared_ptr<Opened>> nodes_;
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
  const auto identity = identityOf(fd);
  try {
    if (!identity) throw std::runtime_error("no identity");
    nodes().drop(fd);
    nodes().add(fd, std::make_shared<Opened>(fd, *identity));
  } catch (...) {
    call(next().close, fd);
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

// Table work that must not stop the call it follows: the call's result stands.
template <typename Work>
void quietly(Work&& work) {
  try {
    work();
  } catch (...) {
    // Only an allocation can fail here; the entry is looked at again when next used.
  }
}

// The streams on the node, each by its FILE and the node's descriptor under it.
class Streams {
 public:
  void add(FILE* stream, int fd) {
    std::lock_guard lock(m_);
    streams_[stream] = fd;
    any_ = true;
  }
  std::optional<int> find(FILE* stream) {
    if (!any_) return std::nullopt;
    std::lock_guard lock(m_);
    auto it = streams_.find(stream);
    return it == streams_.end() ? std::nullopt : std::optional<int>(it->second);
  }
  void drop(FILE* stream) {
    std::lock_guard lock(m_);
    streams_.erase(stream);
  }

 private:
  std::mutex m_;
  std::atomic<bool> any_{false};
  std::unordered_map<FILE*, int> streams_;
};

Streams& streams() {
  static Streams* table = new Streams;
  return *table;
}

// A stream's reads and writes go through the node, as i2c-dev's read and write; it has no
// position, as the device has none.
int cookieFd(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }

ssize_t streamRead(void* cookie, char* buffer, size_t n) {
  auto r = onNode(cookieFd(cookie), [&](I2cNode& node) { return node.read(buffer, n); });
  if (!r) return fail(EBADF);
  return *r;
}

// A write that fails is 0 bytes written: the stream marks its error, errno says which.
ssize_t streamWrite(void* cookie, const char* buffer, size_t n) {
  auto r = onNode(cookieFd(cookie), [&](I2cNode& node) { return node.write(buffer, n); });
  if (!r) errno = EBADF;
  return r && *r > 0 ? *r : 0;
}

int streamSeek(void*, off64_t*, int) {
  errno = ESPIPE;
  return -1;
}

int streamClose(void* cookie) {
  const int fd = cookieFd(cookie);
  quietly([&] { nodes().drop(fd); });
  return call(next().close, fd);
}

// A stream over the node's `fd`, which the stream then owns; null with errno, `fd` still open.
FILE* streamOn(int fd, const char* mode) {
  const cookie_io_functions_t io{streamRead, streamWrite, streamSeek, streamClose};
  FILE* stream = ::fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, io);
  if (!stream) return nullptr;
  try {
    streams().add(stream, fd);
  } catch (...) {
    // fileno cannot name it; reading and writing still go through the node.
  }
  return stream;
}

// The open flags a stream's mode asks for, as far as a node heeds them; none for a mode that
// is not one.
std::optional<int> modeFlags(const char* mode) {
  if (mode == nullptr || std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0')
    return std::nullopt;
  const bool both = std::strchr(mode, '+') != nullptr;
  int flags = both ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (std::strchr(mode, 'e') != nullptr) flags |= O_CLOEXEC;
  return flags;
}

template <typename Open>
FILE* openStream(const char* path, const char* mode, Open&& passOn) {
  std::optional<std::string> socket;
  try {
    socket = daemonFor(path);
  } catch (...) {
    errno = EIO;
    return nullptr;
  }
  if (!socket) {
    FILE* stream = passOn();
    if (stream) quietly([&] { nodes().drop(call(next().fileno, stream)); });
    return stream;
  }
  const auto flags = modeFlags(mode);
  if (!flags) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = openNode(*socket, *flags);
  if (fd < 0) return nullptr;
  FILE* stream = streamOn(fd, mode);
  if (!stream) {
    const int error = errno;
    streamClose(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    errno = error;
  }
  return stream;
}

// Which calls of fcntl make a duplicate.
bool duplicates(int cmd) { return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC; }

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
  quietly([&] { nodes().drop(fd); });
  return call(next().close, fd);
}

KV_EXPORT int dup(int fd) noexcept {
  const int copy = call(next().dup, fd);
  if (copy >= 0) quietly([&] { nodes().duplicated(fd, copy); });
  return copy;
}

KV_EXPORT int dup2(int fd, int copy) noexcept {
  const int r = call(next().dup2, fd, copy);
  if (r >= 0 && fd != copy) quietly([&] { nodes().duplicated(fd, copy); });
  return r;
}

KV_EXPORT int dup3(int fd, int copy, int flags) noexcept {
  const int r = call(next().dup3, fd, copy, flags);
  if (r >= 0) quietly([&] { nodes().duplicated(fd, copy); });
  return r;
}

// The third argument is a value or a pointer as the command says; glibc passes it on as is.
KV_EXPORT int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const int r = call(next().fcntl, fd, cmd, arg);
  if (r >= 0 && duplicates(cmd)) quietly([&] { nodes().duplicated(fd, r); });
  return r;
}

KV_EXPORT int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const int r = call(next().fcntl64, fd, cmd, arg);
  if (r >= 0 && duplicates(cmd)) quietly([&] { nodes().duplicated(fd, r); });
  return r;
}

KV_EXPORT int close_range(unsigned first, unsigned last, int flags) noexcept {
  const int r = call(next().close_range, first, last, flags);
  if (r == 0 && (flags & CLOSE_RANGE_CLOEXEC) == 0)
    quietly([&] { nodes().dropRange(first, last); });
  return r;
}

KV_EXPORT void closefrom(int lowest) noexcept {
  if (next().closefrom) next().closefrom(lowest);
  quietly([&] {
    nodes().dropRange(static_cast<unsigned>(std::max(lowest, 0)),
                      std::numeric_limits<unsigned>::max());
  });
}

KV_EXPORT FILE* fopen(const char* path, const char* mode) {
  return openStream(path, mode, [&] { return next().fopen ? next().fopen(path, mode) : nullptr; });
}

KV_EXPORT FILE* fopen64(const char* path, const char* mode) {
  return openStream(path, mode,
                    [&] { return next().fopen64 ? next().fopen64(path, mode) : nullptr; });
}

KV_EXPORT FILE* fdopen(int fd, const char* mode) noexcept {
  bool node = false;
  quietly([&] { node = nodes().find(fd) != nullptr; });
  if (node) return streamOn(fd, mode);
  return next().fdopen ? next().fdopen(fd, mode) : nullptr;
}

// A stream's own close goes to the C library's internal one, which the shim cannot see.
KV_EXPORT int fclose(FILE* stream) {
  quietly([&] {
    if (streams().find(stream))
      streams().drop(stream);
    else if (stream)
      nodes().drop(call(next().fileno, stream));
  });
  return next().fclose ? next().fclose(stream) : EOF;
}

KV_EXPORT int fileno(FILE* stream) noexcept {
  std::optional<int> fd;
  quietly([&] { fd = streams().find(stream); });
  return fd ? *fd : call(next().fileno, stream);
}

KV_EXPORT int fileno_unlocked(FILE* stream) noexcept {
  std::optional<int> fd;
  quietly([&] { fd = streams().find(stream); });
  return fd ? *fd : call(next().fileno_unlocked, stream);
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
