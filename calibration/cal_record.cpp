/*
 * Takes snapshots of the calibration constants as text and reports them to the operation record as
 * before and after values. A table of fields drives the reading, so a constant is added by one
 * entry there.
 */
#include "calibration/cal_record.h"

#include "calibration/df_access.h"
#include "host/operation_recorder.h"

namespace kv::cal {
namespace {

using gauge::DFType;

struct Field {
  const char* name;
  int gauge::CalStyle::*pos;
  DFType type;
};

constexpr Field kFields[] = {
    {"voltage scale", &gauge::CalStyle::voltScalePos, DFType::U2},
    {"temperature offset", &gauge::CalStyle::tempOffsetPos, DFType::I1},
    {"CC gain", &gauge::CalStyle::ccGainPos, DFType::F4},
    {"CC delta", &gauge::CalStyle::ccDeltaPos, DFType::F4},
    {"CC offset", &gauge::CalStyle::ccOffsetPos, DFType::I2},
    {"board offset", &gauge::CalStyle::boardOffsetPos, DFType::U1},
};

}  // namespace

Constants readConstants(CalModule& m) {
  // Checked before the reads, so that without a recorder no bus transfers are spent.
  if (!m.gHost || !m.gHost->recording()) return {};
  gauge::DFBlock row1{gauge::kCalRow1Subclass, 0}, row2{gauge::kCalRow2Subclass, 0};
  if (ReadDFRow(m, row1) != 0 || ReadDFRow(m, row2) != 0) return {};
  const gauge::CalStyle& s = m.style();
  Constants out;
  for (const Field& f : kFields) {
    const int pos = s.*f.pos;
    if (pos < 0) continue;
    // The gain is the one field that a style may keep in the second row.
    const gauge::DFBlock& row =
        f.pos == &gauge::CalStyle::ccGainPos && s.ccGainInRow2 ? row2 : row1;
    if (auto text = row.get(pos, f.type)) out.emplace_back(f.name, *text);
  }
  return out;
}

void noteConstants(CalModule& m, const Constants& before, const Constants& after) {
  for (const auto& [name, value] : after) {
    // Stays empty when the earlier snapshot lacks the name.
    std::string was;
    for (const auto& [n, v] : before)
      if (n == name) was = v;
    host::noteValue(m.gHost, name, was, value);
  }
}

}  // namespace kv::cal
