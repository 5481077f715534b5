// File services the plug-ins need from the platform: whole-file reads, writes that
// never leave a half-written file, copy, delete, existence, appending text and the
// process's current directory. Paths use '/' as separator.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kv::fs {

bool exists(const std::string& path);
bool isDirectory(const std::string& path);

// The bytes of a regular file, or nothing when it cannot be opened or read or is not a regular
// file (a folder, a device, a FIFO: these are refused without reading or waiting).
std::optional<std::string> readFile(const std::string& path);

// As readFile, and nothing for a file larger than `maxBytes`; `why` then says what is wrong
// ("not a regular file", "larger than N bytes" or the system's text).
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           std::string& why);

// Writes a temporary file beside `path` and renames it over the target, so a reader sees
// either the old or the new content, and syncs the folder so that the new name survives a
// crash. Keeps the permission bits of an existing file but not its set-ID bits; refuses a
// target that is not a regular file (invalid_argument), that the user cannot write or that
// has no write bit at all (permission_denied). A symbolic link is followed and its target
// replaced; one whose target is missing is refused (no_such_file_or_directory).
std::error_code writeFileAtomic(const std::string& path, std::string_view data);

// Appends to the file, creating it when missing.
std::error_code appendFile(const std::string& path, std::string_view data);

std::error_code copyFile(const std::string& from, const std::string& to, bool overwrite);
std::error_code removeFile(const std::string& path);

std::string currentDirectory();
std::error_code setCurrentDirectory(const std::string& path);

// `path` read against the folder `base` when it is relative; an empty path stays empty.
std::string resolvedAgainst(const std::string& path, const std::string& base);

// A folder held open, so that it can be made current again even after it was renamed or its
// name given to another folder. Move-only.
class HeldFolder {
 public:
  HeldFolder() = default;
  // The process's current folder; none held when it cannot be opened.
  static HeldFolder current();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  bool held() const { return fd_ >= 0; }
  // Makes it the process's current folder.
  std::error_code enter() const;

 private:
  explicit HeldFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Runs `call` in its own current folder: `own` (the caller's while it holds none), and keeps
// in `own` the folder the call leaves current. The caller's folder is current again after the
// call, also when it throws.
void runInOwnFolder(HeldFolder& own, const std::function<void()>& call);

// The folder part of a path without its trailing separator ("." for a bare name).
std::string parentFolder(const std::string& path);

}  // namespace kv::fs
