// A run-time error of the platform: a bad property value, an index out of range, a missing
// control. It carries the platform's error number; event handlers catch it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kv::ui {

namespace err {
constexpr int32_t kSubscriptOutOfRange = 9;
constexpr int32_t kInvalidPropertyValue = 380;
constexpr int32_t kNoSuchArrayElement = 340;
constexpr int32_t kNoSuchControl = 730;
constexpr int32_t kInvalidRowValue = 30009;
constexpr int32_t kInvalidColValue = 30010;
constexpr int32_t kDialogCancelled = 32755;
}  // namespace err

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int32_t number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  int32_t number() const { return number_; }

 private:
  int32_t number_;
};

}  // namespace kv::ui
