/*
 * Parses the command line's device words; a refused word leaves the output as it was and puts what
 * is accepted in the error.
 */
#include "app/device_options.h"

#include <charconv>

namespace kv::app {

bool readDevice(const std::string& v, DeviceChoice& device, std::string& error) {
  if (v == "sim") {
    device.kind = DeviceChoice::Kind::Sim;
  } else if (v.rfind("i2c:", 0) == 0 && v.size() > 4) {
    device.kind = DeviceChoice::Kind::I2c;
    device.i2cPath = v.substr(4);
  } else {
    error = "sim or i2c:/dev/i2c-N, not " + v;
    return false;
  }
  return true;
}

bool readHexWord(const std::string& v, uint16_t& word, std::string& error) {
  unsigned w = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), w, 16);
  // from_chars stops at the first character that is no digit, so 0x0550 is refused after its 0;
  // 10000 fails the range check.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || w > 0xFFFF) {
    error = "a hexadecimal word, not " + v;
    return false;
  }
  word = static_cast<uint16_t>(w);
  return true;
}

}  // namespace kv::app
