/*
 * Converts between doubles and the gauge's 4-byte floats, so that 1.0, which is 0.5 times 2^1,
 * becomes 81 00 00 00.
 */
#include "sim/gauge_float.h"

#include <cmath>

namespace kv::sim {

double decodeGaugeFloat(const uint8_t* b) {
  // The sign shares its bit with the implied leading 1, so that bit is forced on here and read as
  // the sign below.
  double mantissa = ((b[1] | 0x80) << 16 | b[2] << 8 | b[3]) / 16777216.0;
  double v = std::ldexp(mantissa, b[0] - 128);
  return (b[1] & 0x80) ? -v : v;
}

std::optional<std::array<uint8_t, 4>> encodeGaugeFloat(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) value = 0.00001;
  bool negative = value < 0;
  int e = 0;
  double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1)
  auto mant = static_cast<uint32_t>(std::nearbyint(m * 16777216.0));
  // Rounding can carry the mantissa up to 2^24, one bit too wide; halving it and raising the
  // exponent keeps the value.
  if (mant >= 16777216u) {
    mant = 8388608u;
    ++e;
  }
  if (e + 128 < 0 || e + 128 > 255) return std::nullopt;
  std::array<uint8_t, 4> out{static_cast<uint8_t>(e + 128),
                             static_cast<uint8_t>((mant >> 16) & 0x7F),
                             static_cast<uint8_t>(mant >> 8), static_cast<uint8_t>(mant)};
  if (negative) out[1] |= 0x80;
  return out;
}

}  // namespace kv::sim
