// The plug-ins' buttons that start work on the gauge. While one plug-in's operation holds the
// gauge, the window greys these in the other plug-ins instead of letting them answer with a
// refusal.
#pragma once

#include <set>

#include "platform/ui/control.h"

namespace kv::app::qt {

// Whether a click on this control starts an operation that needs the gauge.
bool needsGauge(const ui::Control& c);
// Every such control in the tree below `root`.
std::set<const ui::Control*> gaugeButtons(const ui::Control& root);

}  // namespace kv::app::qt
