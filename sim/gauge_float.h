// The gauge's 4-byte floating-point format: b0 the exponent biased by 128, then a sign bit and
// a 23-bit mantissa with an implied leading 1 (magnitude in [0.5, 1) times 2^(b0 - 128)).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kv::sim {

double decodeGaugeFloat(const uint8_t* b);
// Nothing for a value that is not finite or whose exponent does not fit a byte. Zero has no
// encoding of its own and is stored as 0.00001.
std::optional<std::array<uint8_t, 4>> encodeGaugeFloat(double value);

}  // namespace kv::sim
