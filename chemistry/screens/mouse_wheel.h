// The mouse-wheel hook on the chemistry control's window: the window's procedure is replaced
// (the previous one kept in its property "PrevWndProc") so that wheel messages reach the
// plug-in's own handlers.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"
#include "platform/ui/window.h"

namespace kv::chem {

// What the window procedure may call. Each is optional: a call is made only when the target
// has it, and a failure inside it is contained.
struct WheelTargets {
  std::function<ui::Form*(ui::Hwnd)> findForm;  // the plug-in's loaded form of that window
  std::function<bool(ui::Form&, int keys, int rotation, int x, int y)> formWheel;
  std::function<void(int keys, int rotation, int x, int y)> controlWheel;
};

class WheelHook {
 public:
  WheelHook(ui::WindowSystem& windows, WheelTargets targets);
  ~WheelHook();
  WheelHook(const WheelHook&) = delete;
  WheelHook& operator=(const WheelHook&) = delete;

  // A window that is already hooked is not hooked again.
  void HookWheel(ui::Hwnd window);
  void UnhookWheel(ui::Hwnd window);
  intptr_t WheelWindowProc(ui::Hwnd window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

 private:
  intptr_t passOn(ui::Hwnd window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

  ui::WindowSystem& windows_;
  WheelTargets targets_;
  ui::WindowProcId proc_;
};

// The point lies in the window's screen rectangle, edges included.
bool IsPointOver(const ui::WindowSystem& windows, ui::Hwnd window, int x, int y);

// Scrolls the grid by whole visible rows: down for a rotation of 0 or less, up otherwise.
void ScrollGridByWheel(ui::FlexGrid& grid, int rotation);

}  // namespace kv::chem
