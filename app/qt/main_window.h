// The host's window: one tab per plug-in control. A wheel turned over a control's screen
// goes to the model's window procedure of the control, and the window system knows where
// each control and its container are on the screen. The title and the status bar say what
// the host talks to and when a plug-in is working; closing while one works asks first.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/renderer.h"
#include "platform/ui/controls.h"

namespace kv::app::qt {

// How the title names a back-end and its gauge: "simulator" and device string "550.1.10" give
// "simulator, device 550 firmware 1.10"; a gauge not identified is said so.
std::string backendText(const std::string& backend, const std::string& deviceString);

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
  // True while an operation must not be cut off by closing the window.
  void setBusyQuery(std::function<bool()> query) { busyQuery_ = std::move(query); }
  // Asks the running operation to stop where it is safe (between two blocks).
  void setStopHandler(std::function<void()> handler) { onStop_ = std::move(handler); }

  // "simulator, device 550 firmware 1.10" in the title and the status bar.
  void setBackend(const std::string& text);
  // The busy cursor's companion in the status bar.
  void setBusy(bool busy);
  // The plug-ins are idle again: a close that waited for them happens now.
  void idle();

  // Yes: the operation stops at its next safe point, then the window closes; No: the window
  // closes once the operation has ended; Cancel: the window stays.
  static constexpr const char* kCloseQuestion =
      "An operation is writing the gauge. Stop when it is safe and close?";
  // The question asked when closing during an operation, while it is open; else null.
  QMessageBox* closeQuestion() const { return closeQuestion_; }
  bool closePending() const { return closePending_; }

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
  bool operationRunning() const;
  void askToClose();
  void showStatus();

  QTabWidget* tabs_;
  QLabel* backend_;
  std::vector<ControlTab> controlTabs_;
  std::function<void()> onClose_;
  std::function<bool()> busyQuery_;
  QPointer<QMessageBox> closeQuestion_;
  std::function<void()> onStop_;
  bool busy_ = false, closePending_ = false;
};

}  // namespace kv::app::qt
