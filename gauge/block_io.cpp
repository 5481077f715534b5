#include "gauge/block_io.h"

#include <array>

#include "gauge/commands.h"

namespace kv::gauge {
namespace {

BlockStatus at(Step step, int32_t status) { return {status, step}; }

BlockStatus sendSelection(BlockBus& bus, uint8_t subclass, uint8_t index) {
  if (bus.selection() == Selection::kControlThenPair) {
    const uint8_t control = 0x00;
    if (int32_t st = bus.write(Step::kSelectSubclass, cmd::kBlockDataControl, {&control, 1}))
      return at(Step::kSelectSubclass, st);
    const std::array<uint8_t, 2> pair{subclass, index};
    return at(Step::kSelectSubclass,
              bus.write(Step::kSelectSubclass, cmd::kDataFlashSubclass, pair));
  }
  if (int32_t st = bus.write(Step::kSelectSubclass, cmd::kDataFlashSubclass, {&subclass, 1}))
    return at(Step::kSelectSubclass, st);
  return at(Step::kSelectBlock, bus.write(Step::kSelectBlock, cmd::kDataFlashBlock, {&index, 1}));
}

}  // namespace

BlockStatus selectBlock(BlockBus& bus, uint8_t subclass, uint8_t index) {
  bus.selected.reset();
  BlockStatus s = sendSelection(bus, subclass, index);
  if (s.ok()) bus.selected = BlockId{subclass, index};
  return s;
}

namespace {

// The gauge forgets the selection when it loses power: what it selects then is another block.
// A failure to tell is the failure of the step the question guards.
BlockStatus confirmSelection(BlockBus& bus, uint8_t subclass, uint8_t index, Step guarded) {
  std::array<uint8_t, 2> held{};
  int16_t delivered = 0;
  BlockStatus s;
  if (int32_t st = bus.askSelection(held, delivered))
    s = at(guarded, st);
  else if (delivered != 2)
    s = at(guarded, kShortRead);
  else if (held[0] != subclass || held[1] != index)
    s = at(guarded, kNotSelected);
  if (!s.ok()) bus.selected.reset();
  return s;
}

// On kNotSelected the output may already hold another block's bytes, so callers use it only after
// ok(). Confirming after the data catches a loss at any earlier moment; a loss between the two
// merely costs one more attempt.
BlockStatus readInto(BlockBus& bus, uint8_t subclass, uint8_t index,
                     std::array<uint8_t, kBlockSize>& out, Step readStep) {
  if (BlockStatus s = selectBlock(bus, subclass, index); !s.ok()) return s;
  int16_t delivered = 0;
  if (int32_t st = bus.read(readStep, cmd::kBlockData, out, delivered)) return at(readStep, st);
  if (delivered != kBlockSize) return at(readStep, kShortRead);
  return confirmSelection(bus, subclass, index, readStep);
}

// Whatever the gauge did since, the check before the checksum finds a lost selection.
bool stillSelected(const BlockBus& bus, const DFBlock& block) {
  return bus.selected == BlockId{block.subclass, block.index};
}

}  // namespace

BlockStatus readBlock(BlockBus& bus, DFBlock& block) {
  // Read into a local buffer first, so that a failed read leaves the caller's block and its dirty
  // flag untouched.
  std::array<uint8_t, kBlockSize> bytes{};
  BlockStatus s;
  for (int attempt = 0; attempt < kSelectionAttempts; ++attempt) {
    s = readInto(bus, block.subclass, block.index, bytes, Step::kReadData);
    if (s.status != kNotSelected) break;
  }
  if (!s.ok()) return s;
  block.bytes = bytes;
  block.dirty = false;
  return s;
}

BlockStatus commitBlock(BlockBus& bus, const DFBlock& block) {
  if (!stillSelected(bus, block))
    if (BlockStatus s = selectBlock(bus, block.subclass, block.index); !s.ok()) return s;
  if (int32_t st = bus.write(Step::kWriteData, cmd::kBlockData, block.bytes))
    return at(Step::kWriteData, st);
  // Never a checksum for bytes the gauge staged into another block.
  if (BlockStatus s = confirmSelection(bus, block.subclass, block.index, Step::kChecksum); !s.ok())
    return s;
  const uint8_t sum = block.checksum();
  return at(Step::kChecksum, bus.write(Step::kChecksum, cmd::kBlockChecksum, {&sum, 1}));
}

// At least one probe is made, because the limit is tested after it. Only the requested pauses are
// counted, not the time the probes take, so pollMs must be above 0 for the loop to end. With the
// defaults a silent gauge is probed at 0, 20 and so on up to 1000 ms, 51 times.
BlockStatus waitProgrammed(BlockBus& bus, const WriteOptions& o) {
  int32_t waited = 0;
  if (o.firstWaitMs > 0) {
    bus.wait(o.firstWaitMs);
    waited = o.firstWaitMs;
  }
  for (;;) {
    int32_t st = bus.probe();
    if (st == 0) return {};
    if (waited >= o.limitMs) return at(Step::kProgramming, st);
    bus.wait(o.pollMs);
    waited += o.pollMs;
  }
}

BlockStatus verifyBlock(BlockBus& bus, const DFBlock& intended) {
  std::array<uint8_t, kBlockSize> back{};
  BlockStatus s = readInto(bus, intended.subclass, intended.index, back, Step::kReadBack);
  // Whatever step failed inside, a selection included, is reported as the read-back, which tells
  // the caller that the commit itself had gone through.
  if (!s.ok()) return {s.status, Step::kReadBack};
  return back == intended.bytes ? BlockStatus{} : at(Step::kReadBack, kMismatch);
}

BlockStatus writeBlock(BlockBus& bus, DFBlock& block, const WriteOptions& options) {
  BlockStatus s;
  for (int attempt = 0; attempt <= options.retries; ++attempt) {
    if (s = commitBlock(bus, block); !s.ok()) {
      // The checksum was not sent, so there is no programming to wait for. The lost attempt still
      // counts against the retries.
      if (s.status == kNotSelected) continue;
      return s;
    }
    if (s = waitProgrammed(bus, options); !s.ok()) return s;
    s = verifyBlock(bus, block);
    if (s.ok()) {
      block.dirty = false;
      return s;
    }
    if (s.status != kMismatch && s.status != kNotSelected) return s;
  }
  // All attempts are used up: the last kMismatch or kNotSelected is returned and the block stays
  // dirty.
  return s;
}

}  // namespace kv::gauge
