// The chemistry plug-in's entry point. The plug-in folder is the folder the library was loaded
// from; the host folder is that path less the plug-in folder's name.
#include "host/plugin_entry.h"
#include "chemistry/screens/chem_control.h"

namespace {

constexpr size_t kPluginFolderName = 7;  // "Plugins"

// Once, before the first control: the control reads the reader library from the plug-in folder.
void takeFolders(kv::chem::ChemModule& m, const std::string& folder) {
  if (!m.pluginFolder.empty()) return;
  m.pluginFolder = folder;
  m.hostFolder = folder.size() > kPluginFolderName
                     ? folder.substr(0, folder.size() - kPluginFolderName)
                     : std::string();
}

}  // namespace

extern "C" int32_t kvCreateControl(int32_t contractVersion, kv::host::Container* container,
                                   kv::host::PluginControl** control) {
  return kv::host::createControl<kv::chem::ChemControl, kv::chem::ChemModule>(
      contractVersion, container, control, {.module = takeFolders});
}
