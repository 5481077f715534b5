// A picture of a widget as it is drawn, also on the offscreen platform.
#pragma once

#include <string>

class QWidget;

namespace kv::app::qt {

// Writes a PNG of the widget; false when it cannot be written.
bool saveScreenshot(QWidget& widget, const std::string& path);

}  // namespace kv::app::qt
