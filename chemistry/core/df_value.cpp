#include "chemistry/core/df_value.h"

#include <optional>
#include <vector>

#include "gauge/df_block.h"

namespace kv::chem {
namespace {

using gauge::BlockStatus;
using gauge::DFBlock;
using gauge::Step;

// Bounds the draining loop, so a host that keeps returning an error cannot hold the program.
constexpr int kCheckForErrorLimit = 100;

std::string num(int v) { return std::to_string(v); }

std::string blockName(const DFBlock& b) {
  return "data flash subclass " + num(b.subclass) + " block " + num(b.index);
}

// What the user is told when reading a block failed; the second block of a value that runs
// over a block's end has texts of its own.
std::string readFailure(Step step, const DFBlock& b, bool second) {
  if (step == Step::kSelectSubclass) return "Error selecting subclass ID " + num(b.subclass);
  if (step == Step::kSelectBlock)
    return second ? "Error requesting second page" + num(b.index)
                  : "Error selecting block/subclass ID " + num(b.index);
  return second ? "Error Reading Data Flash Row" : "Error reading first block";
}

std::string writeFailure(Step step, const DFBlock& b, bool second) {
  switch (step) {
    case Step::kSelectSubclass:
      return "Error selecting subclass ID " + num(b.subclass);
    case Step::kSelectBlock:
      return second ? "Error writing page" + num(b.index - 1)
                    : "Error selecting block/subclass ID " + num(b.index);
    case Step::kReadData:
    case Step::kWriteData:
      return "Error Writing Row using cmd 64d";
    case Step::kChecksum:
      return "Error Writing Checksum";
    case Step::kProgramming:
      return "The gauge did not answer after storing " + blockName(b) +
             ": whether it holds the block is not known.";
    // Leaves the switch for the closing message, so the function has a text to return for this
    // step as well.
    case Step::kReadBack:
      break;
  }
  return "Cannot read back " + blockName(b) +
         " after writing it: whether the gauge holds it is not known.";
}

// A failed step's status after its message. A block the gauge did not give or take (the block
// routines' own results, gauge::kMismatch and gauge::kNotSelected, are the negative ones) is a
// failure already shown.
int32_t failed(ChemModule& m, const BlockStatus& s, const std::string& text) {
  tellUser(m, text);
  // A positive host status such as 772 passes through unchanged, while a negative one becomes 999.
  return s.status < 0 ? kShownFailure : s.status;
}

// The block(s) the value lies in, read from the gauge; the first is selected again at the end.
int32_t readBlockAt(ChemModule& m, gauge::BlockBus& bus, DFBlock& block, bool second) {
  BlockStatus s = gauge::readBlock(bus, block);
  return s.ok() ? 0 : failed(m, s, readFailure(s.step, block, second));
}

int32_t writeBlockAt(ChemModule& m, gauge::BlockBus& bus, DFBlock& block,
                     const gauge::WriteOptions& options, bool second) {
  BlockStatus s = gauge::writeBlock(bus, block, options);
  // Tested before the general case because this failure has a text of its own. The first try is
  // not a retry, so retries of 2 are shown as 3 tries.
  if (s.status == gauge::kMismatch)
    return failed(m, s,
                  "The gauge did not store " + blockName(block) +
                      ": it holds other bytes than were written, after " +
                      num(options.retries + 1) + " tries.");
  return s.ok() ? 0 : failed(m, s, writeFailure(s.step, block, second));
}

int32_t readBlocks(ChemModule& m, gauge::BlockBus& bus, std::vector<DFBlock>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i)
    if (int32_t st = readBlockAt(m, bus, blocks[i], i > 0)) return st;
  // A single block is still the selected one, so there is nothing to select again.
  if (blocks.size() < 2) return 0;
  const DFBlock& first = blocks.front();
  // After the loop the gauge has the last block selected; this goes back to the first.
  if (BlockStatus s = gauge::selectBlock(bus, first.subclass, first.index); !s.ok())
    return failed(m, s, "Error requesting page" + num(first.index));
  return 0;
}

// Every block the value changed, committed and read back.
int32_t writeBlocks(ChemModule& m, gauge::BlockBus& bus, std::vector<DFBlock>& blocks,
                    const gauge::WriteOptions& options) {
  // Blocks not marked dirty are not sent, and the first failure ends the loop before a later block
  // is tried.
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].dirty)
      if (int32_t st = writeBlockAt(m, bus, blocks[i], options, i > 0)) return st;
  if (blocks.size() < 2) return 0;
  const DFBlock& first = blocks.front();
  if (BlockStatus s = gauge::selectBlock(bus, first.subclass, first.index); !s.ok())
    return failed(m, s, "Error writing page" + num(first.index));
  return 0;
}

int32_t readValue(ChemModule& m, const std::vector<DFBlock>& blocks, int offset,
                  const std::string& type, std::string& value) {
  if (type.empty()) return kNoType;
  std::optional<std::string> text;
  if (auto t = gauge::parseDFType(type)) text = gauge::getValue(blocks, offset, *t);
  if (!text) {
    tellUser(m, "unknown data type");
    value.clear();
    return kShownFailure;
  }
  value = *text;
  return 0;
}

}  // namespace

int32_t takePendingHostError(ChemModule& m) {
  if (!m.gHost) return 0;
  int32_t pending = 0;
  // Keeps asking until the host answers 0. After three stored errors the fourth call gives 0 and
  // the result is 0; only a host still failing at the hundredth call makes this return an error.
  for (int i = 0; i < kCheckForErrorLimit && (pending = m.gHost->CheckForError()) != 0; ++i) {
  }
  return pending;
}

// Changes only the blocks in memory. Nothing reaches the gauge until they are written, so a
// refused value leaves the gauge untouched.
int32_t setValueTold(ChemModule& m, std::span<DFBlock> blocks, int offset, gauge::DFType type,
                     const std::string& value) {
  switch (gauge::setValue(blocks, offset, type, value)) {
    case gauge::SetResult::kOk:
      return 0;
    case gauge::SetResult::kBadHex:
      tellUser(m, "Bad Hex Entry!");
      break;
    case gauge::SetResult::kNotStorable:
    case gauge::SetResult::kOutsideBlocks:
      tellUser(m, "unknown data type");
      break;
  }
  return kShownFailure;
}

int32_t readBlockTold(ChemModule& m, gauge::BlockBus& bus, DFBlock& block) {
  // A lone block has no second half, so it gets the texts for a first block.
  return readBlockAt(m, bus, block, false);
}

int32_t writeBlockTold(ChemModule& m, gauge::BlockBus& bus, DFBlock& block,
                       const gauge::WriteOptions& options) {
  return writeBlockAt(m, bus, block, options, false);
}

int32_t ReadWriteDFValue(ChemModule& m, int16_t subclass, int16_t offset, std::string& value,
                         const std::string& type, int16_t direction, Pace pace) {
  // An error still pending in the host ends the call before any transfer, so it is not mistaken
  // for a failure of this value.
  if (int32_t pending = takePendingHostError(m)) return pending;
  const std::optional<gauge::DFType> t = gauge::parseDFType(type);
  // A write needs a known type and is refused here, before the gauge is touched.
  if (direction == kWrite && !t) {
    tellUser(m, "unknown data type");
    return kShownFailure;
  }
  // A read with an unknown type still reads the block its first byte lies in.
  const gauge::ValuePlace place = gauge::placeOf(offset, t.value_or(gauge::DFType::U1));
  std::vector<DFBlock> blocks;
  // The blocks are consecutive. With 32-byte blocks, a two-byte value at offset 31 has one byte in
  // block 0 and one in block 1, so both are read.
  for (int i = 0; i < place.blockCount; ++i)
    blocks.emplace_back(static_cast<uint8_t>(subclass), static_cast<uint8_t>(place.firstBlock + i));
  ChemBlockBus bus(m, pace);
  if (int32_t st = readBlocks(m, bus, blocks)) return st;
  // Every direction other than kWrite is treated as a read.
  if (direction != kWrite) return readValue(m, blocks, offset, type, value);
  // The type has a value here, since a write without one has already returned.
  if (int32_t st = setValueTold(m, blocks, offset, *t, value)) return st;
  return writeBlocks(m, bus, blocks, chemWriteOptions(pace));
}

}  // namespace kv::chem
