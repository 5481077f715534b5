// The entry point a plug-in library exports, written once for every plug-in: the contract
// check, the one module state the library owns for its lifetime, and the folder the library
// was loaded from. A plug-in defines its kvCreateControl as one call of createControl.
//
// All of it is hidden: instantiated inside a plug-in, none of it joins the library's exports,
// and the module and the folder are that library's own, never another loaded library's.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "host/plugin_control.h"
#include "platform/fs/files.h"

namespace kv::host {

// The folder of the library this code is built into; "." when the loader cannot say.
[[gnu::visibility("hidden")]] inline std::string libraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return ".";
  return fs::parentFolder(info.dli_fname);
}

// The library's one module state: made at its first use, kept until the library is unloaded,
// shared by every control the library creates.
template <class Module>
[[gnu::visibility("hidden")]] Module& libraryModule() {
  static Module module;
  return module;
}

// What a plug-in takes from its library's folder: `module` runs on the module before each
// control is made, `control` on each control once it is made. Either may be left out.
template <class Control, class Module>
struct LibraryFolderUse {
  void (*module)(Module&, const std::string& folder) = nullptr;
  void (*control)(Control&, const std::string& folder) = nullptr;
};

// kvCreateControl's body: another contract version, no container or nowhere to put the
// control is refused with 1; else a new Control on the library's module, and 0.
template <class Control, class Module>
[[gnu::visibility("hidden")]] int32_t createControl(int32_t contractVersion, Container* container,
                                                    PluginControl** control,
                                                    LibraryFolderUse<Control, Module> use = {}) {
  if (contractVersion != kContractVersion || !container || !control) return 1;
  Module& module = libraryModule<Module>();
  if (use.module) use.module(module, libraryFolder());
  auto* created = new Control(*container, module);
  if (use.control) use.control(*created, libraryFolder());
  *control = created;
  return 0;
}

}  // namespace kv::host
