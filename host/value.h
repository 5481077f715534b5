// Typed values with which a host reads and writes a control's properties and calls its
// methods by name. Conversions follow the platform's rules for dynamically typed calls: a
// number in a text is a number, true is -1, an out-of-range number is an overflow; every
// failure is a status, never an exception.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kv::ui {
class Control;
}

namespace kv::host {

using Value =
    std::variant<std::monostate, bool, int16_t, int32_t, float, double, std::string, ui::Control*>;

namespace dispatch_error {
constexpr int32_t kOverflow = 6;
constexpr int32_t kTypeMismatch = 13;
constexpr int32_t kReadOnly = 383;
constexpr int32_t kWriteOnly = 394;
constexpr int32_t kObjectRequired = 424;
constexpr int32_t kUnexpected = 440;  // a failure inside the member that it did not handle
constexpr int32_t kNoSuchMember = 438;
constexpr int32_t kWrongArguments = 450;
}  // namespace dispatch_error

int32_t convert(const Value& v, bool& out);
int32_t convert(const Value& v, int16_t& out);
int32_t convert(const Value& v, int32_t& out);
int32_t convert(const Value& v, float& out);
int32_t convert(const Value& v, double& out);
int32_t convert(const Value& v, std::string& out);
int32_t convert(const Value& v, ui::Control*& out);
inline int32_t convert(const Value& v, Value& out) {
  out = v;
  return 0;
}

// The text a user sees for a value ("True", "170", "0.9", the control's name).
std::string toText(const Value& v);

}  // namespace kv::host
