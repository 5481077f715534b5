// Time for everything that waits: the time of day as seconds since midnight, a blocking
// sleep that runs no events, and "process pending messages", which runs posted events and
// due timers. RealClock follows the wall clock; VirtualClock moves only when asked, so a
// long wait costs nothing and is exactly reproducible.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kv {

struct DateTime {
  int year = 2026, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

class Clock;

// A periodic tick driven by a clock's message processing; it must not outlive its clock. Interval 0
// or disabled: no ticks. A tick never re-enters its own handler; other timers may tick inside it.
class ClockTimer {
 public:
  ClockTimer(Clock& clock, std::function<void()> onTick);
  ~ClockTimer();
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  // Enabling, or changing the interval while enabled, restarts the count from now.
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  void setInterval(int32_t ms);
  int32_t interval() const { return interval_; }
  bool ticking() const { return running_; }

 private:
  friend class Clock;
  bool armed() const { return enabled_ && interval_ > 0 && !running_; }

  Clock& clock_;
  std::function<void()> onTick_;
  bool enabled_ = false;
  int32_t interval_ = 0;
  int64_t dueMs_ = 0;
  bool running_ = false;
};

class Clock {
 public:
  virtual ~Clock();

  // Seconds since local midnight in single precision; wraps to 0 at midnight.
  virtual float secondsSinceMidnight() const = 0;
  virtual DateTime now() const = 0;
  // Milliseconds since the clock started; never goes back. Timers run on it.
  virtual int64_t monotonicMs() const = 0;

  // A blocking pause: no events run.
  virtual void sleepMs(int64_t ms) = 0;
  // Process pending messages: posted events, due timers, the platform's own event loop.
  virtual void doEvents() = 0;
  // Let the clock run for `ms`, processing messages all along.
  virtual void runFor(int64_t ms);

  // Runs `event` at the next message processing.
  void post(std::function<void()> event);

  // Where a failure escaping a tick or a posted event is reported (standard error if unset).
  void setErrorReporter(std::function<void(const std::string&)> reporter);

 protected:
  // Runs the events posted before this call and every timer due by now. True if anything ran.
  bool runPending();
  // Earliest due time of an armed timer, or -1.
  int64_t nextDueMs() const;
  bool anyPosted() const { return !posted_.empty(); }
  // Something was posted or a timer changed: work may be due sooner than a loop expects.
  virtual void scheduleChanged() {}

 private:
  friend class ClockTimer;
  void add(ClockTimer* t) { timers_.push_back(t); }
  void remove(ClockTimer* t);
  void fire(ClockTimer* t);
  void guarded(const std::function<void()>& fn, const char* what);

  std::vector<ClockTimer*> timers_;
  std::deque<std::function<void()>> posted_;
  std::function<void(const std::string&)> reportError_;
};

// The platform's event loop (for example a GUI toolkit's) as a real clock turns it.
class EventPump {
 public:
  virtual ~EventPump();
  // Handles the events pending; when there are none, lets the thread sleep until the next one
  // arrives or `maxWaitMs` have passed.
  virtual void processEvents(int64_t maxWaitMs) = 0;
  // The same for a blocking sleep: the window may repaint, but no input and no timer or posted
  // event of the clock runs.
  virtual void repaint(int64_t maxWaitMs) = 0;
  // The clock has work due in `ms` (0: now, -1: none): an idle loop wakes for it.
  virtual void wakeIn(int64_t ms) = 0;
};

// No poll loop spins on a real clock: where nothing is pending, doEvents lets the thread sleep
// until the next event, the next due timer or kIdleWaitMs, so that a loop of doEvents calls
// up to a deadline wakes about a hundred times a second and no more.
class RealClock : public Clock {
 public:
  static constexpr int64_t kIdleWaitMs = 10;

  RealClock();
  float secondsSinceMidnight() const override;
  DateTime now() const override;
  int64_t monotonicMs() const override;
  // With a pump, the window repaints throughout; nothing else runs.
  void sleepMs(int64_t ms) override;
  void doEvents() override;
  // Sleeps between events up to the end instead of polling.
  void runFor(int64_t ms) override;
  // Not owned; null for none. Every doEvents turns it.
  void setEventPump(EventPump* pump);
  // Posted events and due timers, for a toolkit's own loop to call while idle; nothing inside a
  // blocking sleep.
  void processTimers();
  // Milliseconds until a posted event or a timer is due: 0 for now, -1 for none.
  int64_t msUntilDue() const;

 protected:
  void scheduleChanged() override;

 private:
  void turn(int64_t maxWaitMs);

  int64_t startNs_;
  EventPump* pump_ = nullptr;
  bool sleeping_ = false;
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(double secondsOfDay = 8 * 3600.0, DateTime date = {});

  float secondsSinceMidnight() const override;
  DateTime now() const override;
  int64_t monotonicMs() const override { return nowMs_; }
  void sleepMs(int64_t ms) override;
  // Advances by the step and runs whatever became due.
  void doEvents() override;
  // Jumps from one due timer to the next instead of stepping.
  void runFor(int64_t ms) override;

  // Moves the time of day (the monotonic time is kept).
  void setTimeOfDay(double secondsOfDay);
  void setStepMs(int64_t ms) { stepMs_ = ms < 1 ? 1 : ms; }
  int64_t stepMs() const { return stepMs_; }

 private:
  double secondsOfDayAt0_;  // time of day when nowMs_ was 0
  DateTime date_;
  int64_t nowMs_ = 0;
  int64_t stepMs_ = 10;
};

}  // namespace kv
