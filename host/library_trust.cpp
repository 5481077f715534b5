/*
 * Decides from file modes and owners whether a library may be loaded, and words the refusal.
 * untrustedLibrary lists the places to look at, statProblem reads the mode and owner of each, and
 * trustProblem applies the rule to those numbers alone, which lets it be tested without files. The
 * first problem found is the answer.
 */
#include "host/library_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace kv::host {
namespace {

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
  // The second place keeps an empty folder, which the loop skips, unless the resolved path lies
  // elsewhere.
  struct Place {
    std::string folder, holds;
  } places[] = {{folderOf(path), path}, {}};
  char real[PATH_MAX];
  // The folders are compared as text, so a relative path fills the second place too, and its
  // folder is then checked under both names.
  if (::realpath(path.c_str(), real) != nullptr && folderOf(real) != places[0].folder)
    places[1] = {folderOf(real), real};
  std::string problem = statProblem(path, path, self);
  for (const Place& p : places)
    if (problem.empty() && !p.folder.empty())
      problem = statProblem(p.folder, p.folder + ", the folder of " + p.holds + ",", self);
  return problem;
}

}  // namespace kv::host
