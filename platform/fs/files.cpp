#include "platform/fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace kv::fs {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The file a write replaces: the path itself, or the file its symbolic link names. A link
// whose target is missing is refused rather than followed, so that a planted link cannot make
// the write create a file wherever it points.
std::error_code resolveTarget(const std::string& path, std::string& target) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    target = path;
    return {};
  }
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return lastError();
  target = buf;
  return {};
}

// A target we may replace: a regular file the user can write and that has a write bit for
// someone (root passes every access check, but a file nobody may write is meant to stay).
// Nothing there yet is fine too.
std::error_code checkReplaceable(const std::string& target, const struct stat* st) {
  if (st == nullptr) return {};
  if (!S_ISREG(st->st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if ((st->st_mode & 0222) == 0) return std::make_error_code(std::errc::permission_denied);
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return lastError();
  return {};
}

// Makes the rename itself survive a crash.
std::error_code syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  std::error_code ec;
  // Some file systems cannot sync a folder; they keep nothing to sync either.
  if (::fsync(fd) != 0 && errno != EINVAL) ec = lastError();
  ::close(fd);
  return ec;
}

mode_t defaultFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string tooLarge(std::size_t maxBytes) {
  return "larger than " + std::to_string(maxBytes) + " bytes";
}

std::optional<std::string> readOpenFile(int fd, std::size_t maxBytes, std::string& why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = std::generic_category().message(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    why = tooLarge(maxBytes);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::generic_category().message(errno);
      return std::nullopt;
    }
    if (n == 0) return out;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > maxBytes - out.size()) {
      why = tooLarge(maxBytes);
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           std::string& why) {
  // Non-blocking, so that opening a FIFO with no writer returns at once; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::generic_category().message(errno);
    return std::nullopt;
  }
  auto out = readOpenFile(fd, maxBytes, why);
  ::close(fd);
  return out;
}

std::optional<std::string> readFile(const std::string& path) {
  std::string why;
  return readRegularFile(path, std::numeric_limits<std::size_t>::max(), why);
}

std::error_code writeFileAtomic(const std::string& path, std::string_view data) {
  std::string target;
  if (auto ec = resolveTarget(path, target)) return ec;
  struct stat st;
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (auto ec = checkReplaceable(target, existed ? &st : nullptr)) return ec;
  // Set-ID bits belong to the file that was checked when they were set, not to new content.
  const mode_t mode = existed ? (st.st_mode & 0777) : defaultFileMode();

  const auto slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string folder = parentFolder(target);
  std::string tmpl = folder + "/." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return lastError();

  std::error_code ec;
  if (::fchmod(fd, mode) != 0) ec = lastError();
  if (!ec) ec = writeAll(fd, data);
  if (!ec && ::fsync(fd) != 0) ec = lastError();
  if (::close(fd) != 0 && !ec) ec = lastError();
  if (!ec && ::rename(name.data(), target.c_str()) != 0) ec = lastError();
  if (ec) {
    ::unlink(name.data());
    return ec;
  }
  return syncFolder(folder);
}

std::error_code appendFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return lastError();
  std::error_code ec = writeAll(fd, data);
  if (::close(fd) != 0 && !ec) ec = lastError();
  return ec;
}

std::error_code copyFile(const std::string& from, const std::string& to, bool overwrite) {
  auto data = readFile(from);
  if (!data)
    return exists(from) ? std::make_error_code(std::errc::permission_denied)
                        : std::make_error_code(std::errc::no_such_file_or_directory);
  if (!overwrite && exists(to)) return std::make_error_code(std::errc::file_exists);
  return writeFileAtomic(to, *data);
}

std::error_code removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return lastError();
  return {};
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::error_code setCurrentDirectory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return lastError();
  return {};
}

std::string resolvedAgainst(const std::string& path, const std::string& base) {
  if (path.empty() || path.front() == '/' || base.empty()) return path;
  return base.back() == '/' ? base + path : base + "/" + path;
}

HeldFolder HeldFolder::current() {
  return HeldFolder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code HeldFolder::enter() const {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::fchdir(fd_) != 0) return lastError();
  return {};
}

void runInOwnFolder(HeldFolder& own, const std::function<void()>& call) {
  struct Return {
    HeldFolder& own;
    HeldFolder caller = HeldFolder::current();
    ~Return() {
      own = HeldFolder::current();
      caller.enter();
    }
  } back{own};
  if (own.held()) own.enter();
  call();
}

std::string parentFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace kv::fs
