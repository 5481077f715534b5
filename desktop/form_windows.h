// The forms a plug-in creates, shown as top-level windows owned by the host's window:
// each form that announces itself on the window system gets a renderer of its own, and
// loses it when the form is destroyed. A form left to the system's placing opens centred on
// its owner and stays above its owner only, so that the boxes an operation raises come above
// it. Escape in a form clicks its Cancel button. A progress window shows its percentage and a
// Cancel that asks the host's window (when the owner is one) to stop the operation where it is
// safe. Must not outlive the window system.
#pragma once

#include <QObject>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <memory>

#include "desktop/renderer.h"
#include "platform/ui/window.h"

namespace kv::app::qt {

class FormWindows : public QObject {
 public:
  FormWindows(ui::WindowSystem& windows, QWidget* owner);
  FormWindows(const FormWindows&) = delete;
  FormWindows& operator=(const FormWindows&) = delete;
  ~FormWindows() override;

  // The window of a form, or null when it has none.
  QWidget* windowFor(const ui::Control& form) const;
  Renderer* rendererFor(const ui::Control& form) const;
  // The Cancel the host adds to a progress window; null for a form without one.
  QPushButton* hostCancel(const ui::Control& form) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void created(ui::Control& form);
  void destroyed(ui::Control& form);
  void showsProgress(ui::Control& form, Renderer& renderer);
  ui::Form* formOf(const QObject* window) const;

  ui::WindowSystem& windows_;
  QWidget* owner_;
  int createdId_ = 0, destroyedId_ = 0;
  std::map<const ui::Control*, std::unique_ptr<Renderer>> forms_;
};

}  // namespace kv::app::qt
