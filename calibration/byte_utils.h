// Splitting and joining the 16- and 32-bit values of data-flash rows (most significant byte
// first) and command words.
#pragma once

#include <cstdint>

namespace kv::cal {

// The word taken as unsigned (a negative word as word + 65536).
void WordToBytes(int32_t word, uint8_t& high, uint8_t& low);
// high * 256 + low as a signed 16-bit value.
void BytesToWord(uint8_t high, uint8_t low, int16_t& word);
// high * 65536 + low, the low word unsigned and the high word signed.
void WordsToLong(int16_t high, int16_t low, int32_t& value);
// The four bytes at index..index+3, most significant first.
int32_t BytesToLong(const uint8_t* buffer, int index);
// The inverse of WordsToLong: both halves as signed words with the same bits.
void SplitLong(int32_t value, int16_t& high, int16_t& low);

}  // namespace kv::cal
