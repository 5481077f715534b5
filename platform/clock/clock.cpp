/*
 * Runs timers and posted events on one of two clocks: RealClock follows system time, VirtualClock
 * moves when told to. Timers register themselves with their Clock, and runPending runs the posted
 * events first, then the timers that are due. RealClock calls it from turn() and from
 * processTimers(), and tells an attached pump when to wake next. VirtualClock advances its own
 * counter and then calls it, so tests need no real waiting. Handlers may post events, create or
 * destroy timers, or run the clock again, and the loops allow for that.
 */
#include "platform/clock/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

namespace kv {

// ---- ClockTimer -----------------------------------------------------------------------

ClockTimer::ClockTimer(Clock& clock, std::function<void()> onTick)
    : clock_(clock), onTick_(std::move(onTick)) {
  // The clock keeps a plain pointer, removed again in the destructor, so the clock must outlive
  // the timer.
  clock_.add(this);
}

ClockTimer::~ClockTimer() { clock_.remove(this); }

void ClockTimer::setEnabled(bool enabled) {
  // A full interval starts when the timer goes from off to on. Enabling it again while it is on
  // does not delay the next tick.
  if (enabled && !enabled_) dueMs_ = clock_.monotonicMs() + interval_;
  enabled_ = enabled;
  clock_.scheduleChanged();
}

void ClockTimer::setInterval(int32_t ms) {
  interval_ = ms < 0 ? 0 : ms;
  // A new interval counts from now, and the part already waited is dropped.
  if (enabled_) dueMs_ = clock_.monotonicMs() + interval_;
  clock_.scheduleChanged();
}

// ---- Clock ----------------------------------------------------------------------------

Clock::~Clock() = default;

void Clock::remove(ClockTimer* t) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

void Clock::post(std::function<void()> event) {
  posted_.push_back(std::move(event));
  scheduleChanged();
}

void Clock::setErrorReporter(std::function<void(const std::string&)> reporter) {
  reportError_ = std::move(reporter);
}

void Clock::runFor(int64_t ms) {
  const int64_t end = monotonicMs() + ms;
  while (monotonicMs() < end) doEvents();
}

// Keeps an exception from one handler from ending the loop that called it, so later events and
// timers still run. The text goes to the reporter, or to stderr if none is set.
void Clock::guarded(const std::function<void()>& fn, const char* what) {
  std::string failure;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    failure = std::string("unhandled error in ") + what + ": " + e.what();
  } catch (...) {
    failure = std::string("unhandled error in ") + what;
  }
  if (reportError_)
    reportError_(failure);
  else
    std::fprintf(stderr, "%s\n", failure.c_str());
}

// Earliest due time among the armed timers, or -1 if there is none.
int64_t Clock::nextDueMs() const {
  int64_t next = -1;
  for (const ClockTimer* t : timers_)
    if (t->armed() && (next < 0 || t->dueMs_ < next)) next = t->dueMs_;
  return next;
}

void Clock::fire(ClockTimer* t) {
  const int64_t now = monotonicMs();
  // Counts from the due time, not from now, so small delays do not add up. With interval 100 and
  // due 1000, a call at 1010 gives 1100; a call at 1350 gives 1450.
  t->dueMs_ += t->interval_;
  if (t->dueMs_ <= now) t->dueMs_ = now + t->interval_;  // no burst of missed ticks
  t->running_ = true;
  auto tick = t->onTick_;  // the handler may destroy the timer
  guarded(tick, "timer tick");
  // Compares addresses without touching the timer, which its own handler may have destroyed.
  if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) return;
  t->running_ = false;
  // The handler may have taken longer than the interval; the next tick then comes a full interval
  // after its end.
  const int64_t after = monotonicMs();
  if (t->dueMs_ <= after) t->dueMs_ = after + t->interval_;
}

bool Clock::runPending() {
  bool ran = false;
  // The count is taken beforehand, so events posted by these handlers wait for a later pass. The
  // empty check is needed because a handler that runs the clock again may drain the queue.
  for (size_t n = posted_.size(); n > 0 && !posted_.empty(); --n) {
    // Taken off the queue before it runs, so a nested pass cannot run it twice.
    auto event = std::move(posted_.front());
    posted_.pop_front();
    guarded(event, "posted event");
    ran = true;
  }
  // Each timer fires at most once per pass, earliest first, so a pass always ends.
  std::vector<ClockTimer*> fired;
  // Searches anew after each tick, because a handler may have added, removed or changed timers.
  for (;;) {
    const int64_t now = monotonicMs();
    ClockTimer* due = nullptr;
    for (ClockTimer* t : timers_)
      if (t->armed() && t->dueMs_ <= now &&
          std::find(fired.begin(), fired.end(), t) == fired.end() &&
          (!due || t->dueMs_ < due->dueMs_))
        due = t;
    if (!due) break;
    fired.push_back(due);
    fire(due);
    ran = true;
  }
  return ran;
}

// ---- RealClock ------------------------------------------------------------------------

namespace {
int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::tm localNow(double* fraction) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  if (fraction) {
    auto sinceSecond = now - std::chrono::system_clock::from_time_t(t);
    *fraction = std::chrono::duration<double>(sinceSecond).count();
  }
  return tm;
}
}  // namespace

EventPump::~EventPump() = default;

RealClock::RealClock() : startNs_(steadyNs()) {}

float RealClock::secondsSinceMidnight() const {
  double fraction = 0;
  std::tm tm = localNow(&fraction);
  // The clamp keeps the fraction from reaching the next second.
  double s = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + std::clamp(fraction, 0.0, 0.999);
  return static_cast<float>(s);
}

DateTime RealClock::now() const {
  std::tm tm = localNow(nullptr);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t RealClock::monotonicMs() const { return (steadyNs() - startNs_) / 1000000; }

void RealClock::sleepMs(int64_t ms) {
  if (ms <= 0) return;
  if (!pump_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  // Remembered for a sleep inside a sleep: the inner one must not clear the flag while the outer
  // still waits.
  const bool outer = sleeping_;
  sleeping_ = true;
  const int64_t end = monotonicMs() + ms;
  int64_t left = ms;
  do {  // at least one turn, however late the thread got here
    // The pump gets repaint() here, not processEvents(), and processTimers() returns early while
    // sleeping_ is set.
    pump_->repaint(left);
    left = end - monotonicMs();
  } while (left > 0);
  sleeping_ = outer;
  if (!sleeping_) scheduleChanged();  // what fell due meanwhile runs now
}

void RealClock::doEvents() { turn(kIdleWaitMs); }

void RealClock::runFor(int64_t ms) {
  const int64_t end = monotonicMs() + ms;
  // The wait is worked out again each time, so the last turn is asked to wait no longer than the
  // time left.
  for (int64_t now = monotonicMs(); now < end; now = monotonicMs()) turn(end - now);
}

void RealClock::turn(int64_t maxWaitMs) {
  // After work was done the turn does not wait. Otherwise the wait ends at the next due time, if
  // that comes sooner.
  if (runPending()) maxWaitMs = 0;
  const int64_t due = msUntilDue();
  if (due >= 0 && due < maxWaitMs) maxWaitMs = due;
  if (pump_)
    pump_->processEvents(maxWaitMs);
  else if (maxWaitMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
}

void RealClock::setEventPump(EventPump* pump) {
  pump_ = pump;
  scheduleChanged();
}

void RealClock::processTimers() {
  if (sleeping_) return;
  runPending();
  scheduleChanged();
}

// 0 means work is ready, including an overdue timer; -1 means nothing is scheduled.
int64_t RealClock::msUntilDue() const {
  if (anyPosted()) return 0;
  const int64_t next = nextDueMs();
  return next < 0 ? -1 : std::max<int64_t>(0, next - monotonicMs());
}

void RealClock::scheduleChanged() {
  if (pump_ && !sleeping_) pump_->wakeIn(msUntilDue());
}

// ---- VirtualClock ---------------------------------------------------------------------

VirtualClock::VirtualClock(double secondsOfDay, DateTime date)
    : secondsOfDayAt0_(secondsOfDay), date_(date) {}

// Moves the time of day but not the monotonic count, so timers keep their due times. Setting 3600
// after 5000 ms stores 3595.
void VirtualClock::setTimeOfDay(double secondsOfDay) {
  secondsOfDayAt0_ = secondsOfDay - nowMs_ / 1000.0;
}

float VirtualClock::secondsSinceMidnight() const {
  double s = std::fmod(secondsOfDayAt0_ + nowMs_ / 1000.0, 86400.0);
  if (s < 0) s += 86400.0;
  return static_cast<float>(s);
}

DateTime VirtualClock::now() const {
  // Whole days passed since the start move the date on.
  double total = secondsOfDayAt0_ + nowMs_ / 1000.0;
  // A total of 90000 seconds is 1 day and 3600 seconds, so the date moves on by one and the time
  // is 01:00:00. floor also handles a negative total, giving the day before.
  auto days = static_cast<int64_t>(std::floor(total / 86400.0));
  std::tm tm{};
  tm.tm_year = date_.year - 1900;
  tm.tm_mon = date_.month - 1;
  tm.tm_mday = date_.day + static_cast<int>(days);
  tm.tm_hour = 12;
  ::timegm(&tm);  // normalises the day count into a calendar date
  auto secs = static_cast<int64_t>(std::floor(total - days * 86400.0));
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60),
          static_cast<int>(secs % 60)};
}

// Time passes without running anything; what fell due waits for the next doEvents or runFor.
void VirtualClock::sleepMs(int64_t ms) {
  if (ms > 0) nowMs_ += ms;
}

void VirtualClock::doEvents() {
  nowMs_ += stepMs_;
  runPending();
}

void VirtualClock::runFor(int64_t ms) {
  const int64_t end = nowMs_ + ms;
  runPending();
  while (nowMs_ < end) {
    int64_t next = nextDueMs();
    // Jumps straight to the next due time, so handlers see the time they were due. An overdue
    // timer must not turn the clock back, hence the max. Timers due exactly at the end still run
    // in the last pass.
    nowMs_ = next < 0 || next >= end ? end : std::max(next, nowMs_);
    runPending();
  }
}

}  // namespace kv
