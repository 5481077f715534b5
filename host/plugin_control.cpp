/*
 * Builds a control on its container's window and runs its show and terminate handlers through the
 * surface's guard.
 */
#include "host/plugin_control.h"

namespace kv::host {

Container::~Container() = default;

// The surface takes the member, not the parameter, which has been moved from by then; this relies
// on className_ being declared before surface_.
PluginControl::PluginControl(std::string className, Container& container)
    : className_(std::move(className)),
      container_(container),
      surface_(className_, container.windows(), container.hwnd()) {}

PluginControl::~PluginControl() = default;

void PluginControl::show() {
  surface_.guarded([this] { onShow(); }, "Show");
}

void PluginControl::terminate() {
  surface_.guarded([this] { onTerminate(); }, "Terminate");
}

}  // namespace kv::host
