#include "app/qt/form_windows.h"

#include <cstdio>
#include <exception>

namespace kv::app::qt {

FormWindows::FormWindows(ui::WindowSystem& windows, QWidget* owner)
    : windows_(windows), owner_(owner) {
  createdId_ = windows_.TopLevelCreated.connect([this](ui::Control& c) { created(c); });
  destroyedId_ = windows_.TopLevelDestroyed.connect([this](ui::Control& c) { destroyed(c); });
}

FormWindows::~FormWindows() {
  windows_.TopLevelCreated.disconnect(createdId_);
  windows_.TopLevelDestroyed.disconnect(destroyedId_);
}

QWidget* FormWindows::windowFor(const ui::Control& form) const {
  Renderer* r = rendererFor(form);
  return r ? r->rootWidget() : nullptr;
}

Renderer* FormWindows::rendererFor(const ui::Control& form) const {
  auto it = forms_.find(&form);
  return it == forms_.end() ? nullptr : it->second.get();
}

void FormWindows::created(ui::Control& form) {
  try {
    forms_[&form] = std::make_unique<Renderer>(form, owner_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "form window of %s: %s\n", form.path().c_str(), e.what());
  }
}

// The form may go while one of its own widgets is still handling an event: its window is
// hidden now and deleted once the event loop comes back.
void FormWindows::destroyed(ui::Control& form) {
  auto it = forms_.find(&form);
  if (it == forms_.end()) return;
  if (QWidget* window = it->second->releaseRootWidget()) {
    window->hide();
    window->deleteLater();
  }
  forms_.erase(it);
}

}  // namespace kv::app::qt
