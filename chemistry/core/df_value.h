// One typed value of data flash at (subclass ID, offset): the block(s) it lies in are read,
// the value set, and the block(s) it changed written, each proven by reading it back.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "chemistry/core/block_bus.h"
#include "chemistry/core/chem_module.h"
#include "gauge/df_block.h"

namespace kv::chem {

constexpr int16_t kWrite = -1;
// A read asked for no type: nothing to say what the bytes hold.
constexpr int32_t kNoType = 100;

// Direction kWrite writes `value`; any other reads into it. 0 done; a host status when a
// transfer failed (after its message); kNoType for a read with an empty type; kShownFailure
// after "Bad Hex Entry!", "unknown data type" or a block the gauge did not store.
int32_t ReadWriteDFValue(ChemModule& m, int16_t subclass, int16_t offset, std::string& value,
                         const std::string& type, int16_t direction, Pace pace = Pace::kSettled);

// No stale host error may pass for an access's own: 0, or the one that never clears.
int32_t takePendingHostError(ChemModule& m);
// Sets a value in the consecutive blocks it lies in; kShownFailure after "Bad Hex Entry!" or
// "unknown data type".
int32_t setValueTold(ChemModule& m, std::span<gauge::DFBlock> blocks, int offset,
                     gauge::DFType type, const std::string& value);

// One block read, or written and proven, with the user told what failed (the texts of a value's
// first block). 0, a host status, or kShownFailure.
int32_t readBlockTold(ChemModule& m, gauge::BlockBus& bus, gauge::DFBlock& block);
int32_t writeBlockTold(ChemModule& m, gauge::BlockBus& bus, gauge::DFBlock& block,
                       const gauge::WriteOptions& options);

}  // namespace kv::chem
