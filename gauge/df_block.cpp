/*
 * Reads and writes typed values in data-flash blocks by subclass offset. An offset splits into
 * block index offset / 32 and byte position offset % 32, and the block is looked up again for each
 * byte, so a value can cross a boundary and the blocks can come in any order. Text goes through
 * encodeText and setValueBytes into the blocks, and comes back through getBytes and formatBytes.
 * DFBlock's get and set hand the block itself, as a span of one, to the same functions.
 */
#include "gauge/df_block.h"

#include <algorithm>

namespace kv::gauge {
namespace {

// Null when no block has the index. Callers reject negative offsets first: -1 / 32 is 0 and would
// match block 0.
template <class Blocks>
auto* blockAt(Blocks blocks, int subclassOffset) {
  const int index = subclassOffset / kBlockSize;
  auto it = std::find_if(blocks.begin(), blocks.end(),
                         [index](const DFBlock& b) { return b.index == index; });
  return it == blocks.end() ? nullptr : &*it;
}

bool sameSubclass(std::span<const DFBlock> blocks) {
  return std::all_of(blocks.begin(), blocks.end(),
                     [&](const DFBlock& b) { return b.subclass == blocks.front().subclass; });
}

}  // namespace

uint8_t RowChecksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(255 - (sum & 0xFF));
}

bool DFBlock::setBytes(int pos, std::span<const uint8_t> values) {
  if (pos < 0 || pos + static_cast<int>(values.size()) > kBlockSize) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t& b = bytes[static_cast<size_t>(pos) + i];
    // Equal bytes leave the flag as it was, and nothing here clears it.
    if (b != values[i]) dirty = true;
    b = values[i];
  }
  return true;
}

std::optional<std::string> DFBlock::get(int pos, DFType type) const {
  if (pos < 0 || pos + sizeOf(type) > kBlockSize) return std::nullopt;
  return getValue(std::span<const DFBlock>(this, 1), index * kBlockSize + pos, type);
}

bool DFBlock::set(int pos, DFType type, std::string_view text) {
  if (pos < 0 || pos + sizeOf(type) > kBlockSize) return false;
  return setValue(std::span<DFBlock>(this, 1), index * kBlockSize + pos, type, text) ==
         SetResult::kOk;
}

ValuePlace placeOf(int offset, DFType type) {
  ValuePlace p;
  p.firstBlock = offset / kBlockSize;
  p.pos = offset % kBlockSize;
  // Counted from the last byte: an I2 at offset 31 ends at 32, and 32 / 32 - 0 + 1 gives 2 blocks.
  p.blockCount = (offset + sizeOf(type) - 1) / kBlockSize - p.firstBlock + 1;
  return p;
}

std::optional<std::vector<uint8_t>> getBytes(std::span<const DFBlock> blocks, int offset, int n) {
  if (offset < 0 || n < 0 || blocks.empty() || !sameSubclass(blocks)) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const DFBlock* b = blockAt(blocks, offset + i);
    if (!b) return std::nullopt;
    out[static_cast<size_t>(i)] = b->bytes[static_cast<size_t>((offset + i) % kBlockSize)];
  }
  return out;
}

std::optional<std::string> getValue(std::span<const DFBlock> blocks, int offset, DFType type) {
  auto bytes = getBytes(blocks, offset, sizeOf(type));
  if (!bytes) return std::nullopt;
  return formatBytes(type, *bytes);
}

SetResult setValueBytes(std::span<DFBlock> blocks, int offset, std::span<const uint8_t> bytes) {
  if (offset < 0 || blocks.empty() || !sameSubclass(blocks)) return SetResult::kOutsideBlocks;
  // Every byte must have a block before the first one is written, so a refused value changes
  // nothing.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (!blockAt(blocks, offset + static_cast<int>(i))) return SetResult::kOutsideBlocks;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int at = offset + static_cast<int>(i);
    blockAt(blocks, at)->setBytes(at % kBlockSize, std::span<const uint8_t>(&bytes[i], 1));
  }
  return SetResult::kOk;
}

SetResult setValue(std::span<DFBlock> blocks, int offset, DFType type, std::string_view text) {
  auto bytes = encodeText(type, text);
  // encodeText fails only for F4 and hex types, so the type alone tells the reason.
  if (!bytes) return type == DFType::F4 ? SetResult::kNotStorable : SetResult::kBadHex;
  return setValueBytes(blocks, offset, *bytes);
}

}  // namespace kv::gauge
