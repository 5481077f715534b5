/*
 * Splits and joins words by way of uint16_t, so that -1000 becomes 0xFC and 0x18, and those bytes
 * become -1000 again.
 */
#include "calibration/byte_utils.h"

namespace kv::cal {

void WordToBytes(int32_t word, uint8_t& high, uint8_t& low) {
  auto u = static_cast<uint16_t>(word < 0 ? word + 65536 : word);
  high = static_cast<uint8_t>(u >> 8);
  low = static_cast<uint8_t>(u & 0xFF);
}

void BytesToWord(uint8_t high, uint8_t low, int16_t& word) {
  word = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
}

}  // namespace kv::cal
