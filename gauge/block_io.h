// The data-flash block routines: read a block, commit one, wait while the gauge programs it,
// and read it back to prove that the gauge holds what was meant. They run over a plug-in's
// own transfers (BlockBus), so that each plug-in keeps its logging, error reporting, retries
// and settling pauses; what is sent, in which order, and what counts as done is decided here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "gauge/commands.h"
#include "gauge/df_block.h"

namespace kv::gauge {

// Results besides the host's statuses.
constexpr int32_t kMismatch = -1;     // the block read back is not the one written
constexpr int32_t kShortRead = 772;   // fewer bytes than asked: as good as no answer
constexpr int32_t kNotSelected = -2;  // the gauge had lost the selection: another block arrived

enum class Step {
  kSelectSubclass,
  kSelectBlock,
  kReadData,
  kWriteData,
  kChecksum,
  kProgramming,  // the gauge did not answer again after programming the block
  kReadBack,     // reading the block back failed, or it differed (kMismatch)
};

struct BlockStatus {
  int32_t status = 0;  // 0, a host status, kShortRead or kMismatch
  Step step = Step::kSelectSubclass;
  bool ok() const { return status == 0; }
};

// How a plug-in selects a block: the subclass and the block one byte each (0x3E, 0x3F), or
// the block-data control byte (0x61) and then subclass and block together at 0x3E.
enum class Selection { kSubclassThenBlock, kControlThenPair };

struct BlockId {
  uint8_t subclass = 0;
  uint8_t index = 0;
  bool operator==(const BlockId&) const = default;
};

class BlockBus {
 public:
  virtual ~BlockBus() = default;
  // One step's transfer at the gauge's normal address, made as the plug-in makes transfers.
  virtual int32_t write(Step step, uint8_t command, std::span<const uint8_t> bytes) = 0;
  // `delivered` is set to the number of bytes that arrived.
  virtual int32_t read(Step step, uint8_t command, std::span<uint8_t> bytes,
                       int16_t& delivered) = 0;
  // Whether the gauge answers, asked without reporting a miss: it answers nothing while it
  // programs a block.
  virtual int32_t probe() = 0;
  // The subclass and block the gauge has selected, read at the subclass register. A question,
  // not a step of a read or a commit: a plug-in need not settle after it.
  virtual int32_t askSelection(std::span<uint8_t, 2> held, int16_t& delivered) {
    return read(Step::kReadData, cmd::kDataFlashSubclass, held, delivered);
  }
  // Lets time pass (and the program run) for that long.
  virtual void wait(int32_t ms) = 0;
  virtual Selection selection() const = 0;

  // The block the routines below last selected on this bus, until a check finds the selection
  // lost: a commit that follows its block's read need not select the block again.
  std::optional<BlockId> selected;
};

struct WriteOptions {
  int32_t firstWaitMs = 0;  // before the first probe after the commit
  int32_t pollMs = 20;      // between probes
  int32_t limitMs = 1000;   // the gauge must answer again within this
  int retries = 2;          // commits again after a read-back that differs
};

// A read whose selection the gauge lost (it lost power) is made again, this many times in all.
constexpr int kSelectionAttempts = 3;

BlockStatus selectBlock(BlockBus& bus, uint8_t subclass, uint8_t index);
// Fills the block's bytes from the gauge; clean afterwards. After the data the gauge is asked
// which block it had selected, so that another block's bytes never pass for this one's.
BlockStatus readBlock(BlockBus& bus, DFBlock& block);
// Selects the block unless it is selected since its read, writes its bytes, confirms the
// selection and commits them with their checksum.
BlockStatus commitBlock(BlockBus& bus, const DFBlock& block);
// Polls until the gauge answers again, within the limit.
BlockStatus waitProgrammed(BlockBus& bus, const WriteOptions& options = {});
// Reads the block back and compares it byte for byte.
BlockStatus verifyBlock(BlockBus& bus, const DFBlock& intended);
// Commit, wait, read back; a commit or a read-back whose selection was lost, or a read-back that
// differs, is committed again up to `retries` times.
// The block is clean when the gauge holds it.
BlockStatus writeBlock(BlockBus& bus, DFBlock& block, const WriteOptions& options = {});

}  // namespace kv::gauge
