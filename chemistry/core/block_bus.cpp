#include "chemistry/core/block_bus.h"

#include <algorithm>
#include <vector>

#include "chemistry/core/communication.h"
#include "gauge/commands.h"

namespace kv::chem {
namespace {

// The pause after a step's transfer and, when it is retried, the pauses around the retry.
struct StepTiming {
  float after;
  bool retried;
  float beforeRetry;
  float afterRetry;
};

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

template <class Transfer>
int32_t withRetry(ChemModule& m, gauge::Step step, Transfer transfer) {
  const StepTiming t = timingOf(step);
  int32_t st = transfer();
  Pause(m, t.after);
  if (st == 0 || !t.retried) return st;
  Pause(m, t.beforeRetry);
  st = transfer();
  if (t.afterRetry > 0) Pause(m, t.afterRetry);
  return st;
}

// Bytes travel in a buffer one longer than the transfer, as the UI log shows them.
std::vector<uint8_t> bufferFor(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
  buffer.push_back(0);
  return buffer;
}

}  // namespace

int32_t ChemBlockBus::write(gauge::Step step, uint8_t command, std::span<const uint8_t> bytes) {
  return withRetry(m_, step, [&] {
    if (bytes.size() == 1) return WriteI2CByte(m_, command, bytes[0], gauge::kNormalAddress);
    std::vector<uint8_t> buffer = bufferFor(bytes);
    return WriteI2CByteArray(m_, command, buffer, static_cast<int16_t>(bytes.size()),
                             gauge::kNormalAddress);
  });
}

int32_t ChemBlockBus::read(gauge::Step step, uint8_t command, std::span<uint8_t> bytes,
                           int16_t& delivered) {
  return withRetry(m_, step, [&] {
    std::vector<uint8_t> buffer(bytes.size() + 1);
    delivered = static_cast<int16_t>(bytes.size());
    int32_t st = ReadI2CByteArray(m_, command, buffer, delivered, gauge::kNormalAddress);
    std::copy_n(buffer.begin(), bytes.size(), bytes.begin());
    return st;
  });
}

int32_t ChemBlockBus::probe() { return ProbeGauge(m_, gauge::kNormalAddress); }

void ChemBlockBus::wait(int32_t ms) { WaitSeconds(m_, static_cast<float>(ms) / 1000.0f); }

gauge::WriteOptions chemWriteOptions() {
  gauge::WriteOptions o;
  o.firstWaitMs = 0;  // the commit's own settling pause comes first
  o.pollMs = 20;
  o.limitMs = 1000;
  o.retries = 2;
  return o;
}

}  // namespace kv::chem
