// What a meter's reading is, as libsigrok describes it (quantity, flags, unit), in the words
// messages use, and its value in the host's unit when it is the quantity asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/meter_source.h"

namespace kv::meter {

// One reading as libsigrok delivers it.
struct Sample {
  double value = 0;
  uint32_t mq = 0, mqflags = 0, unit = 0;
};

// "AC voltage", "resistance", "DC current", ...
std::string modeName(const Sample& s);
// The mode a quantity is read in: "DC voltage".
const char* wantedMode(host::Quantity q);
// The libsigrok quantity and flags that ask a meter for that mode.
struct ModeRequest {
  uint32_t mq = 0;
  uint64_t mqflags = 0;
};
ModeRequest modeRequest(host::Quantity q);

// The value in the host's unit (mV, mA, degC); nothing with what the meter reports instead in
// `reports` ("AC voltage", "DC voltage in dBV").
std::optional<double> inHostUnit(host::Quantity q, const Sample& s, std::string& reports);

}  // namespace kv::meter
