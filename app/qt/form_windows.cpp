/*
 * Keeps one Renderer per top-level control that the window system announces, in a map keyed by the
 * control's address. Two signal connections made in the constructor drive it: creation builds the
 * renderer and puts this object as event filter on its root widget, destruction undoes both. The
 * filter goes the other way, from widget back to form, to place a form on Show and to turn Escape
 * into a click.
 */
#include "app/qt/form_windows.h"

#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/ui/controls.h"

namespace kv::app::qt {
namespace {

constexpr const char* kCentred = "kvCentredOnOwner";

// The button a dialog's Escape stands for: a visible, enabled "Cancel" ("&Cancel").
ui::CommandButton* cancelButton(ui::Control& form) {
  for (const auto& child : form.children()) {
    if (child->kind() != ui::Kind::CommandButton || !child->visible() || !child->enabled())
      continue;
    auto& button = static_cast<ui::CommandButton&>(*child);
    std::string caption = button.caption();
    // All ampersands go before the compare, so "&Cancel" matches; the compare is case-sensitive,
    // so "CANCEL" does not.
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    if (caption == "Cancel") return &button;
  }
  return nullptr;
}

void centreOn(QWidget& w, const QWidget& owner) {
  QRect frame = w.frameGeometry();
  frame.moveCenter(owner.frameGeometry().center());
  w.move(frame.topLeft());
}

}  // namespace

FormWindows::FormWindows(ui::WindowSystem& windows, QWidget* owner)
    : windows_(windows), owner_(owner) {
  createdId_ = windows_.TopLevelCreated.connect([this](ui::Control& c) { created(c); });
  destroyedId_ = windows_.TopLevelDestroyed.connect([this](ui::Control& c) { destroyed(c); });
}

// Both slots capture this object, so they must be cut while the window system still exists.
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
    // A renderer that throws leaves no map entry, so windowFor() and rendererFor() answer null for
    // that form and destroyed() passes it over.
    auto renderer = std::make_unique<Renderer>(form, owner_);
    if (QWidget* window = renderer->rootWidget()) window->installEventFilter(this);
    forms_[&form] = std::move(renderer);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "form window of %s: %s\n", form.path().c_str(), e.what());
  }
}

// The form may go while one of its own widgets is still handling an event: its window is
// hidden now and deleted once the event loop comes back.
void FormWindows::destroyed(ui::Control& form) {
  auto it = forms_.find(&form);
  if (it == forms_.end()) return;
  // Taken out of the renderer first, so that erasing the entry below leaves the widget to
  // deleteLater().
  if (QWidget* window = it->second->releaseRootWidget()) {
    window->removeEventFilter(this);
    window->hide();
    window->deleteLater();
  }
  forms_.erase(it);
}

ui::Form* FormWindows::formOf(const QObject* window) const {
  for (const auto& [form, renderer] : forms_)
    if (renderer->rootWidget() == window && form->kind() == ui::Kind::Form)
      return const_cast<ui::Form*>(static_cast<const ui::Form*>(form));
  return nullptr;
}

bool FormWindows::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::KeyPress) return false;
  ui::Form* form = formOf(watched);
  if (!form) return false;
  auto& window = static_cast<QWidget&>(*watched);
  if (type == QEvent::Show) {
    // The system's place for a new window is over its owner, not the screen's corner.
    if (form->startUpPosition() == ui::Form::StartUp::WindowsDefault && owner_ &&
        !window.property(kCentred).toBool()) {
      centreOn(window, *owner_->window());
      // Marked once placed, so a form hidden and shown again stays where the user put it.
      window.setProperty(kCentred, true);
    }
    return false;
  }
  if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
  ui::CommandButton* cancel = cancelButton(*form);
  if (!cancel) return false;
  // The click's handler may destroy the form, so neither form nor button is touched afterwards.
  // Returning true keeps the key from the window itself.
  callModel(*cancel, "Click", [&] { cancel->userClick(); });
  return true;
}

}  // namespace kv::app::qt
