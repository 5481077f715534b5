// The device words kvvalmo and kvvalmo run both take (--device, --devtype, --fw), as setters
// for the option tables of any options that hold a `device`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "station/host_session.h"

namespace kv::app {

// "sim" or "i2c:/dev/i2c-N"; false with what it takes in `error`.
bool readDevice(const std::string& v, DeviceChoice& device, std::string& error);
// A hexadecimal word; false with what it takes in `error`.
bool readHexWord(const std::string& v, uint16_t& word, std::string& error);

template <typename Options>
bool setDevice(Options& o, const std::string& v, std::string& error) {
  return readDevice(v, o.device, error);
}

template <typename Options, std::optional<uint16_t> SimChoice::*field>
bool setWord(Options& o, const std::string& v, std::string& error) {
  uint16_t w = 0;
  if (!readHexWord(v, w, error)) return false;
  o.device.sim.*field = w;
  return true;
}

}  // namespace kv::app
