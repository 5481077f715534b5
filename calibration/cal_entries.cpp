/*
 * Scans the trimmed text by hand for its shape and only then converts it, so an entry is taken
 * whole or refused with nullopt, never as zero.
 */
#include "calibration/cal_entries.h"

#include <cctype>
#include <charconv>

namespace kv::cal {
namespace {

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view t) {
  const auto first = t.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<double> decimalNumber(std::string_view text) {
  std::string_view t = trimmed(text);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  for (; i < t.size() && digit(t[i]); ++i) ++digits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && digit(t[i]); ++i) ++digits;
  // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "-" do
  // not; "25,5" is refused because the scan stops at the comma.
  if (digits == 0 || i != t.size()) return std::nullopt;
  // from_chars takes no '+'; the shape is checked above, so it reads every character.
  if (t.front() == '+') t.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace kv::cal
