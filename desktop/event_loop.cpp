#include "desktop/event_loop.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>

namespace kv::app::qt {
namespace {

template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown failure\n", what);
  }
}

int timerMs(int64_t ms) {
  return static_cast<int>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

}  // namespace

QtEventPump::QtEventPump(RealClock& clock, int busyAfterMs)
    : clock_(clock), busyAfterMs_(busyAfterMs) {
  clockWork_.setSingleShot(true);
  clockWork_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&clockWork_, &QTimer::timeout,
                   [this] { guarded("clock", [&] { clock_.processTimers(); }); });
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    blockWatch_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                   [this] { aboutToBlock(); });
  clock_.setEventPump(this);
}

QtEventPump::~QtEventPump() {
  clock_.setEventPump(nullptr);
  QObject::disconnect(blockWatch_);
  onBusy_ = nullptr;  // whoever listened may be gone already
  onIdle_ = nullptr;
  setBusy(false);
}

void QtEventPump::processEvents(int64_t maxWaitMs) { turn(maxWaitMs, QEventLoop::AllEvents); }

void QtEventPump::repaint(int64_t maxWaitMs) {
  turn(maxWaitMs, QEventLoop::ExcludeUserInputEvents);
}

void QtEventPump::wakeIn(int64_t ms) {
  if (ms < 0)
    clockWork_.stop();
  else if (!clockWork_.isActive() || clockWork_.remainingTime() > ms)
    clockWork_.start(timerMs(ms));
}

// Sleeps in Qt's dispatcher until an event or the deadline; a call not yet shown busy wakes
// in time to show it.
void QtEventPump::turn(int64_t maxWaitMs, QEventLoop::ProcessEventsFlags flags) {
  enterCall();
  if (!busy_) maxWaitMs = std::min<int64_t>(maxWaitMs, busyAfterMs_ - callStart_.elapsed());
  ++depth_;
  if (maxWaitMs <= 0) {
    QCoreApplication::processEvents(flags);
  } else {
    wake_.start(timerMs(maxWaitMs));
    QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    wake_.stop();
  }
  --depth_;
  if (!busy_ && callStart_.elapsed() >= busyAfterMs_) setBusy(true);
}

void QtEventPump::enterCall() {
  if (inCall_) return;
  inCall_ = true;
  callStart_.start();
}

// A loop other than a wait of ours is going to sleep. In Qt's own loop no call is running any
// more; in a dialog's, the call is still on the stack, waiting for the user rather than busy.
void QtEventPump::aboutToBlock() {
  if (depth_ > 0 || !inCall_) return;
  setBusy(false);
  if (QThread::currentThread()->loopLevel() > 1) return;
  inCall_ = false;
  if (onIdle_) guarded("idle", onIdle_);
}

void QtEventPump::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  else
    QApplication::restoreOverrideCursor();
  if (onBusy_) guarded("busy", [&] { onBusy_(busy); });
}

std::unique_ptr<QtEventPump> installEventPump(RealClock& clock) {
  return std::make_unique<QtEventPump>(clock);
}

}  // namespace kv::app::qt
