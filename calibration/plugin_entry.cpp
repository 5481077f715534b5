// The library's entry point and its one module state, which lives as long as the library and
// is shared by every control it creates. The plug-in's pictures lie in the folder the library
// was loaded from.
#include <dlfcn.h>

#include "calibration/cal_control.h"
#include "platform/fs/files.h"

namespace {

kv::cal::CalModule& libraryModule() {
  static kv::cal::CalModule module;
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
  auto* created = new kv::cal::CalControl(*container, libraryModule());
  created->surface().setPictureFolder(libraryFolder());
  *control = created;
  return 0;
}
