/*
 * Loads a plug-in library and creates controls from it, keeping the reason when either fails. open
 * goes from existence through trust and file format to the loader and the entry point, and stops
 * at the first failure. It returns an object in each case, with the failure recorded in it. create
 * then calls the entry point found there.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>

#include "host/elf_check.h"
#include "host/library_trust.h"
#include "platform/fs/files.h"

namespace kv::host {

const char* failureName(PluginLibrary::Failure f) {
  switch (f) {
    case PluginLibrary::Failure::None:
      return "loaded";
    case PluginLibrary::Failure::FileMissing:
      return "file missing";
    case PluginLibrary::Failure::Untrusted:
      return "writable by others";
    case PluginLibrary::Failure::NotALibrary:
      return "not a loadable library";
    case PluginLibrary::Failure::EntryPointMissing:
      return "entry point missing";
    case PluginLibrary::Failure::InstanceFailed:
      return "control could not be created";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

void PluginLibrary::fail(Failure f, std::string reason) {
  failure_ = f;
  // A missing entry point in /p/a.so reads "/p/a.so: entry point missing (no kvCreateControl)".
  reason_ = path_ + ": " + failureName(f) + (reason.empty() ? "" : " (" + reason + ")");
}

void PluginLibrary::failSaying(Failure f, std::string message) {
  failure_ = f;
  reason_ = std::move(message);
}

std::unique_ptr<PluginLibrary> PluginLibrary::open(const std::string& path) {
  std::unique_ptr<PluginLibrary> lib(new PluginLibrary(path));
  if (!fs::exists(path)) {
    lib->fail(Failure::FileMissing, "");
    return lib;
  }
  // Has to come before dlopen, which already runs the library's initialisers.
  if (std::string why = untrustedLibrary(path); !why.empty()) {
    lib->failSaying(Failure::Untrusted, why);
    return lib;
  }
  // Also before dlopen: touching a mapped segment beyond the end of the file raises a signal, not
  // an error that could be reported.
  if (std::string why = elfLoadProblem(path); !why.empty()) {
    lib->failSaying(Failure::NotALibrary, "not a loadable library: " + path + " (" + why + ")");
    return lib;
  }
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  lib->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle_) {
    // Read once, because dlerror clears the message as it returns it. It may be null, which must
    // not reach a std::string.
    const char* why = ::dlerror();
    lib->failSaying(Failure::NotALibrary,
                    "not a loadable library: " + path + " (" + (why ? why : "") + ")");
    return lib;
  }
  lib->entry_ = reinterpret_cast<CreateControlFn>(::dlsym(lib->handle_, kEntryPoint));
  if (!lib->entry_) lib->fail(Failure::EntryPointMissing, std::string("no ") + kEntryPoint);
  return lib;
}

PluginLibrary::~PluginLibrary() {
  // The code of the controls lives in the library, so they must be destroyed before this object.
  if (handle_) ::dlclose(handle_);
}

std::unique_ptr<PluginControl> PluginLibrary::create(Container& container) {
  // The reason recorded by open is left as it is.
  if (!entry_) return nullptr;
  PluginControl* control = nullptr;
  int32_t st = 0;
  try {
    st = entry_(kContractVersion, &container, &control);
  } catch (...) {
    // An exception becomes a status, so it is handled like any other failure.
    st = dispatch_error::kUnexpected;
  }
  // Status 0 without a control is a failure too. A control set despite a bad status is deleted
  // here, as nobody else would own it.
  if (st != 0 || !control) {
    delete control;
    fail(Failure::InstanceFailed, "status " + std::to_string(st));
    return nullptr;
  }
  return std::unique_ptr<PluginControl>(control);
}

}  // namespace kv::host
