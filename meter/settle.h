// When a meter's readings have settled: a number of consecutive readings that lie within a
// spread of each other. No instrument here, only the rule.
#pragma once

#include <optional>
#include <span>

namespace kv::meter {

// The mean of the last `inARow` readings when they lie within `spread` (highest less lowest);
// nothing when there are fewer or they do not.
std::optional<double> settledTail(std::span<const double> readings, int inARow, double spread);

struct Settling {
  std::optional<double> value;  // the mean of the first run that settled
  int readings = 0;             // how many it took; all of them when none settled
};
// The rule over a whole sequence, as the readings came.
Settling settle(std::span<const double> readings, int inARow, double spread);

}  // namespace kv::meter
