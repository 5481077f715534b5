// Qt's event loop and the real clock turning each other: every doEvents of a waiting
// plug-in processes Qt's events, and Qt's loop runs the clock's timers and posted events
// while idle.
#pragma once

#include <QTimer>
#include <memory>

#include "platform/clock/clock.h"

namespace kv::app::qt {

class EventPump {
 public:
  explicit EventPump(RealClock& clock);
  ~EventPump();  // the clock's waits no longer turn Qt's loop
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  static constexpr int kTimerIntervalMs = 10;

 private:
  RealClock& clock_;
  QTimer timer_;
};

std::unique_ptr<EventPump> installEventPump(RealClock& clock);

}  // namespace kv::app::qt
