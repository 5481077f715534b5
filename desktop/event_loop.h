// Qt's event loop and the real clock turning each other: a plug-in's wait sleeps in Qt's loop
// until the next event or its deadline, and Qt's own loop runs the clock's timers and posted
// events when they fall due. A plug-in call that has waited for longer than a moment makes the
// host busy until Qt's own loop is idle again.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/clock/clock.h"

namespace kv::app::qt {

class QtEventPump : public EventPump {
 public:
  static constexpr int kBusyAfterMs = 400;

  explicit QtEventPump(RealClock& clock, int busyAfterMs = kBusyAfterMs);
  ~QtEventPump() override;  // the clock's waits no longer turn Qt's loop
  QtEventPump(const QtEventPump&) = delete;
  QtEventPump& operator=(const QtEventPump&) = delete;

  // Told true when a call has been waiting for longer than the moment, false when it ended.
  void setBusyHandler(std::function<void(bool busy)> handler) { onBusy_ = std::move(handler); }
  // Told when Qt's own loop is about to sleep after a plug-in call.
  void setIdleHandler(std::function<void()> handler) { onIdle_ = std::move(handler); }
  // A plug-in call has waited since Qt's own loop was last idle: it is still on the stack.
  bool insideCall() const { return inCall_; }
  bool busy() const { return busy_; }

  void processEvents(int64_t maxWaitMs) override;
  void repaint(int64_t maxWaitMs) override;
  void wakeIn(int64_t ms) override;

 private:
  void turn(int64_t maxWaitMs, QEventLoop::ProcessEventsFlags flags);
  void enterCall();
  void aboutToBlock();
  void setBusy(bool busy);

  RealClock& clock_;
  const int busyAfterMs_;
  QTimer clockWork_;  // runs the clock's due work while Qt's own loop is idle
  QTimer wake_;       // ends a wait at its deadline
  QElapsedTimer callStart_;
  QMetaObject::Connection blockWatch_;
  int depth_ = 0;
  bool inCall_ = false, busy_ = false;
  std::function<void(bool)> onBusy_;
  std::function<void()> onIdle_;
};

std::unique_ptr<QtEventPump> installEventPump(RealClock& clock);

}  // namespace kv::app::qt
