// The window's session on another device: the plug-ins end, the device is opened and asked
// who it is as at the window's start, and the plug-ins start again on it in their tabs.
#pragma once

#include <string>

#include "desktop/main_window.h"
#include "station/host_session.h"

namespace kv::app::qt {

// Every plug-in the session holds, as a tab: its screen, or why it could not be loaded.
void addPluginTabs(HostSession& session, MainWindow& window);

// "simulator", "i2c-dev /dev/i2c-1"; "… (not opened)" for one that could not be.
std::string backendName(const DeviceChoice& device, bool opened);

// False with the reason when the device cannot be opened; the session keeps the one it had.
// True once opened: `warning` says why a gauge could not be identified on it, else empty.
bool reconnect(HostSession& session, MainWindow& window, const DeviceChoice& choice,
               std::string& warning);

}  // namespace kv::app::qt
