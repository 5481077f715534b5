#include "desktop/gauge_buttons.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kv::app::qt {
namespace {

constexpr int kAnyIndex = -2;

struct GaugeButton {
  std::string_view name;
  int index = kAnyIndex;  // an element of a control array, -1 for none, or any of them
};

constexpr std::array kGaugeButtons{
    // The calibration steps.
    GaugeButton{.name = "btnCalCCCounter"},
    GaugeButton{.name = "btnBoardOffset"},
    GaugeButton{.name = "btnCalibrate"},
    GaugeButton{.name = "btnPackCurrent"},
    // The chemistry update, the custom write and read-back, the image reads and writes.
    GaugeButton{.name = "cmdChemistry", .index = 2},
    GaugeButton{.name = "btnWriteChemistry"},
    GaugeButton{.name = "btnRead_Chem"},
    GaugeButton{.name = "cmdReadWriteDFI"},
    GaugeButton{.name = "cmdReadWriteROM"},
};

void collect(const ui::Control& c, std::set<const ui::Control*>& out) {
  if (needsGauge(c)) out.insert(&c);
  for (const auto& child : c.children()) collect(*child, out);
}

}  // namespace

bool needsGauge(const ui::Control& c) {
  if (c.kind() != ui::Kind::CommandButton) return false;
  return std::any_of(kGaugeButtons.begin(), kGaugeButtons.end(), [&](const GaugeButton& b) {
    return b.name == c.name() && (b.index == kAnyIndex || b.index == c.index());
  });
}

std::set<const ui::Control*> gaugeButtons(const ui::Control& root) {
  std::set<const ui::Control*> out;
  collect(root, out);
  return out;
}

}  // namespace kv::app::qt
