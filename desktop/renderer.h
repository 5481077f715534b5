// Mirrors a tree of the control model as Qt widgets: one widget per control (timers have
// none), kept in step through the model's change notifications, and user actions on the
// widgets passed to the model's user-action entry points. Updates from the model never
// come back as user actions.
//
// The Renderer must be destroyed before its root control. Forms below the root are left
// to FormWindows; a root that is neither a form nor has a parent widget is shown by the
// caller.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/ui/control.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace kv::app::qt {

class Renderer : public QObject {
 public:
  Renderer(ui::Control& root, QWidget* parent);
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  ui::Control& root() const { return root_; }
  // Null once Qt has deleted it (with its parent).
  QWidget* rootWidget() const { return rootWidget_; }
  QWidget* widgetFor(const ui::Control& c) const;

  // Grids, and the controls' names and tab order, are brought up to date once per turn of
  // the event loop; this does it now.
  void flush();
  // These controls' widgets are greyed whatever the model says, until the next call; the
  // model's Enabled is kept and shown again then.
  void setGreyed(std::set<const ui::Control*> controls);
  const std::set<const ui::Control*>& greyed() const { return greyed_; }
  // Told true when a user's action on these widgets calls into the model, false once that call
  // (and any it let run inside its waits) has returned.
  void setCallWatch(std::function<void(bool inCall)> watch) { onCall_ = std::move(watch); }
  bool inUserCall() const { return calls_ > 0; }
  // Hands the root widget over (to be deleted later by its new owner) and stops
  // watching the model.
  QWidget* releaseRootWidget();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* build(ui::Control& c, QWidget* parent);
  void buildChildren(ui::Control& c, QWidget& w);
  QWidget* create(ui::Control& c, QWidget* parent);
  void connectUser(ui::Control& c, QWidget& w);
  void addSource(QObject& source, ui::Control& c);
  void forget(QWidget& w);
  void detach();

  void changed(ui::Control& c, ui::Prop p);
  void applyAll(ui::Control& c, QWidget& w);
  void applyGeometry(const ui::Control& c, QWidget& w);
  void applyEnabled(const ui::Control& c, QWidget& w);
  void applyVisible(const ui::Control& c, QWidget& w);
  void applyColors(const ui::Control& c, QWidget& w);
  void applyContent(ui::Control& c, QWidget& w);
  // Fits a caption to its control, or a grid's columns to their cells, again.
  void refit(ui::Control& c, QWidget& w);
  void replaceTextBox(ui::TextBox& box, QWidget& old);
  void scheduleGrid(ui::FlexGrid& grid);
  void scheduleNames();
  void queueFlush();
  void applyNames();

  void userCall(ui::Control& c, const char* what, const std::function<void()>& call);
  void mouseMoved(ui::Control& c, QWidget& source, QEvent& event);
  void mouseReleased(ui::Control& c, QWidget& source, QEvent& event);
  void closing(ui::Control& c, QEvent& event);

  ui::Control& root_;
  int observer_ = 0;
  QPointer<QWidget> rootWidget_;
  std::unordered_map<const ui::Control*, QWidget*> widgets_;
  std::unordered_map<const QObject*, ui::Control*> sources_;  // widgets and their viewports
  std::set<ui::FlexGrid*> pendingGrids_;
  std::set<const ui::Control*> greyed_;
  bool flushQueued_ = false;
  bool namesPending_ = false;
  int calls_ = 0;
  std::function<void(bool)> onCall_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs a call into the model from a Qt slot: a failure is reported on the control's error
// reporter and never reaches Qt.
void callModel(ui::Control& c, const char* what, const std::function<void()>& call);

}  // namespace kv::app::qt
