#include "station/host_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/fs/files.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

int failed(std::string& error, const std::string& folder, const std::string& why) {
  error = "cannot make the host folder " + folder + ": " + why;
  return 1;
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool holdsSomething(const stdfs::path& folder) {
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(folder, ec))) return false;
  return !stdfs::is_directory(folder, ec) || !stdfs::is_empty(folder, ec);
}

// Missing parents are made for this user alone, as XDG asks of its base folders.
std::error_code makeParents(const stdfs::path& folder) {
  std::error_code ec;
  if (folder.empty() || stdfs::is_directory(folder, ec)) return {};
  if (auto parentError = makeParents(folder.parent_path())) return parentError;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::error_code(errno, std::generic_category());
  return {};
}

// The host refuses a plug-in in a folder others can write, and a umask of 002 would make one.
std::error_code keepToOwner(const stdfs::path& root) {
  const auto others = stdfs::perms::group_write | stdfs::perms::others_write;
  std::error_code ec;
  stdfs::permissions(root, others, stdfs::perm_options::remove, ec);
  for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_symlink(ec))
      stdfs::permissions(it->path(), others, stdfs::perm_options::remove, ec);
  return ec;
}

std::error_code fill(const InstalledLayout& layout, const std::vector<std::string>& libraries,
                     const stdfs::path& draft) {
  std::error_code ec;
  stdfs::copy(layout.sample, draft, stdfs::copy_options::recursive, ec);
  if (!ec) stdfs::create_directories(draft / "Plugins" / "Projects", ec);
  for (const auto& library : libraries)
    if (!ec)
      stdfs::create_symlink(stdfs::path(layout.libraries) / library, draft / "Plugins" / library,
                            ec);
  return ec ? ec : keepToOwner(draft);
}

}  // namespace

std::string programPath() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return path;
}

std::optional<InstalledLayout> installedLayout(const std::string& program) {
  if (program.empty()) return std::nullopt;
  const stdfs::path bin = stdfs::path(program).parent_path();
  InstalledLayout layout{(bin / KV_INSTALLED_SAMPLE).lexically_normal().string(),
                         (bin / KV_INSTALLED_LIBRARIES).lexically_normal().string()};
  std::error_code ec;
  if (!stdfs::is_regular_file(stdfs::path(layout.sample) / "kvValmo.ini", ec)) return std::nullopt;
  return layout;
}

std::string userHostFolder(const char* xdgDataHome, const char* home) {
  if (xdgDataHome && xdgDataHome[0] == '/') return std::string(xdgDataHome) + "/kvvalmo";
  if (home && home[0] == '/') return std::string(home) + "/.local/share/kvvalmo";
  return {};
}

int makeHostFolder(const InstalledLayout& layout, const std::vector<std::string>& libraries,
                   const std::string& folder, std::string& error) {
  const stdfs::path target(folder);
  if (holdsSomething(target)) return 0;
  if (auto ec = makeParents(target.parent_path())) return failed(error, folder, ec.message());
  // Made aside and renamed into place, so that no start ever sees half a folder.
  std::string pattern = (target.parent_path() / ".kvvalmo-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return failed(error, folder, std::error_code(errno, std::generic_category()).message());
  const stdfs::path draft(pattern);
  std::error_code ec = fill(layout, libraries, draft);
  if (!ec) stdfs::rename(draft, target, ec);
  if (!ec) return 0;
  std::error_code ignored;
  stdfs::remove_all(draft, ignored);
  // A second start racing this one may have put its copy there first.
  return holdsSomething(target) ? 0 : failed(error, folder, ec.message());
}

std::string installedHostFolder() {
  if (!installedLayout(programPath())) return {};
  return userHostFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

int prepareHostFolder(const std::string& chosen, std::string& error) {
  const auto layout = installedLayout(programPath());
  if (!layout) return 0;
  const std::string mine = userHostFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (chosen.empty() && mine.empty()) {
    error =
        "no host folder: neither XDG_DATA_HOME nor HOME names an absolute folder; name one "
        "with --host-folder DIR";
    return 1;
  }
  if (chosen != mine) return 0;
  return makeHostFolder(*layout, splitList(KV_HOST_FOLDER_LIBRARIES), mine, error);
}

std::string defaultHostFolder() {
  const std::string program = programPath();
  if (!program.empty()) {
    std::string beside = fs::parentFolder(fs::parentFolder(program)) + "/kvValmo";
    if (fs::exists(beside + "/kvValmo.ini")) return beside;
  }
  if (installedLayout(program)) return installedHostFolder();
  return KV_STAGE_DIR;
}

}  // namespace kv::app
