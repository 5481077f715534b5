// Painted widgets for the model's drawn controls: shapes and picture boxes.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QPixmap>
#include <QRadioButton>
#include <QWidget>
#include <string>

#include "platform/ui/controls.h"

namespace kv::app::qt {

// A picture file as a pixmap; null when the file is missing or unreadable.
QPixmap loadPicture(const std::string& path);

// The outline of a rectangle, square, oval, circle or rounded rectangle; the inside stays
// transparent and mouse events pass through to what lies beneath.
class ShapeWidget : public QWidget {
 public:
  explicit ShapeWidget(QWidget* parent);
  void setShape(ui::Shape::Form form, const QColor& border, int borderWidth);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF outline() const;

  ui::Shape::Form form_ = ui::Shape::Form::Rectangle;
  QColor border_ = Qt::black;
  int borderWidth_ = 1;
};

// A framed surface that draws its picture unscaled at the top left.
class PictureFrame : public QFrame {
 public:
  explicit PictureFrame(QWidget* parent);
  void setPicture(const QPixmap& picture);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

// Check and option boxes that take a click anywhere on them, not only on the box and the
// caption's text.
class CheckBoxWidget : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class OptionWidget : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace kv::app::qt
