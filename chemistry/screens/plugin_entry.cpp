// The library's entry point and its one module state. The plug-in folder is the folder the
// library was loaded from; the host folder is that path less its last 7 characters.
#include <dlfcn.h>

#include "chemistry/screens/chem_control.h"
#include "platform/fs/files.h"

namespace {

kv::chem::ChemModule& libraryModule() {
  static kv::chem::ChemModule module;
  return module;
}

std::string libraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&libraryModule), &info) == 0 || !info.dli_fname) return ".";
  return kv::fs::parentFolder(info.dli_fname);
}

}  // namespace

extern "C" int32_t kvCreateControl(int32_t contractVersion, kv::host::Container* container,
                                   kv::host::PluginControl** control) {
  if (contractVersion != kv::host::kContractVersion || !container || !control) return 1;
  auto& m = libraryModule();
  if (m.pluginFolder.empty()) {
    m.pluginFolder = libraryFolder();
    m.hostFolder = m.pluginFolder.size() > 7 ? m.pluginFolder.substr(0, m.pluginFolder.size() - 7)
                                             : std::string();
  }
  *control = new kv::chem::ChemControl(*container, m);
  return 0;
}
