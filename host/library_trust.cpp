#include "host/library_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kv::host {
namespace {

// The host folder holds the plug-in folder under this name.
constexpr const char* kPluginFolderName = "Plugins";

std::string nameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/p/lib.so" gives "/p", "/lib.so" gives "/", and a bare "lib.so" gives ".", the current folder.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// `subject` is how the message names `path`.
std::string statProblem(const std::string& path, const std::string& subject, uid_t self) {
  struct stat st;
  // A place that cannot be read is refused, not passed over. stat follows links, so for a link the
  // target's mode and owner count.
  if (::stat(path.c_str(), &st) != 0) return subject + " cannot be checked: not loaded";
  return trustProblem(subject, st.st_mode, st.st_uid, self);
}

struct Place {
  std::string folder, role;  // role: how the message names it, "the folder of LIBRARY"
};

void addFolder(std::vector<Place>& places, const std::string& folder, const std::string& role) {
  if (std::none_of(places.begin(), places.end(),
                   [&](const Place& p) { return p.folder == folder; }))
    places.push_back({folder, role});
}

// Whoever can write a folder can swap what it holds: the library's folder the library, and the
// host folder its plug-in folder.
void addFoldersOf(std::vector<Place>& places, const std::string& library) {
  const std::string folder = folderOf(library);
  addFolder(places, folder, "the folder of " + library);
  if (nameOf(folder) == kPluginFolderName)
    addFolder(places, folderOf(folder), "the host folder of " + library);
}

// The folders of the library as named and, for a symbolic link, as found.
std::vector<Place> placesOf(const std::string& path) {
  std::vector<Place> places;
  addFoldersOf(places, path);
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) addFoldersOf(places, real);
  return places;
}

}  // namespace

std::string trustProblem(const std::string& path, mode_t mode, uid_t owner, uid_t self) {
  // The sticky bit makes no exception: a folder with mode 1777 is refused. The mask in the message
  // drops the file type, so 0100775 is shown as 0775.
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return path + " is writable by others (mode " + octal + "): not loaded";
  }
  if (owner != self && owner != 0)
    return path + " is owned by user " + std::to_string(owner) +
           ", neither this user nor root: not loaded";
  return {};
}

std::string untrustedLibrary(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  const uid_t self = ::geteuid();
  std::string problem = statProblem(path, path, self);
  for (const Place& p : placesOf(path))
    if (problem.empty()) problem = statProblem(p.folder, p.folder + ", " + p.role + ",", self);
  return problem;
}

}  // namespace kv::host
