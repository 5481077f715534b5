/*
 * Runs each piece of libsigrok work on a thread of its own and waits for it no longer than the
 * caller's bound. read() and probe() both go through bounded(); read() then has judge() turn the
 * samples into a settled value or one line of error. Work that outlives its bound is told to stop,
 * has its connection cut and is kept in `late_` until a later call reaps it or the destructor
 * joins it. `late_` has no lock, so calls on one reader must not overlap.
 */
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include "meter/acquire.h"
#include "meter/meter.h"
#include "meter/settle.h"

namespace kv::meter {

namespace {

// %g drops trailing zeros: 10 gives "10" and 0.2 gives "0.2", where std::to_string would write
// "10.000000".
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

ReadOutcome failed(host::Quantity q, const MeterName& meter, const std::string& what) {
  return {.result = {.ok = false,
                     .reading = {},
                     .error = std::string("the ") + host::quantityInfo(q).name + " meter " +
                              meter.text + " " + what},
          .readAtMs = 0};
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The readings' verdict: the first in a wrong mode refuses them all, else the settle rule.
ReadOutcome judge(host::Quantity q, const MeterName& meter, const ReadSettings& settings,
                  const Acquired& a) {
  if (!a.failure.empty()) return failed(q, meter, a.failure);
  std::vector<double> values;
  for (const auto& s : a.samples) {
    std::string reports;
    const auto v = inHostUnit(q, s, reports);
    if (!v) return failed(q, meter, "reports " + reports + ", not " + wantedMode(q));
    // Checked before settling, because an infinity or NaN would make the differences between
    // readings meaningless.
    if (!std::isfinite(*v)) return failed(q, meter, "reads overload");
    values.push_back(*v);
  }
  const auto settled = settle(values, settings.settleReadings, settings.spread);
  if (settled.value)
    return {.result = {.ok = true,
                       .reading = {.quantity = q,
                                   .value = *settled.value,
                                   .instrument = a.instrument,
                                   .readAt = {},
                                   .readings = settled.readings},
                       .error = {}},
            .readAtMs = nowMs()};
  if (values.empty()) return failed(q, meter, "gave no reading");
  // Too few readings means the meter fell silent, say after 5 of 20; with the full number it kept
  // answering but never settled.
  if (static_cast<int>(values.size()) < settings.maxReadings)
    return failed(q, meter,
                  "stopped answering after " + std::to_string(values.size()) + " readings");
  return failed(q, meter,
                "did not settle (" + std::to_string(values.size()) + " readings; none " +
                    std::to_string(settings.settleReadings) + " in a row within " +
                    number(settings.spread) + " " + host::quantityInfo(q).unit + ")");
}

}  // namespace

// Kept behind a unique_ptr so that `abandoned` stays at one address: the thread holds a pointer to
// it while the job moves into the list.
struct MeterReader::Late {
  std::atomic<bool> abandoned{false};
  std::future<Acquired> result;
  std::thread thread;
};

MeterReader::MeterReader() = default;

// A joinable std::thread must not be destroyed, so this blocks until the last late read has ended.
MeterReader::~MeterReader() {
  for (auto& late : late_) late->thread.join();
}

// The zero wait only polls. Once the result is ready the thread has nothing left but to exit, so
// the join is short.
void MeterReader::reap() {
  late_.remove_if([](const std::unique_ptr<Late>& late) {
    if (late->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    late->thread.join();
    return true;
  });
}

std::optional<Acquired> MeterReader::bounded(
    const MeterName& meter, double timeoutSeconds,
    std::function<Acquired(const std::atomic<bool>&)> work) {
  reap();
  auto job = std::make_unique<Late>();
  std::packaged_task<Acquired()> task([work = std::move(work), abandoned = &job->abandoned] {
    // libsigrok writes to a meter's socket without asking to be spared the signal: a meter
    // that closed its end must fail the write, not end the station.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask holds for this thread only; a write to a closed socket then returns EPIPE here, and
    // the other threads keep their own handling.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    return work(*abandoned);
  });
  // The future must be taken before the task is moved into the thread, which leaves `task` empty.
  job->result = task.get_future();
  job->thread = std::thread(std::move(task));
  if (job->result.wait_for(std::chrono::duration<double>(timeoutSeconds)) !=
      std::future_status::ready) {
    // libsigrok is still waiting for the meter: the work ends at its next reading or when the
    // connection it waits on is cut.
    job->abandoned = true;
    // The flag is set before the cut, so work woken by the cut already finds it set.
    cutConnection(meter);
    late_.push_back(std::move(job));
    return std::nullopt;
  }
  job->thread.join();
  // An exception thrown by the work is rethrown here, after the thread has been joined.
  return job->result.get();
}

ReadOutcome MeterReader::read(host::Quantity q, const MeterName& meter,
                              const ReadSettings& settings) {
  // The lambda copies the meter and settings, since abandoned work may still use them after this
  // call has returned.
  const auto a =
      bounded(meter, settings.timeoutSeconds, [q, meter, settings](const std::atomic<bool>& stop) {
        return acquire(q, meter, settings, stop);
      });
  if (!a)
    return failed(q, meter, "did not answer within " + number(settings.timeoutSeconds) + " s");
  return judge(q, meter, settings, *a);
}

FoundMeter MeterReader::probe(const MeterName& meter, double timeoutSeconds) {
  FoundMeter found{.text = meter.text, .instrument = {}, .channels = {}, .error = {}};
  const auto a =
      bounded(meter, timeoutSeconds, [meter](const std::atomic<bool>&) { return identify(meter); });
  if (!a) {
    found.error = "did not answer within " + number(timeoutSeconds) + " s";
    return found;
  }
  found.instrument = a->instrument;
  found.channels = a->channels;
  found.error = a->failure;
  return found;
}

}  // namespace kv::meter
