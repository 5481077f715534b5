// Loads a plug-in library and creates its control, recording why a library could not be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/plugin_control.h"

namespace kv::host {

class PluginLibrary {
 public:
  enum class Failure { None, FileMissing, NotALibrary, EntryPointMissing, InstanceFailed };

  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Never null; check failure() before use.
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

  std::string path_;
  void* handle_ = nullptr;
  CreateControlFn entry_ = nullptr;
  Failure failure_ = Failure::None;
  std::string reason_;
};

const char* failureName(PluginLibrary::Failure f);

}  // namespace kv::host
