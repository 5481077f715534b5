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

void WordsToLong(int16_t high, int16_t low, int32_t& value) {
  value = static_cast<int32_t>(static_cast<uint32_t>(high) << 16 | static_cast<uint16_t>(low));
}

int32_t BytesToLong(const uint8_t* buffer, int index) {
  int16_t high = 0, low = 0;
  BytesToWord(buffer[index], buffer[index + 1], high);
  BytesToWord(buffer[index + 2], buffer[index + 3], low);
  int32_t value = 0;
  WordsToLong(high, low, value);
  return value;
}

void SplitLong(int32_t value, int16_t& high, int16_t& low) {
  auto u = static_cast<uint32_t>(value);
  high = static_cast<int16_t>(static_cast<uint16_t>(u >> 16));
  low = static_cast<int16_t>(static_cast<uint16_t>(u & 0xFFFF));
}

}  // namespace kv::cal
