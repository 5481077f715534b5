/*
 * Converts the loosely typed values of calls by name into the type a member expects, and into text
 * for the user. Numeric targets first go through asNumber, which brings a value to a double, wide
 * enough for every int32_t; each target then applies its own range check. The result is 0 or a
 * dispatch_error code. The bool, integer and float overloads work on a local double and leave
 * `out` untouched on failure.
 */
#include "host/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/ui/control.h"

namespace kv::host {
namespace {

using namespace dispatch_error;

constexpr double kTrueAsNumber = -1;  // the platform's true, all bits set

// A text as a number: blanks around it allowed, the whole text must be the number.
bool parseNumber(const std::string& s, double& out) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  // An empty or blank text is no number, whereas an empty Value counts as 0 in asNumber.
  if (b == std::string::npos) return false;
  std::string t = s.substr(b, e - b + 1);
  // std::from_chars accepts a minus sign but no plus.
  if (t.front() == '+') t.erase(0, 1);
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // Stopping early is a failure: "12 V" parses as 12 but leaves " V" over.
  return ec == std::errc() && ptr == t.data() + t.size();
}

int32_t asNumber(const Value& v, double& out) {
  // The comma expression stores the number and then returns status 0.
  if (auto* b = std::get_if<bool>(&v)) return out = *b ? kTrueAsNumber : 0, 0;
  if (auto* i = std::get_if<int16_t>(&v)) return out = *i, 0;
  if (auto* i = std::get_if<int32_t>(&v)) return out = *i, 0;
  if (auto* f = std::get_if<float>(&v)) return out = *f, 0;
  if (auto* d = std::get_if<double>(&v)) return out = *d, 0;
  if (std::holds_alternative<std::monostate>(v)) return out = 0, 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (*s == "True") return out = kTrueAsNumber, 0;
    if (*s == "False") return out = 0, 0;
    return parseNumber(*s, out) ? 0 : kTypeMismatch;
  }
  return kTypeMismatch;
}

// Whole numbers round half to even, as the platform's integer conversion does.
template <class Int>
int32_t toInteger(const Value& v, Int& out) {
  double d = 0;
  if (int32_t st = asNumber(v, d)) return st;
  if (!std::isfinite(d)) return kOverflow;
  double r = std::nearbyint(d);
  // Checked after rounding and before the cast, which would be undefined out of range. For
  // int16_t, 32767.4 rounds to 32767 and fits, while 32767.5 rounds to 32768 and overflows; 2.5
  // becomes 2.
  if (r < std::numeric_limits<Int>::min() || r > std::numeric_limits<Int>::max()) return kOverflow;
  out = static_cast<Int>(r);
  return 0;
}

}  // namespace

int32_t convert(const Value& v, bool& out) {
  double d = 0;
  if (int32_t st = asNumber(v, d)) return st;
  out = d != 0;
  return 0;
}

int32_t convert(const Value& v, int16_t& out) { return toInteger(v, out); }
int32_t convert(const Value& v, int32_t& out) { return toInteger(v, out); }

int32_t convert(const Value& v, double& out) { return asNumber(v, out); }

int32_t convert(const Value& v, float& out) {
  double d = 0;
  if (int32_t st = asNumber(v, d)) return st;
  // Only finite numbers can overflow; an infinity stays an infinity in a float.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return kOverflow;
  out = static_cast<float>(d);
  return 0;
}

int32_t convert(const Value& v, std::string& out) {
  // toText would give the control's path, but a control is not accepted where a string is
  // expected.
  if (std::holds_alternative<ui::Control*>(v)) return kTypeMismatch;
  out = toText(v);
  return 0;
}

int32_t convert(const Value& v, ui::Control*& out) {
  auto* c = std::get_if<ui::Control*>(&v);
  // A null control pointer is refused like a value of another type, so a successful conversion
  // never yields null.
  if (!c || !*c) return kObjectRequired;
  out = *c;
  return 0;
}

std::string toText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int16_t i) const { return std::to_string(i); }
    std::string operator()(int32_t i) const { return std::to_string(i); }
    // Seven digits hide the float's binary tail: 0.9f widened to double is 0.899999976..., printed
    // as 0.9.
    std::string operator()(float f) const { return shortest(f, 7); }
    std::string operator()(double d) const { return shortest(d, 15); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(ui::Control* c) const { return c ? c->path() : "Nothing"; }
    static std::string shortest(double d, int digits) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.*g", digits, d);
      return buf;
    }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace kv::host
