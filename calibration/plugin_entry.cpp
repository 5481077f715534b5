// The calibration plug-in's entry point. Its controls show their pictures from the folder the
// library was loaded from.
#include "host/plugin_entry.h"
#include "calibration/cal_control.h"

namespace {

void showPicturesFrom(kv::cal::CalControl& control, const std::string& folder) {
  control.surface().setPictureFolder(folder);
}

}  // namespace

extern "C" int32_t kvCreateControl(int32_t contractVersion, kv::host::Container* container,
                                   kv::host::PluginControl** control) {
  return kv::host::createControl<kv::cal::CalControl, kv::cal::CalModule>(
      contractVersion, container, control, {.control = showPicturesFrom});
}
