/*
 * Turns a list of values into the fewest block transfers. Each value is first placed, which
 * collects the distinct blocks it touches; then all those blocks are read, the values are set in
 * the copies in memory, and the changed blocks are written. The phases must keep this order, since
 * a failure in any of the first three leaves the flash untouched.
 */
#include "chemistry/core/block_batch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "chemistry/core/block_bus.h"
#include "chemistry/core/df_value.h"
#include "gauge/df_block.h"

namespace kv::chem {
namespace {

using gauge::DFBlock;

// A value with its type and the blocks it lies in, as indices into the batch's blocks.
struct Placed {
  const ValueWrite* value = nullptr;
  gauge::DFType type = gauge::DFType::I2;
  // Indices, not pointers: the batch's vector may move its blocks while later values are still
  // being placed.
  std::vector<size_t> blocks;
};

class Batch {
 public:
  // False after "unknown data type" when a value's type is none.
  bool place(ChemModule& m, const ValueWrite& v) {
    const std::optional<gauge::DFType> type = gauge::parseDFType(v.type);
    if (!type) {
      tellUser(m, "unknown data type");
      return false;
    }
    Placed p{&v, *type, {}};
    // A value may cross a block's end: an I2 at offset 31 has its bytes in blocks 0 and 1.
    const gauge::ValuePlace at = gauge::placeOf(v.offset, *type);
    for (int i = 0; i < at.blockCount; ++i)
      p.blocks.push_back(blockFor(v.subclass, at.firstBlock + i));
    placed_.push_back(std::move(p));
    return true;
  }

  std::vector<DFBlock>& blocks() { return blocks_; }

  // Every value into its blocks, in the order given.
  int32_t setAll(ChemModule& m) {
    for (const Placed& p : placed_) {
      // A value's blocks need not be neighbours in the batch, so they are gathered into a run of
      // their own and copied back, where the next value finds them already changed.
      std::vector<DFBlock> lies;
      for (size_t i : p.blocks) lies.push_back(blocks_[i]);
      if (int32_t st = setValueTold(m, lies, p.value->offset, p.type, p.value->text)) return st;
      for (size_t k = 0; k < p.blocks.size(); ++k) blocks_[p.blocks[k]] = lies[k];
    }
    return 0;
  }

 private:
  size_t blockFor(int32_t subclass, int index) {
    const auto sub = static_cast<uint8_t>(subclass), idx = static_cast<uint8_t>(index);
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [&](const DFBlock& b) { return b.subclass == sub && b.index == idx; });
    if (it != blocks_.end()) return static_cast<size_t>(it - blocks_.begin());
    blocks_.emplace_back(sub, idx);
    return blocks_.size() - 1;
  }

  std::vector<DFBlock> blocks_;  // in the order first touched
  std::vector<Placed> placed_;
};

}  // namespace

int32_t WriteValuesByBlock(ChemModule& m, std::span<const ValueWrite> values,
                           const BatchHooks& hooks) {
  if (int32_t pending = takePendingHostError(m)) return pending;
  Batch batch;
  for (const ValueWrite& v : values)
    if (!batch.place(m, v)) return kShownFailure;
  std::vector<DFBlock>& blocks = batch.blocks();
  const int total = 2 * static_cast<int>(blocks.size());
  int done = 0;
  // Reports before it counts: ten blocks give 0 to 19 of 20, so the final 100 percent is left to
  // the caller.
  auto step = [&] {
    if (hooks.step) hooks.step(done, total);
    ++done;
  };
  ChemBlockBus bus(m, Pace::kPolled);
  for (DFBlock& b : blocks) {
    step();
    if (int32_t st = readBlockTold(m, bus, b)) return st;
  }
  if (int32_t st = batch.setAll(m)) return st;
  const gauge::WriteOptions options = chemWriteOptions(Pace::kPolled);
  for (DFBlock& b : blocks) {
    step();
    // Skipped only after its step was reported, so progress runs on evenly when few blocks
    // changed.
    if (!b.dirty) continue;
    // Blocks written before the stop stay written; nothing is rolled back.
    if (hooks.stop && hooks.stop()) return kShownFailure;
    if (int32_t st = writeBlockTold(m, bus, b, options)) return st;
  }
  return 0;
}

}  // namespace kv::chem
