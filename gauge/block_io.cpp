#include "gauge/block_io.h"

#include <array>

#include "gauge/commands.h"

namespace kv::gauge {
namespace {

BlockStatus at(Step step, int32_t status) { return {status, step}; }

}  // namespace

BlockStatus selectBlock(BlockBus& bus, uint8_t subclass, uint8_t index) {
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

namespace {

BlockStatus readInto(BlockBus& bus, uint8_t subclass, uint8_t index,
                     std::array<uint8_t, kBlockSize>& out, Step readStep) {
  if (BlockStatus s = selectBlock(bus, subclass, index); !s.ok()) return s;
  int16_t delivered = 0;
  if (int32_t st = bus.read(readStep, cmd::kBlockData, out, delivered)) return at(readStep, st);
  if (delivered != kBlockSize) return at(readStep, kShortRead);
  if (!bus.confirmsSelection()) return {};
  // The subclass and the block, read at the subclass register as they are selected.
  std::array<uint8_t, 2> selected{};
  if (int32_t st = bus.read(readStep, cmd::kDataFlashSubclass, selected, delivered))
    return at(readStep, st);
  if (delivered != 2) return at(readStep, kShortRead);
  if (selected[0] != subclass || selected[1] != index) return at(readStep, kNotSelected);
  return {};
}

}  // namespace

BlockStatus readBlock(BlockBus& bus, DFBlock& block) {
  std::array<uint8_t, kBlockSize> bytes{};
  BlockStatus s = readInto(bus, block.subclass, block.index, bytes, Step::kReadData);
  if (!s.ok()) return s;
  block.bytes = bytes;
  block.dirty = false;
  return s;
}

BlockStatus commitBlock(BlockBus& bus, const DFBlock& block) {
  if (BlockStatus s = selectBlock(bus, block.subclass, block.index); !s.ok()) return s;
  if (int32_t st = bus.write(Step::kWriteData, cmd::kBlockData, block.bytes))
    return at(Step::kWriteData, st);
  const uint8_t sum = block.checksum();
  return at(Step::kChecksum, bus.write(Step::kChecksum, cmd::kBlockChecksum, {&sum, 1}));
}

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
  if (!s.ok()) return {s.status, Step::kReadBack};
  return back == intended.bytes ? BlockStatus{} : at(Step::kReadBack, kMismatch);
}

BlockStatus writeBlock(BlockBus& bus, DFBlock& block, const WriteOptions& options) {
  BlockStatus s;
  for (int attempt = 0; attempt <= options.retries; ++attempt) {
    if (s = commitBlock(bus, block); !s.ok()) return s;
    if (s = waitProgrammed(bus, options); !s.ok()) return s;
    s = verifyBlock(bus, block);
    if (s.ok()) {
      block.dirty = false;
      return s;
    }
    if (s.status != kMismatch && s.status != kNotSelected) return s;
  }
  return s;
}

}  // namespace kv::gauge
