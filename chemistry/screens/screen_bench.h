// What the chemistry control's tests host it in: a container with the virtual clock, scripted
// dialogs and a stand-in window, its device the test's simulated gauge.
#pragma once

#include <filesystem>
#include <string>

#include "host/plugin_control.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace kv::chem {

class ScreenBench : public host::Container {
 public:
  host::HostDevice* Parent() override { return device; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return window_; }
  VirtualClock clock_;
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  ui::Hwnd window_ = windows_.create("HostTab");
  host::HostDevice* device = nullptr;
};

// A copy of the sample installation with the reader library in its plug-in folder: never the
// staged one, which other runs may be writing.
inline void copySampleInstallation(const std::string& to) {
  namespace stdfs = std::filesystem;
  stdfs::copy(KV_SAMPLE_SOURCE, to, stdfs::copy_options::recursive);
  stdfs::copy_file(KV_READER_LIBRARY, stdfs::path(to) / "Plugins" / "libxCfgReader.so");
}

}  // namespace kv::chem
