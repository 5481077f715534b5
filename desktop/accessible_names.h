// What a screen reader hears for a screen's controls and the order Tab walks them, both read
// off the control model, so that every screen gets them the same way.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace kv::app::qt {

// Whether a user reaches the control with the keyboard: an entry, a button or a grid.
bool isReachable(const ui::Control& c);

// A name for every reachable control under `root`, unique among them: its own caption, or the
// label heading its row and the label heading its column with the unit beside it; one that
// still repeats is told apart by its row, then by its group's caption, then by its place.
std::map<const ui::Control*, std::string> accessibleNames(const ui::Control& root);

// The controls under `root` as a reader reads them: each container's children by rows top to
// bottom, left to right within a row, a group read whole where it stands.
std::vector<const ui::Control*> readingOrder(const ui::Control& root);

}  // namespace kv::app::qt
