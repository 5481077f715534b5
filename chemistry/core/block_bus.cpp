#include "chemistry/core/block_bus.h"

#include <algorithm>
#include <vector>

#include "chemistry/core/communication.h"
#include "gauge/commands.h"

namespace kv::chem {

// The pause after a step's transfer and, when it is retried, the pauses around the retry.
struct StepTiming {
  float after;
  bool retried;
  float beforeRetry;
  float afterRetry;
};

namespace {

StepTiming timingOf(gauge::Step step) {
  using gauge::Step;
  switch (step) {
    case Step::kSelectSubclass:
      return {0.01f, true, 0.1f, 0.1f};
    case Step::kSelectBlock:
      return {0.02f, true, 0.1f, 0.1f};
    case Step::kReadData:
    case Step::kReadBack:
      return {0.01f, true, 0.1f, 0.1f};
    case Step::kWriteData:
      return {0.132f, true, 0.1f, 0.0f};
    case Step::kChecksum:
    case Step::kProgramming:
      break;
  }
  return {0.2f, false, 0.0f, 0.0f};  // a commit is never sent twice
}

// Which block the gauge has selected: retried as a read is, and nothing to settle after it.
constexpr StepTiming kQuestion{0.0f, true, 0.1f, 0.1f};

// At the polled pace a failed step is retried after this, the time of one poll.
constexpr int32_t kPolledRetryMs = 5;

// Bytes travel in a buffer one longer than the transfer, as the UI log shows them.
std::vector<uint8_t> bufferFor(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
  buffer.push_back(0);
  return buffer;
}

}  // namespace

template <class Transfer>
int32_t ChemBlockBus::withRetry(const StepTiming& t, Transfer transfer) {
  int32_t st = transfer();
  if (pace_ == Pace::kPolled) {
    if (st == 0 || !t.retried) return st;
    wait(kPolledRetryMs);
    return transfer();
  }
  if (t.after > 0) Pause(m_, t.after);
  if (st == 0 || !t.retried) return st;
  Pause(m_, t.beforeRetry);
  st = transfer();
  if (t.afterRetry > 0) Pause(m_, t.afterRetry);
  return st;
}

int32_t ChemBlockBus::write(gauge::Step step, uint8_t command, std::span<const uint8_t> bytes) {
  return withRetry(timingOf(step), [&] {
    if (bytes.size() == 1) return WriteI2CByte(m_, command, bytes[0], gauge::kNormalAddress);
    std::vector<uint8_t> buffer = bufferFor(bytes);
    return WriteI2CByteArray(m_, command, buffer, static_cast<int16_t>(bytes.size()),
                             gauge::kNormalAddress);
  });
}

int32_t ChemBlockBus::readAt(uint8_t command, std::span<uint8_t> bytes, int16_t& delivered) {
  std::vector<uint8_t> buffer(bytes.size() + 1);
  delivered = static_cast<int16_t>(bytes.size());
  int32_t st = ReadI2CByteArray(m_, command, buffer, delivered, gauge::kNormalAddress);
  std::copy_n(buffer.begin(), bytes.size(), bytes.begin());
  return st;
}

int32_t ChemBlockBus::read(gauge::Step step, uint8_t command, std::span<uint8_t> bytes,
                           int16_t& delivered) {
  return withRetry(timingOf(step), [&] { return readAt(command, bytes, delivered); });
}

int32_t ChemBlockBus::askSelection(std::span<uint8_t, 2> held, int16_t& delivered) {
  return withRetry(kQuestion,
                   [&] { return readAt(gauge::cmd::kDataFlashSubclass, held, delivered); });
}

int32_t ChemBlockBus::probe() { return ProbeGauge(m_, gauge::kNormalAddress); }

void ChemBlockBus::wait(int32_t ms) {
  if (pace_ == Pace::kSettled) {
    WaitSeconds(m_, static_cast<float>(ms) / 1000.0f);
  } else if (m_.clock) {
    m_.clock->runFor(ms);  // to the millisecond, messages processed meanwhile
  }
}

gauge::WriteOptions chemWriteOptions(Pace pace) {
  gauge::WriteOptions o;
  o.firstWaitMs = 0;  // at the settled pace the commit's own settling pause comes first
  o.pollMs = pace == Pace::kSettled ? 20 : 5;
  o.limitMs = 1000;
  o.retries = 2;
  return o;
}

}  // namespace kv::chem
