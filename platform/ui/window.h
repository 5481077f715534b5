// Windows as the platform's hooks see them: a handle, a parent, a screen rectangle, named
// properties and a replaceable window procedure to which a host delivers messages. Window
// procedures are registered and known by a number, so that the previous procedure can be
// kept in a window property as a number, as subclassing code expects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/signal.h"

namespace kv::ui {

class Control;

using Hwnd = intptr_t;
using WindowProcId = intptr_t;
using WindowProc = std::function<intptr_t(Hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

namespace msg {
constexpr uint32_t kMouseWheel = 0x020A;
constexpr uint32_t kComboGetDroppedState = 0x0157;
}  // namespace msg

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Parameters of a mouse-wheel message: keys in the low and the rotation in the high 16 bits
// of the first, x in the low and y in the high 16 bits of the second.
struct WheelParams {
  uintptr_t wParam;
  intptr_t lParam;
};
WheelParams packWheel(int keys, int rotation, int x, int y);
int loWord(uintptr_t v);
int hiWordSigned(uintptr_t v);
int loWordSigned(uintptr_t v);

class WindowSystem {
 public:
  WindowSystem();

  Hwnd create(std::string className, Hwnd parent = 0);
  void destroy(Hwnd h);
  bool isWindow(Hwnd h) const;
  Hwnd parent(Hwnd h) const;
  std::string className(Hwnd h) const;

  // Screen coordinates, in pixels.
  void setRect(Hwnd h, Rect r);
  std::optional<Rect> rect(Hwnd h) const;

  bool setProp(Hwnd h, std::string_view name, intptr_t value);
  intptr_t getProp(Hwnd h, std::string_view name) const;  // 0 when absent
  intptr_t removeProp(Hwnd h, std::string_view name);     // the removed value, 0 when absent

  WindowProcId registerProc(WindowProc proc);
  void unregisterProc(WindowProcId id);
  // Installs `proc` and returns the one it replaces (0 for a window that does not exist).
  WindowProcId setWindowProc(Hwnd h, WindowProcId proc);
  WindowProcId windowProc(Hwnd h) const;
  // Calls a registered procedure; an unknown one behaves as the default procedure.
  intptr_t callWindowProc(WindowProcId proc, Hwnd h, uint32_t msg, uintptr_t wParam,
                          intptr_t lParam);
  // Delivers a message to the window's current procedure; 0 for a window that does not exist.
  intptr_t sendMessage(Hwnd h, uint32_t msg, uintptr_t wParam, intptr_t lParam);

  // The procedure every window starts with: answers 0 to everything.
  WindowProcId defaultProc() const { return defaultProc_; }

  // Top-level windows of the control model (forms) announce themselves here, so that a
  // renderer can show the ones a plug-in creates.
  Signal<Control&> TopLevelCreated;
  Signal<Control&> TopLevelDestroyed;

 private:
  struct Window {
    std::string className;
    Hwnd parent = 0;
    std::optional<Rect> rect;
    std::map<std::string, intptr_t, std::less<>> props;
    WindowProcId proc = 0;
  };
  const Window* window(Hwnd h) const;
  Window* window(Hwnd h);

  std::map<Hwnd, Window> windows_;
  std::map<WindowProcId, WindowProc> procs_;
  Hwnd nextHwnd_ = 0x10010;
  WindowProcId nextProc_ = 0x7F000001;
  WindowProcId defaultProc_ = 0;
};

}  // namespace kv::ui
