// The calibration constants a style keeps in its two calibration rows, by the names the
// calibration records give them, and where a style has each.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "gauge/cal_style.h"
#include "gauge/df_block.h"
#include "gauge/df_types.h"

namespace kv::gauge {

struct CalConstant {
  const char* name;  // "voltage scale"
  int CalStyle::*pos;
  DFType type;
};

// Every constant, in the order the records list them.
std::span<const CalConstant> calConstants();

// The constant's value as text in the rows of that style; nothing when the style has no such
// constant or the row cannot give it.
std::optional<std::string> constantIn(const CalConstant& c, const CalStyle& style,
                                      const DFBlock& row1, const DFBlock& row2);

}  // namespace kv::gauge
