// The numbers a user types into the calibration entries, and the readings the screen shows
// beside them.
#pragma once

#include <optional>
#include <string_view>

namespace kv::cal {

// The number when the whole text, blanks around it aside, is a decimal number: a sign, digits,
// and a point with more digits. "25.5", "-2000" and ".5" are numbers; "25,5", "3810abc", "1e3",
// "abcd", "-" and "" are not.
std::optional<double> decimalNumber(std::string_view text);

}  // namespace kv::cal
