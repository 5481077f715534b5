// The library's entry point and its one module state, which lives as long as the library and
// is shared by every control it creates.
#include "calibration/cal_control.h"

namespace {
kv::cal::CalModule& libraryModule() {
  static kv::cal::CalModule module;
  return module;
}
}  // namespace

extern "C" int32_t kvCreateControl(int32_t contractVersion, kv::host::Container* container,
                                   kv::host::PluginControl** control) {
  if (contractVersion != kv::host::kContractVersion || !container || !control) return 1;
  *control = new kv::cal::CalControl(*container, libraryModule());
  return 0;
}
