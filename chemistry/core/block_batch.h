// Many data-flash values written block by block: each block they fall in is read once, every
// value set in it, and each block that changed committed once, waited for and read back. The
// gauge ends as the same values written one by one would leave it, in a fraction of the time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

// One value as the value-by-value path writes it.
struct ValueWrite {
  int32_t subclass = 0;
  int32_t offset = 0;
  std::string text;
  std::string type;  // a data-flash type code: I2, H2, ...
};

struct BatchHooks {
  // Before each block is read and before each is written: `done` of `total` steps.
  std::function<void(int done, int total)> step;
  // Asked before each block is written; true ends the batch (the caller has said why).
  std::function<bool()> stop;
};

// In order, so that where two values overlap the later one wins. Nothing is committed unless
// every block was read and every value set. 0, a host status, or 999 after its message (the
// texts of the value-by-value path).
int32_t WriteValuesByBlock(ChemModule& m, std::span<const ValueWrite> values,
                           const BatchHooks& hooks = {});

}  // namespace kv::chem
