/*
 * Converts between doubles and the four-byte float, by way of a hex text when encoding: encodeF4
 * takes the eight digits from DoubleToF4Hex and turns them into bytes with F4HexToBytes.
 */
#include "gauge/f4.h"

#include "gauge/df_types.h"

#include <cmath>
#include <cstdio>

namespace kv::gauge {

double F4ToDouble(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  // 81 00 00 00 gives 0x800000 / 2^24 = 0.5, and ldexp by 0x81 - 128 = 1 makes it 1.0.
  double m = ((b1 | 0x80) * 65536.0 + b2 * 256.0 + b3) / 16777216.0;
  double v = std::ldexp(m, b0 - 128);
  return (b1 & 0x80) ? -v : v;
}

std::optional<std::string> DoubleToF4Hex(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  // Zero has no finite log2 and no mantissa in [0.5, 1).
  if (x == 0) x = 0.00001;
  const bool negative = x < 0;
  if (negative) x = -x;
  int e = static_cast<int>(std::floor(std::log2(x))) + 1;
  // log2 may land one off near a power of two: settle the mantissa into [0.5, 1).
  while (std::ldexp(x, -e) >= 1.0) ++e;
  while (std::ldexp(x, -e) < 0.5) --e;
  double m = std::nearbyint(std::ldexp(x, 24 - e));  // ties to even
  // 0.99999999 rounds up to 2^24, one bit too many, so the mantissa is halved and the exponent
  // raised: the result is 1.0.
  if (m >= 16777216.0) {
    m = 8388608.0;
    ++e;
  }
  if (e + 128 < 0 || e + 128 > 255) return std::nullopt;
  auto M = static_cast<uint32_t>(m);
  uint8_t b0 = static_cast<uint8_t>(e + 128);
  uint8_t b1 = static_cast<uint8_t>(M / 65536);
  uint8_t b2 = static_cast<uint8_t>((M - 65536 * b1) / 256);
  uint8_t b3 = static_cast<uint8_t>(M - 65536 * b1 - 256 * b2);
  if (!negative) b1 &= 0x7F;  // the implied leading 1; for a negative value it is the sign
  return ByteToHex2(b0) + ByteToHex2(b1) + ByteToHex2(b2) + ByteToHex2(b3);
}

std::optional<std::array<uint8_t, 4>> encodeF4(double value) {
  auto hex = DoubleToF4Hex(value);
  std::array<uint8_t, 4> b{};
  if (!hex || !F4HexToBytes(*hex, b.data())) return std::nullopt;
  return b;
}

bool F4HexToBytes(const std::string& hex, uint8_t out[4]) {
  if (hex.size() != 8) return false;
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace kv::gauge
