/*
 * Slides a window of inARow readings along the sequence and returns the mean of the first one
 * whose highest and lowest lie within the spread.
 */
#include "meter/settle.h"

#include <algorithm>
#include <numeric>

namespace kv::meter {

std::optional<double> settledTail(std::span<const double> readings, int inARow, double spread) {
  if (inARow < 1 || readings.size() < static_cast<std::size_t>(inARow)) return std::nullopt;
  const auto tail = readings.last(static_cast<std::size_t>(inARow));
  const auto [low, high] = std::minmax_element(tail.begin(), tail.end());
  // Two infinite readings differ by NaN, which fails this comparison; the negated form refuses
  // them, where "> spread" would let them through.
  if (!(*high - *low <= spread)) return std::nullopt;
  return std::accumulate(tail.begin(), tail.end(), 0.0) / static_cast<double>(tail.size());
}

Settling settle(std::span<const double> readings, int inARow, double spread) {
  for (std::size_t n = 1; n <= readings.size(); ++n)
    if (const auto v = settledTail(readings.first(n), inARow, spread))
      return {.value = v, .readings = static_cast<int>(n)};
  return {.value = std::nullopt, .readings = static_cast<int>(readings.size())};
}

}  // namespace kv::meter
