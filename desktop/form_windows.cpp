#include "desktop/form_windows.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "desktop/main_window.h"
#include "platform/ui/controls.h"

namespace kv::app::qt {
namespace {

constexpr const char* kCentred = "kvCentredOnOwner";
constexpr const char* kHostCancel = "hostCancel";
// Where the host's Cancel goes when the form has no button of its own to stand in for, in pixels
// from the window's bottom edge.
constexpr int kCancelWidth = 100, kCancelHeight = 26, kCancelBottomGap = 8;

bool isCancel(const ui::CommandButton& button) {
  std::string caption = button.caption();
  caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
  return caption == "Cancel";
}

// The button a dialog's Escape stands for: a visible, enabled "Cancel" ("&Cancel"); with
// `hidden`, one the form keeps hidden.
ui::CommandButton* cancelButton(ui::Control& form, bool hidden = false) {
  for (const auto& child : form.children()) {
    if (child->kind() != ui::Kind::CommandButton || child->visible() == hidden ||
        (!hidden && !child->enabled()))
      continue;
    auto& button = static_cast<ui::CommandButton&>(*child);
    if (isCancel(button)) return &button;
  }
  return nullptr;
}

const ui::ProgressBar* progressBar(const ui::Control& form) {
  for (const auto& child : form.children())
    if (child->kind() == ui::Kind::ProgressBar) return static_cast<ui::ProgressBar*>(child.get());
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
  if (QWidget* window = it->second->releaseRootWidget()) {
    window->removeEventFilter(this);
    window->hide();
    window->deleteLater();
  }
  forms_.erase(it);
}

// A progress window tells its percentage, and has a Cancel that asks the operation to stop
// where it is safe, as closing the host's window does. The form's own Cancel, when it keeps
// one hidden, is clicked too: its text says that the stop is under way.
void FormWindows::showsProgress(ui::Control& form, Renderer& renderer) {
  QWidget& window = *renderer.rootWidget();
  if (QWidget* bar = renderer.widgetFor(*progressBar(form)))
    if (auto* progress = qobject_cast<QProgressBar*>(bar)) progress->setTextVisible(true);
  ui::CommandButton* own = cancelButton(form, true);
  if (!own && cancelButton(form)) return;  // its own Cancel is shown
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &window);
  cancel->setObjectName(QString::fromLatin1(kHostCancel));
  const QWidget* ownWidget = own ? renderer.widgetFor(*own) : nullptr;
  if (ownWidget)
    cancel->setGeometry(ownWidget->geometry());
  else
    cancel->setGeometry((window.width() - kCancelWidth) / 2,
                        window.height() - kCancelHeight - kCancelBottomGap, kCancelWidth,
                        kCancelHeight);
  connect(cancel, &QPushButton::clicked, this, [this, &form, cancel] {
    cancel->setEnabled(false);  // asked once; the operation ends when it is safe
    if (ui::CommandButton* hidden = cancelButton(form, true))
      callModel(*hidden, "Click", [&] { hidden->Click(); });
    if (auto* main = dynamic_cast<MainWindow*>(owner_))
      callModel(form, "Cancel", [&] { main->stopOperation(); });
  });
  cancel->show();
}

QPushButton* FormWindows::hostCancel(const ui::Control& form) const {
  QWidget* window = windowFor(form);
  return window ? window->findChild<QPushButton*>(QString::fromLatin1(kHostCancel)) : nullptr;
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
      window.setProperty(kCentred, true);
    }
    // Its controls are there by its first show; each show is a new operation's.
    if (QPushButton* cancel = hostCancel(*form))
      cancel->setEnabled(true);
    else if (progressBar(*form))
      showsProgress(*form, *rendererFor(*form));
    return false;
  }
  if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
  if (ui::CommandButton* cancel = cancelButton(*form)) {
    callModel(*cancel, "Click", [&] { cancel->userClick(); });
    return true;
  }
  QPushButton* host = hostCancel(*form);
  if (!host || !host->isEnabled()) return false;
  host->click();
  return true;
}

}  // namespace kv::app::qt
