/*
 * Wires a RealClock to Qt while an EventPump lives; the destructor unhooks it and still calls the
 * clock, so the clock must outlive the pump.
 */
#include "app/qt/event_loop.h"

#include <QCoreApplication>

namespace kv::app::qt {

EventPump::EventPump(RealClock& clock) : clock_(clock) {
  clock_.setEventPump([] { QCoreApplication::processEvents(); });
  QObject::connect(&timer_, &QTimer::timeout, [this] { clock_.processTimers(); });
  timer_.start(kTimerIntervalMs);
}

EventPump::~EventPump() {
  timer_.stop();
  clock_.setEventPump({});
}

std::unique_ptr<EventPump> installEventPump(RealClock& clock) {
  return std::make_unique<EventPump>(clock);
}

}  // namespace kv::app::qt
