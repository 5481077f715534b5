/*
 * Models a window system in memory: a table of windows by handle and a table of procedures by id.
 * A message goes from sendMessage to the window's current procedure through callWindowProc.
 * Replacing a procedure returns the old id, which the new one can pass to callWindowProc to
 * continue the chain. Unknown handles yield zero, null or empty results instead of errors.
 */
#include "platform/ui/window.h"

namespace kv::ui {

// Each value keeps its low 16 bits. Rotation -120 with keys 8 gives 0xFF880008, from which
// hiWordSigned recovers -120. Going through uint32_t avoids shifting a negative int.
WheelParams packWheel(int keys, int rotation, int x, int y) {
  auto w = static_cast<uintptr_t>((static_cast<uint32_t>(rotation) & 0xFFFFu) << 16 |
                                  (static_cast<uint32_t>(keys) & 0xFFFFu));
  auto l = static_cast<intptr_t>((static_cast<uint32_t>(y) & 0xFFFFu) << 16 |
                                 (static_cast<uint32_t>(x) & 0xFFFFu));
  return {w, l};
}

int loWord(uintptr_t v) { return static_cast<int>(v & 0xFFFFu); }
// The int16_t cast restores the sign: 0xFF88 reads as -120 here and as 65416 through loWord.
int loWordSigned(uintptr_t v) { return static_cast<int16_t>(v & 0xFFFFu); }
int hiWordSigned(uintptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFFu); }

WindowSystem::WindowSystem() {
  // Must be registered before create runs, which gives this id to each new window.
  defaultProc_ = registerProc([](Hwnd, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
}

Hwnd WindowSystem::create(std::string className, Hwnd parent) {
  Hwnd h = nextHwnd_;
  nextHwnd_ += 4;
  Window w;
  w.className = std::move(className);
  // An unknown parent is treated as none.
  w.parent = isWindow(parent) ? parent : 0;
  w.proc = defaultProc_;
  windows_.emplace(h, std::move(w));
  return h;
}

// Children survive and become parentless.
void WindowSystem::destroy(Hwnd h) {
  windows_.erase(h);
  for (auto& [handle, w] : windows_)
    if (w.parent == h) w.parent = 0;
}

bool WindowSystem::isWindow(Hwnd h) const { return windows_.count(h) != 0; }

const WindowSystem::Window* WindowSystem::window(Hwnd h) const {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowSystem::Window* WindowSystem::window(Hwnd h) {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}

Hwnd WindowSystem::parent(Hwnd h) const {
  const Window* w = window(h);
  return w ? w->parent : 0;
}

std::string WindowSystem::className(Hwnd h) const {
  const Window* w = window(h);
  return w ? w->className : std::string();
}

void WindowSystem::setRect(Hwnd h, Rect r) {
  if (Window* w = window(h)) w->rect = r;
}

// Empty for an unknown handle and also for a window without a rectangle.
std::optional<Rect> WindowSystem::rect(Hwnd h) const {
  const Window* w = window(h);
  return w ? w->rect : std::nullopt;
}

bool WindowSystem::setProp(Hwnd h, std::string_view name, intptr_t value) {
  Window* w = window(h);
  if (!w) return false;
  w->props.insert_or_assign(std::string(name), value);
  return true;
}

// A result of 0 can mean no window, no such property or a stored 0.
intptr_t WindowSystem::getProp(Hwnd h, std::string_view name) const {
  const Window* w = window(h);
  if (!w) return 0;
  auto it = w->props.find(name);
  return it == w->props.end() ? 0 : it->second;
}

intptr_t WindowSystem::removeProp(Hwnd h, std::string_view name) {
  Window* w = window(h);
  if (!w) return 0;
  auto it = w->props.find(name);
  if (it == w->props.end()) return 0;
  intptr_t v = it->second;
  w->props.erase(it);
  return v;
}

WindowProcId WindowSystem::registerProc(WindowProc proc) {
  WindowProcId id = nextProc_;
  nextProc_ += 16;
  procs_.emplace(id, std::move(proc));
  return id;
}

void WindowSystem::unregisterProc(WindowProcId id) {
  // The default stays because callWindowProc falls back on it without a further check.
  if (id != defaultProc_) procs_.erase(id);
}

// The id is not checked here; an unregistered one ends at the default procedure when a message
// arrives.
WindowProcId WindowSystem::setWindowProc(Hwnd h, WindowProcId proc) {
  Window* w = window(h);
  if (!w) return 0;
  WindowProcId old = w->proc;
  w->proc = proc;
  return old;
}

WindowProcId WindowSystem::windowProc(Hwnd h) const {
  const Window* w = window(h);
  return w ? w->proc : 0;
}

intptr_t WindowSystem::callWindowProc(WindowProcId proc, Hwnd h, uint32_t msg, uintptr_t wParam,
                                      intptr_t lParam) {
  auto it = procs_.find(proc);
  if (it == procs_.end()) it = procs_.find(defaultProc_);
  auto fn = it->second;  // the procedure may unregister itself
  return fn(h, msg, wParam, lParam);
}

intptr_t WindowSystem::sendMessage(Hwnd h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  const Window* w = window(h);
  if (!w) return 0;
  // The id is read before the call, so a procedure may destroy its own window.
  return callWindowProc(w->proc, h, msg, wParam, lParam);
}

}  // namespace kv::ui
