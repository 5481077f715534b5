// One typed value of data flash at (subclass ID, offset), read or written as a
// read-modify-write of the whole 32-byte block that holds it, each written block committed
// with its checksum.
#pragma once

#include <cstdint>
#include <string>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

constexpr int16_t kWrite = -1;

// Direction kWrite writes `value`; any other reads into it. 0 done; a host status when a
// transfer failed; 100 for a read with an empty type; 999 after "Bad Hex Entry!" or
// "unknown data type".
int32_t ReadWriteDFValue(ChemModule& m, int16_t subclass, int16_t offset, std::string& value,
                         const std::string& type, int16_t direction);

uint8_t RowChecksum(const uint8_t* row);
// The value of a hex text of at most two digits (the empty text is 0); -1 when it is none.
int16_t HexByteValue(const std::string& text);
std::string ByteToHex2(uint8_t byte);

}  // namespace kv::chem
