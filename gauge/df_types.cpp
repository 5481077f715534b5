/*
 * Converts between the text of a data-flash value and its stored bytes, with sizes and codes taken
 * from one table. Decimal text is read by parseNumber: leadingNumber keeps just the value, while
 * holdsText also demands that nothing but blanks follows. encodeText sends integers through
 * integerFor and integerToBytes, F4 through encodeF4, and reads hex pair by pair; formatBytes is
 * the way back. Encoding clamps integers and takes a text without a number as 0, so a caller that
 * must refuse such entries asks holdsText first.
 */
#include "gauge/df_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gauge/f4.h"

namespace kv::gauge {
namespace {

struct TypeInfo {
  DFType type;
  const char* code;
  int size;
};

constexpr TypeInfo kTypes[] = {
    {DFType::U1, "U1", 1}, {DFType::U2, "U2", 2}, {DFType::U4, "U4", 4}, {DFType::I1, "I1", 1},
    {DFType::I2, "I2", 2}, {DFType::I4, "I4", 4}, {DFType::H1, "H1", 1}, {DFType::H2, "H2", 2},
    {DFType::H4, "H4", 4}, {DFType::F4, "F4", 4},
};

const TypeInfo& info(DFType t) {
  for (const TypeInfo& i : kTypes)
    if (i.type == t) return i;
  return kTypes[0];
}

bool isSigned(DFType t) { return t == DFType::I1 || t == DFType::I2 || t == DFType::I4; }

// The number from_chars matched but could not hold: huge when its exponent is positive.
double outOfRange(std::string_view matched, bool negative) {
  // from_chars gives no value here, so the exponent's sign decides: 1e400 becomes the largest
  // double, 1e-400 becomes 0.
  size_t e = matched.find_first_of("eE");
  if (e == std::string_view::npos || (e + 1 < matched.size() && matched[e + 1] != '-'))
    return negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  return 0.0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Parsed {
  std::optional<double> value;
  bool whole = false;  // nothing but blanks after the number
};

// Only digits, a point and an exponent make a number here: from_chars alone would also read
// "inf" and "nan".
Parsed parseNumber(std::string_view text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return {};
  std::string_view rest = text.substr(i);
  // from_chars takes a minus but no plus.
  if (rest[0] == '+') rest.remove_prefix(1);
  const bool negative = !rest.empty() && rest[0] == '-';
  std::string_view digits = negative ? rest.substr(1) : rest;
  if (digits.empty() ||
      !(isDigit(digits[0]) || (digits[0] == '.' && digits.size() > 1 && isDigit(digits[1]))))
    return {};
  double v = 0;
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  const std::string_view matched(rest.data(), static_cast<size_t>(r.ptr - rest.data()));
  Parsed p;
  // "-7abc" gives -7 with whole false; "12 " gives 12 with whole true.
  p.whole = rest.substr(matched.size()).find_first_not_of(" \t") == std::string_view::npos;
  if (r.ec == std::errc::result_out_of_range) {
    p.value = outOfRange(matched, negative);
  } else if (r.ec == std::errc() && std::isfinite(v)) {
    p.value = v;
  }
  return p;
}

}  // namespace

std::optional<DFType> parseDFType(std::string_view code) {
  for (const TypeInfo& i : kTypes)
    if (code == i.code) return i.type;
  return std::nullopt;
}

const char* codeOf(DFType type) { return info(type).code; }
int sizeOf(DFType type) { return info(type).size; }
bool isIntegerType(DFType t) { return t != DFType::F4 && !isHexType(t); }
bool isHexType(DFType t) { return t == DFType::H1 || t == DFType::H2 || t == DFType::H4; }

std::optional<double> leadingNumber(std::string_view text) { return parseNumber(text).value; }

int64_t minOf(DFType type) {
  if (!isSigned(type)) return 0;
  return -(int64_t{1} << (8 * sizeOf(type) - 1));
}

int64_t maxOf(DFType type) {
  const int bits = 8 * sizeOf(type);
  // The 64-bit one keeps the shift valid for four bytes: U4 gives (1 << 32) - 1, which is
  // 4294967295.
  return isSigned(type) ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
}

int64_t integerFor(DFType type, std::string_view text) {
  const double v = std::nearbyint(leadingNumber(text).value_or(0));  // ties to even
  // Clamped while still a double, since casting a value such as 1e300 to int64_t is undefined. The
  // bounds need at most 32 bits and are exact as doubles.
  return static_cast<int64_t>(
      std::clamp(v, static_cast<double>(minOf(type)), static_cast<double>(maxOf(type))));
}

bool holdsText(DFType type, std::string_view text) {
  // The length is checked apart because encodeText ignores digits past the size of H2 and H4:
  // "03150" would encode as 03 15.
  if (isHexType(type))
    return text.size() <= static_cast<size_t>(2 * sizeOf(type)) && encodeText(type, text);
  // The whole text must be the number: "12abc" is a typing error, not twelve.
  Parsed p = parseNumber(text);
  if (!p.value || !p.whole) return false;
  if (type == DFType::F4) return encodeF4(*p.value).has_value();
  // Rounded before the comparison, so I2 takes 32767.4 as 32767 but refuses 32767.5, which rounds
  // to 32768.
  const double n = std::nearbyint(*p.value);
  return n >= static_cast<double>(minOf(type)) && n <= static_cast<double>(maxOf(type));
}

std::vector<uint8_t> integerToBytes(DFType type, int64_t value) {
  const int size = sizeOf(type);
  value = std::clamp(value, minOf(type), maxOf(type));
  // The unsigned cast gives two's complement, and the bytes are filled from the last one back: -2
  // as I2 puts FE at index 1 and FF at index 0.
  auto u = static_cast<uint64_t>(value);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (int i = size - 1; i >= 0; --i, u >>= 8) bytes[static_cast<size_t>(i)] = u & 0xFF;
  return bytes;
}

int64_t bytesToInteger(DFType type, std::span<const uint8_t> bytes) {
  uint64_t u = 0;
  for (uint8_t b : bytes) u = u << 8 | b;
  const int bits = 8 * static_cast<int>(bytes.size());
  // Fills the bits above the value with ones when its top bit is set: FE as I1 becomes a 64-bit
  // -2. The width tests keep both shifts in range, and an empty span gives 0.
  if (isSigned(type) && bits > 0 && bits < 64 && (u >> (bits - 1)) & 1) u |= ~uint64_t{0} << bits;
  return static_cast<int64_t>(u);
}

int16_t HexByteValue(std::string_view text) {
  // The empty text falls through to 0, which encodeText relies on to fill missing hex bytes.
  if (text.size() > 2) return -1;
  int v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return static_cast<int16_t>(v);
}

std::string ByteToHex2(uint8_t byte) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", byte);
  return buf;
}

std::optional<std::vector<uint8_t>> encodeText(DFType type, std::string_view text) {
  if (type == DFType::F4) {
    // A text without a number counts as 0, which encodeF4 stores as 0.00001.
    auto f = encodeF4(leadingNumber(text).value_or(0));
    if (!f) return std::nullopt;
    return std::vector<uint8_t>(f->begin(), f->end());
  }
  if (!isHexType(type)) return integerToBytes(type, integerFor(type, text));
  const size_t size = static_cast<size_t>(sizeOf(type));
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // H1 takes the whole text: three digits are a bad entry, not a cut one.
    std::string_view pair = size == 1 ? text : (2 * i < text.size() ? text.substr(2 * i, 2) : "");
    int16_t b = HexByteValue(pair);
    if (b < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(b);
  }
  return bytes;
}

std::string formatBytes(DFType type, std::span<const uint8_t> bytes) {
  if (type == DFType::F4) {
    if (bytes.size() < 4) return {};
    char buf[32];
    // The shortest text for the stored value, not for the entry: 0.9 goes in as 80 66 66 66 and
    // comes back near 0.89999998. to_chars writes no NUL, so the text ends at r.ptr.
    auto r =
        std::to_chars(buf, buf + sizeof buf, F4ToDouble(bytes[0], bytes[1], bytes[2], bytes[3]));
    return std::string(buf, r.ptr);
  }
  if (isHexType(type)) {
    std::string s;
    for (uint8_t b : bytes) s += ByteToHex2(b);
    return s;
  }
  return std::to_string(bytesToInteger(type, bytes));
}

}  // namespace kv::gauge
