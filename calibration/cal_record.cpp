/*
 * Turns the gauge's two calibration rows into named text values and passes each to the host's
 * recorder beside its earlier value. If the rows cannot be read after a step, the values come from
 * SentRows and GaugeMeasures in CalModule, so those must describe the step under way.
 */
#include "calibration/cal_record.h"

#include <algorithm>

#include "calibration/df_access.h"
#include "gauge/cal_constants.h"
#include "host/operation_recorder.h"

namespace kv::cal {
namespace {

Constants constantsIn(const gauge::CalStyle& s, const gauge::DFBlock& row1,
                      const gauge::DFBlock& row2) {
  Constants out;
  for (const gauge::CalConstant& c : gauge::calConstants())
    if (auto text = gauge::constantIn(c, s, row1, row2)) out.emplace_back(c.name, *text);
  return out;
}

std::optional<std::string> valueIn(const std::optional<Constants>& c, const std::string& name) {
  if (!c) return std::nullopt;
  for (const auto& [n, v] : *c)
    if (n == name) return v;
  return std::nullopt;
}

// What the step asked the gauge to store, each constant that differs from what it held.
void noteUnproven(CalModule& m, const std::optional<Constants>& before) {
  Constants asked;
  // Without a `before`, no sent value has a match, so each one is listed.
  if (m.SentRows) {
    for (auto& [name, value] : constantsIn(m.style(), m.SentRows->first, m.SentRows->second))
      if (valueIn(before, name) != value)
        asked.emplace_back(name, value + " (" + kNotReadBack + ")");
  }
  for (const std::string& name : m.GaugeMeasures) {
    const bool listed =
        std::any_of(asked.begin(), asked.end(), [&](const auto& a) { return a.first == name; });
    // A negative position means that the style lacks the constant, and the name is then dropped.
    const bool styleHasIt =
        std::any_of(gauge::calConstants().begin(), gauge::calConstants().end(),
                    [&](auto& f) { return name == f.name && m.style().*f.pos >= 0; });
    if (!listed && styleHasIt) asked.emplace_back(name, kNotReadBack);
  }
  for (const auto& [name, value] : asked)
    host::noteValue(m.gHost, name, valueIn(before, name).value_or(""), value);
}

}  // namespace

std::optional<Constants> readConstants(CalModule& m) {
  // An empty list is not a failed read: noteConstants then notes nothing and does not fall back to
  // the sent values.
  if (!m.gHost || !m.gHost->recording()) return Constants{};
  // Local rows keep the read from overwriting the patches in m.CalRow1 and m.CalRow2.
  gauge::DFBlock row1{gauge::kCalRow1Subclass, 0}, row2{gauge::kCalRow2Subclass, 0};
  if (ReadDFRow(m, row1) != 0 || ReadDFRow(m, row2) != 0) return std::nullopt;
  return constantsIn(m.style(), row1, row2);
}

void noteConstants(CalModule& m, const std::optional<Constants>& before,
                   const std::optional<Constants>& after) {
  if (!after) return noteUnproven(m, before);
  for (const auto& [name, value] : *after)
    host::noteValue(m.gHost, name, valueIn(before, name).value_or(""), value);
}

}  // namespace kv::cal
