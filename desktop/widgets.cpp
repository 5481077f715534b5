/*
 * Loads picture files and paints shapes and pictures with QPainter. The setters store what to draw
 * and ask for a repaint, and the paint events later draw from that state alone.
 */
#include "desktop/widgets.h"

#include <QFileInfo>
#include <QPainter>
#include <algorithm>

#include "desktop/style.h"

namespace kv::app::qt {

QPixmap loadPicture(const std::string& path) {
  if (path.empty()) return {};
  const QString file = toQString(path);
  if (!QFileInfo::exists(file)) return {};
  return QPixmap(file);
}

ShapeWidget::ShapeWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeWidget::setShape(ui::Shape::Form form, const QColor& border, int borderWidth) {
  form_ = form;
  border_ = border;
  // A pen of width 0 would still draw a one-pixel line in Qt, so the least width is 1 and the
  // inset agrees with it.
  borderWidth_ = std::max(1, borderWidth);
  update();
}

QRectF ShapeWidget::outline() const {
  // The pen is centred on the path, so half its width is kept inside the widget. With a border of
  // 2, a 100 by 40 widget leaves 98 by 38; a square or circle then gets side 38, centred.
  const qreal inset = borderWidth_ / 2.0;
  QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  if (form_ == ui::Shape::Form::Square || form_ == ui::Shape::Form::Circle) {
    const qreal side = std::min(r.width(), r.height());
    r = QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  }
  return r;
}

void ShapeWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing,
                        form_ == ui::Shape::Form::Oval || form_ == ui::Shape::Form::Circle);
  painter.setPen(QPen(border_, borderWidth_));
  painter.setBrush(Qt::NoBrush);
  const QRectF r = outline();
  switch (form_) {
    case ui::Shape::Form::Oval:
    case ui::Shape::Form::Circle:
      painter.drawEllipse(r);
      break;
    case ui::Shape::Form::RoundedRectangle: {
      const qreal radius = std::min(r.width(), r.height()) / 8;
      painter.drawRoundedRect(r, radius, radius);
      break;
    }
    default:
      painter.drawRect(r);
  }
}

PictureFrame::PictureFrame(QWidget* parent) : QFrame(parent) {}

void PictureFrame::setPicture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void PictureFrame::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (picture_.isNull()) return;
  QPainter painter(this);
  // Keeps a picture larger than the contents from covering the frame.
  painter.setClipRect(contentsRect());
  painter.drawPixmap(contentsRect().topLeft(), picture_);
}

}  // namespace kv::app::qt
