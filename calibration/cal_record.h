// The calibration constants a record keeps: each field the style has, read from the gauge's two
// calibration rows, so that a step's record says what it held before and after.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "calibration/cal_module.h"

namespace kv::cal {

using Constants = std::vector<std::pair<std::string, std::string>>;  // name, value as text

// The style's constants as the gauge holds them now; empty when the rows cannot be read or
// nobody keeps records (then the gauge is not asked at all).
Constants readConstants(CalModule& m);
// Every constant of `after` with its value in `before` (empty when that was not read).
void noteConstants(CalModule& m, const Constants& before, const Constants& after);

}  // namespace kv::cal
