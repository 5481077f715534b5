// Fitting a caption to its control by the font's metrics: wrapped where the control wraps,
// the control grown within its parent where the text still needs room, and the font made
// smaller a step at a time only when the parent has no more room to give.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace kv::app::qt {

struct CaptionRoom {
  QSize size;     // the control's own size
  QSize padding;  // what the control's look takes around its text, both sides together
  QSize limit;    // the largest size its parent leaves it
  enum class Wrap { None, ByWidget, ByBreaks } wrap;  // ByBreaks: the widget cannot wrap itself
  bool mnemonic;                                      // "&" marks the access key and is not drawn
};

struct CaptionFit {
  QString text;  // the caption with the line breaks that wrapping needs
  QFont font;
  QSize size;
  bool fits;  // false when even the smallest font leaves it clipped
};

CaptionFit fitCaption(const QString& caption, const QFont& font, const CaptionRoom& room);

// The caption's words in lines no wider than `width` (a word wider than that has a line of
// its own).
QString wrapCaption(const QString& caption, const QFont& font, int width, bool mnemonic);

}  // namespace kv::app::qt
