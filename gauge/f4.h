// The gauge's 4-byte floating-point format, in row order b0 b1 b2 b3: b0 the exponent biased
// by 128, bit 7 of b1 the sign, then 23 mantissa bits with an implied leading 1; the
// magnitude of the mantissa lies in [0.5, 1).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kv::gauge {

double F4ToDouble(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);

// Eight upper-case hex digits, b0 first. Zero is stored as 0.00001. Nothing for a value that
// is not finite or whose exponent does not fit a byte: the caller writes nothing then.
std::optional<std::string> DoubleToF4Hex(double value);
// The same as bytes.
std::optional<std::array<uint8_t, 4>> encodeF4(double value);

// The four bytes of a text from DoubleToF4Hex.
bool F4HexToBytes(const std::string& hex, uint8_t out[4]);

}  // namespace kv::gauge
