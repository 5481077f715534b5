// The host's window: one tab per plug-in control. A wheel turned over a control's screen
// goes to the model's window procedure of the control, and the window system knows where
// each control and its container are on the screen.
#pragma once

#include <QMainWindow>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/renderer.h"
#include "platform/ui/controls.h"

namespace kv::app::qt {

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // The surface in a new tab, the tab sized to it; the tab's page is the container window.
  Renderer& addControlTab(const std::string& title, ui::UserControl& surface);
  // Takes the tab away; a surface must lose its tab before it is destroyed.
  void removeControlTab(const ui::UserControl& surface);
  // A tab that tells why a plug-in could not be loaded.
  void addMessageTab(const std::string& title, const std::string& text);
  // Called when the window closes.
  void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

  QTabWidget& tabs() { return *tabs_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  struct ControlTab {
    ui::UserControl* surface;
    QWidget* page;
    std::unique_ptr<Renderer> renderer;
  };
  const ControlTab* tabOf(const QWidget* w) const;
  void wheel(const ControlTab& tab, QEvent& event);
  void updateRects(const ControlTab& tab);
  void fitPage(const ControlTab& tab);

  QTabWidget* tabs_;
  std::vector<ControlTab> controlTabs_;
  std::function<void()> onClose_;
};

}  // namespace kv::app::qt
