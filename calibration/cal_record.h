// The calibration constants a record keeps: each field the style has, read from the gauge's two
// calibration rows, so that a step's record says what it held before and after.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/cal_module.h"

namespace kv::cal {

using Constants = std::vector<std::pair<std::string, std::string>>;  // name, value as text

// The text a constant's value carries in the record when the gauge was asked to store it but
// its rows could not be read afterwards.
constexpr const char* kNotReadBack = "not read back";

// The style's constants as the gauge holds them now; nothing when the rows cannot be read, and
// none (the gauge is not asked at all) when nobody keeps records.
std::optional<Constants> readConstants(CalModule& m);
// Every constant of `after` with its value in `before` (empty when that was not read). When
// `after` could not be read, the constants the step sent or had the gauge measure instead,
// each marked kNotReadBack.
void noteConstants(CalModule& m, const std::optional<Constants>& before,
                   const std::optional<Constants>& after);

}  // namespace kv::cal
