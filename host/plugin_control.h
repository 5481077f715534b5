// How a host creates, configures, shows and tears down a plug-in's control.
//
// A plug-in library exports one C entry point, kvCreateControl, that creates its control
// inside a container the host provides. The container is the control's extender: its Parent
// is the host's device object, and it lends the control the clock, the dialogs and the window
// system for the control's whole life. Everything runs on the host's user-interface thread.
//
// Call order: create, then any number of property writes and reads, show (each show raises
// the control's Show event, which runs its start-up), then events, method calls and further
// shows, then terminate (the Terminate event), then destruction of the control, and only then
// may the library be unloaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/dispatch.h"
#include "host/host_device.h"
#include "platform/clock/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace kv::host {

class Container {
 public:
  virtual ~Container();
  // The host's device object. Stays valid while the control lives.
  virtual HostDevice* Parent() = 0;
  virtual Clock& clock() = 0;
  virtual ui::Dialogs& dialogs() = 0;
  virtual ui::WindowSystem& windows() = 0;
  // The container's window; the control's own window is created as its child.
  virtual ui::Hwnd hwnd() = 0;
};

class PluginControl {
 public:
  PluginControl(std::string className, Container& container);
  virtual ~PluginControl();
  PluginControl(const PluginControl&) = delete;
  PluginControl& operator=(const PluginControl&) = delete;

  const std::string& className() const { return className_; }
  Container& container() const { return container_; }
  // The control's screen: find controls by name on it, observe it, render it.
  ui::UserControl& surface() { return surface_; }

  // Members by name; see Dispatch. Each returns a status (0 = success) and runs in the
  // surface's handler scope, as the control's events do.
  int32_t getProperty(std::string_view name, Value& out) {
    return inScope([&] { return members_.get(name, out); });
  }
  int32_t setProperty(std::string_view name, const Value& value) {
    return inScope([&] { return members_.set(name, value); });
  }
  int32_t callMethod(std::string_view name, std::vector<Value>& args, Value& result) {
    return inScope([&] { return members_.call(name, args, result); });
  }
  const std::vector<Dispatch::Member>& members() const { return members_.members(); }

  // Raise the Show and Terminate events. A failure escaping a handler is reported on the
  // surface's error reporter, never thrown to the host.
  void show();
  void terminate();

 protected:
  Dispatch& dispatch() { return members_; }
  template <class F>
  int32_t inScope(F&& member) {
    int32_t status = 0;
    surface_.inHandlerScope([&] { status = member(); });
    return status;
  }
  virtual void onShow() = 0;
  virtual void onTerminate() {}

 private:
  std::string className_;
  Container& container_;
  ui::UserControl surface_;
  Dispatch members_;
};

// The contract's version: a library built for another version refuses to create a control.
constexpr int32_t kContractVersion = 1;
constexpr const char* kEntryPoint = "kvCreateControl";

// 0 and *control set on success; a non-zero status (nothing created) otherwise.
using CreateControlFn = int32_t (*)(int32_t contractVersion, Container* container,
                                    PluginControl** control);

}  // namespace kv::host
