/*
 * Puts one shared procedure in front of each hooked window's own and sorts wheel messages by where
 * the pointer is. WheelWindowProc offers them to a form's handler or the control's, and passOn
 * hands other messages to the procedure saved at hooking. ScrollGridByWheel is independent of the
 * hook and turns a rotation into a new top row.
 */
#include "chemistry/screens/mouse_wheel.h"

#include <algorithm>
#include <exception>

namespace kv::chem {
namespace {

constexpr const char* kPrevProc = "PrevWndProc";

template <class F>
void contained(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    // a wheel turn must never break the window's message handling
  }
}

}  // namespace

WheelHook::WheelHook(ui::WindowSystem& windows, WheelTargets targets)
    : windows_(windows), targets_(std::move(targets)) {
  // The registered procedure captures this object, so it must not be called once the destructor
  // has unregistered it; windows are to be unhooked before that.
  proc_ = windows_.registerProc([this](ui::Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    return WheelWindowProc(h, m, w, l);
  });
}

WheelHook::~WheelHook() { windows_.unregisterProc(proc_); }

void WheelHook::HookWheel(ui::Hwnd window) {
  // Hooking twice would save proc_ as its own predecessor, and the original procedure would be
  // lost.
  if (!windows_.isWindow(window) || windows_.windowProc(window) == proc_) return;
  windows_.setProp(window, kPrevProc, windows_.setWindowProc(window, proc_));
}

void WheelHook::UnhookWheel(ui::Hwnd window) {
  // If another procedure has been put on top since, the chain and the saved property are left as
  // they are.
  if (windows_.windowProc(window) != proc_) return;
  windows_.setWindowProc(window, windows_.removeProp(window, kPrevProc));
}

intptr_t WheelHook::passOn(ui::Hwnd window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  ui::WindowProcId prev = windows_.getProp(window, kPrevProc);
  if (prev == proc_) prev = windows_.defaultProc();
  return windows_.callWindowProc(prev, window, msg, wParam, lParam);
}

intptr_t WheelHook::WheelWindowProc(ui::Hwnd window, uint32_t msg, uintptr_t wParam,
                                    intptr_t lParam) {
  if (msg != ui::msg::kMouseWheel) return passOn(window, msg, wParam, lParam);
  // The high word is signed: a wParam of 0xFF880000 gives keys 0 and rotation -120.
  const int keys = ui::loWord(wParam), rotation = ui::hiWordSigned(wParam);
  // Signed: a monitor left of the primary one has negative x.
  const int x = ui::loWordSigned(static_cast<uintptr_t>(lParam));
  const int y = ui::hiWordSigned(static_cast<uintptr_t>(lParam));
  ui::Form* own = targets_.findForm ? targets_.findForm(window) : nullptr;
  if (!own) {
    const ui::Hwnd parent = windows_.parent(window);
    const bool overWindow = IsPointOver(windows_, window, x, y);
    if (overWindow && targets_.controlWheel) {
      contained([&] { targets_.controlWheel(keys, rotation, x, y); });
      return 0;
    }
    // An open combo list reaches outside its window, so the wheel there must go on to the list and
    // not scroll the form.
    const bool dropped = windows_.sendMessage(window, ui::msg::kComboGetDroppedState, 0, 0) == 1;
    if (parent && !overWindow && IsPointOver(windows_, parent, x, y) && !dropped) {
      ui::Form* form = targets_.findForm ? targets_.findForm(parent) : nullptr;
      if (form && targets_.formWheel)
        contained([&] { targets_.formWheel(*form, keys, rotation, x, y); });
      return 0;
    }
    return passOn(window, msg, wParam, lParam);
  }
  // On a form's own window the message is passed on even after the handler ran; the child window's
  // branches above return 0 instead.
  if (IsPointOver(windows_, window, x, y) && targets_.formWheel)
    contained([&] { targets_.formWheel(*own, keys, rotation, x, y); });
  return passOn(window, msg, wParam, lParam);
}

bool IsPointOver(const ui::WindowSystem& windows, ui::Hwnd window, int x, int y) {
  auto r = windows.rect(window);
  return r && r->left <= x && x <= r->right && r->top <= y && y <= r->bottom;
}

namespace {

// The top row that shows the grid's last row at its bottom: scrolling on shows nothing more.
int lastTopRow(const ui::FlexGrid& g) {
  long long room = g.height();
  for (int r = 0; r < g.fixedRows(); ++r) room -= g.rowHeight(r);
  // Walks up from the last row while the rows still fit. With height 100, one fixed row and ten
  // rows of 20 each, room is 80 and rows 9 to 6 fill it, so the result is 6.
  int top = g.rows() - 1;
  long long used = g.rowHeight(top);
  while (top - 1 >= g.fixedRows() && used + g.rowHeight(top - 1) <= room)
    used += g.rowHeight(--top);
  return std::max(top, g.fixedRows());
}

}  // namespace

void ScrollGridByWheel(ui::FlexGrid& grid, int rotation) {
  if (grid.rows() < 4) return;
  const int top = grid.topRow();
  int step = 1;
  // The step is the farthest of the next four rows that is visible: from top 5 with row 8 visible
  // and row 9 not, it is 3.
  for (int n = 4; n >= 1; --n) {
    if (top + n < grid.rows() && grid.rowIsVisible(top + n)) {
      step = n;
      break;
    }
  }
  // Taking the larger of top and the last useful row keeps a downward turn from moving the grid
  // back up.
  if (rotation <= 0)
    grid.setTopRow(std::min(top + step, std::max(top, lastTopRow(grid))));
  else
    grid.setTopRow(std::max(top - step, 1));
}

}  // namespace kv::chem
