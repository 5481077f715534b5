// Loads a plug-in library and creates its control, recording why a library could not be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/plugin_control.h"

namespace kv::host {

class PluginLibrary {
 public:
  enum class Failure {
    None,
    FileMissing,
    Untrusted,  // others could have replaced the file: it is not loaded
    NotALibrary,
    EntryPointMissing,
    InstanceFailed
  };

  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Never null; check failure() before use. A library is checked before the loader sees it:
  // one that others can write, or in a folder they can write, is Untrusted; one whose headers
  // point past the end of the file (cut short) is NotALibrary.
  static std::unique_ptr<PluginLibrary> open(const std::string& path);

  Failure failure() const { return failure_; }
  const std::string& reason() const { return reason_; }  // for the user: path and cause
  const std::string& path() const { return path_; }
  bool ok() const { return failure_ == Failure::None; }

  // A new control inside `container`, or null with failure() InstanceFailed and the reason.
  // The library must outlive every control it created.
  std::unique_ptr<PluginControl> create(Container& container);

 private:
  explicit PluginLibrary(std::string path) : path_(std::move(path)) {}
  void fail(Failure f, std::string reason);
  // With the whole message for the user.
  void failSaying(Failure f, std::string message);

  std::string path_;
  void* handle_ = nullptr;
  CreateControlFn entry_ = nullptr;
  Failure failure_ = Failure::None;
  std::string reason_;
};

const char* failureName(PluginLibrary::Failure f);

}  // namespace kv::host
