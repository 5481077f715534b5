#include "desktop/style.h"

#include <QApplication>
#include <QWidget>
#include <array>
#include <utility>

namespace kv::app::qt {
namespace {

// System colour indexes of the platform and the palette roles that play their part.
constexpr std::array<std::pair<uint32_t, QPalette::ColorRole>, 17> kSystemRoles{{
    {1, QPalette::Window},            // desktop
    {4, QPalette::Window},            // menu
    {5, QPalette::Base},              // window background
    {6, QPalette::Dark},              // window frame
    {7, QPalette::WindowText},        // menu text
    {8, QPalette::WindowText},        // window text
    {12, QPalette::Dark},             // application workspace
    {13, QPalette::Highlight},        // highlight
    {14, QPalette::HighlightedText},  // highlighted text
    {15, QPalette::Button},           // button face
    {16, QPalette::Dark},             // button shadow
    {17, QPalette::PlaceholderText},  // grey text
    {18, QPalette::ButtonText},       // button text
    {20, QPalette::Light},            // button highlight
    {21, QPalette::Shadow},           // dark shadow
    {23, QPalette::ToolTipText},      // tool-tip text
    {24, QPalette::ToolTipBase},      // tool-tip background
}};

QColor systemColor(ui::Color c) {
  const QPalette palette = QApplication::palette();
  const uint32_t index = c & 0xFFu;
  for (const auto& [i, role] : kSystemRoles)
    if (i == index) return palette.color(QPalette::Active, role);
  return palette.color(QPalette::Active, QPalette::Window);
}

}  // namespace

QColor toQColor(ui::Color c) {
  if (ui::color::isSystem(c)) return systemColor(c);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

QFont toQFont(const ui::Font& f) {
  QFont font(toQString(f.name));
  font.setPointSizeF(f.size > 0 ? f.size : 8.25);
  font.setBold(f.bold);
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  return font;
}

QString toQString(const std::string& s) { return QString::fromStdString(s); }

void applyColors(QWidget& w, ui::Color fore, ui::Color back, bool fill) {
  const QColor foreground = toQColor(fore), background = toQColor(back);
  QPalette p = w.palette();
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
    p.setColor(role, background);
  for (auto group : {QPalette::Active, QPalette::Inactive})
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(group, role, foreground);
  w.setPalette(p);
  w.setAutoFillBackground(fill);
}

}  // namespace kv::app::qt
