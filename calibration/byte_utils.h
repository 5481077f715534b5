// Splitting and joining the 16-bit words of the command bus (sent low byte first).
#pragma once

#include <cstdint>

namespace kv::cal {

// The word taken as unsigned (a negative word as word + 65536).
void WordToBytes(int32_t word, uint8_t& high, uint8_t& low);
// high * 256 + low as a signed 16-bit value.
void BytesToWord(uint8_t high, uint8_t low, int16_t& word);

}  // namespace kv::cal
