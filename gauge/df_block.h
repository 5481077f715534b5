// One 32-byte block of a data-flash subclass as the gauge exchanges it, with its checksum, and
// typed access to the values in it. A value may run over a block's end into the next block of
// its subclass: the value functions take the consecutive blocks it lies in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gauge/df_types.h"

namespace kv::gauge {

constexpr int kBlockSize = 32;

// 255 minus the low byte of the sum of the bytes: the gauge commits a block only with it.
uint8_t RowChecksum(std::span<const uint8_t> bytes);

struct DFBlock {
  uint8_t subclass = 0;
  uint8_t index = 0;  // block n of the subclass holds its offsets 32n .. 32n + 31
  std::array<uint8_t, kBlockSize> bytes{};
  bool dirty = false;  // changed since it was read or written

  DFBlock() = default;
  DFBlock(uint8_t subclass, uint8_t index) : subclass(subclass), index(index) {}

  uint8_t checksum() const { return RowChecksum(bytes); }
  // Sets the bytes at a position; dirty when any of them changed. False when they do not fit.
  bool setBytes(int pos, std::span<const uint8_t> values);

  // Typed access to a value that lies in this block.
  std::optional<std::string> get(int pos, DFType type) const;
  bool set(int pos, DFType type, std::string_view text);
};

// Where a value at a subclass offset lies: its first block, how many blocks, its position.
struct ValuePlace {
  int firstBlock = 0;
  int blockCount = 1;
  int pos = 0;
};
ValuePlace placeOf(int offset, DFType type);

enum class SetResult {
  kOk,
  kBadHex,        // a hex text that is not one
  kNotStorable,   // an F4 value the format cannot hold
  kOutsideBlocks  // the value does not lie in the blocks given
};

// The value at a subclass offset in `blocks`: consecutive blocks of the subclass, any order.
std::optional<std::string> getValue(std::span<const DFBlock> blocks, int offset, DFType type);
std::optional<std::vector<uint8_t>> getBytes(std::span<const DFBlock> blocks, int offset, int n);
SetResult setValue(std::span<DFBlock> blocks, int offset, DFType type, std::string_view text);
SetResult setValueBytes(std::span<DFBlock> blocks, int offset, std::span<const uint8_t> bytes);

}  // namespace kv::gauge
