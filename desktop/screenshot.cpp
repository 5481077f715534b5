/*
 * Draws a widget into a pixmap and writes that as a PNG; an empty picture and a failed write both
 * give false.
 */
#include "desktop/screenshot.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QWidget>

#include "desktop/style.h"

namespace kv::app::qt {

bool saveScreenshot(QWidget& widget, const std::string& path) {
  QCoreApplication::sendPostedEvents();  // pending layouts and grid updates
  const QPixmap picture = widget.grab();
  return !picture.isNull() && picture.save(toQString(path), "PNG");
}

}  // namespace kv::app::qt
