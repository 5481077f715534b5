// How the model's colours and fonts look in Qt: 0x00BBGGRR colours and system colours
// (high bit set) taken from the application's palette, fonts in points.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <string>

#include "platform/ui/control.h"

class QWidget;

namespace kv::app::qt {

QColor toQColor(ui::Color c);
QFont toQFont(const ui::Font& f);
QString toQString(const std::string& s);

// Back colour on the background roles, fore colour on the text roles (the disabled text
// keeps the style's grey); `fill` paints the background.
void applyColors(QWidget& w, ui::Color fore, ui::Color back, bool fill);

}  // namespace kv::app::qt
