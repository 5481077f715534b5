#include "gauge/cal_constants.h"

namespace kv::gauge {
namespace {

constexpr CalConstant kConstants[] = {
    {"voltage scale", &CalStyle::voltScalePos, DFType::U2},
    {"temperature offset", &CalStyle::tempOffsetPos, DFType::I1},
    {"CC gain", &CalStyle::ccGainPos, DFType::F4},
    {"CC delta", &CalStyle::ccDeltaPos, DFType::F4},
    {"CC offset", &CalStyle::ccOffsetPos, DFType::I2},
    {"board offset", &CalStyle::boardOffsetPos, DFType::U1},
};

}  // namespace

std::span<const CalConstant> calConstants() { return kConstants; }

std::optional<std::string> constantIn(const CalConstant& c, const CalStyle& style,
                                      const DFBlock& row1, const DFBlock& row2) {
  const int pos = style.*c.pos;
  if (pos < 0) return std::nullopt;
  const DFBlock& row = c.pos == &CalStyle::ccGainPos && style.ccGainInRow2 ? row2 : row1;
  return row.get(pos, c.type);
}

}  // namespace kv::gauge
