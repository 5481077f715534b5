/*
 * Searches for the first combination of line breaks, control size and font that leaves a caption
 * unclipped, measuring every attempt with the font's metrics. The attempts go from the least
 * change to the greatest: the control's own width, then the widest allowed, then both widths again
 * with a font half a point smaller. When none fits, the result of the last attempt is returned
 * with `fits` false.
 */
#include "desktop/caption_fit.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace kv::app::qt {
namespace {

constexpr double kSmallestPoints = 6.0;
constexpr double kPointStep = 0.5;

constexpr int kUnbounded = 1 << 20;

QSize textSize(const QString& text, const QFont& font, int width, const CaptionRoom& room) {
  const bool widgetWraps = room.wrap == CaptionRoom::Wrap::ByWidget;
  const int flags =
      (widgetWraps ? Qt::TextWordWrap : 0) | (room.mnemonic ? Qt::TextShowMnemonic : 0);
  const QRect bounds(0, 0, widgetWraps ? width : kUnbounded, kUnbounded);
  return QFontMetrics(font).boundingRect(bounds, flags, text).size();
}

// The fit at one font: the text wrapped to the control's width, or to the widest its parent
// allows when a word is wider, and the control grown as far as the text needs and the parent
// allows.
CaptionFit fitAt(const QString& caption, const QFont& font, const CaptionRoom& room) {
  // A limit smaller than the control's own size is raised to that size, so fitting never shrinks
  // the control.
  const QSize largest = room.size.expandedTo(room.limit);
  CaptionFit fit{caption, font, room.size, false};
  for (const int width : {room.size.width(), largest.width()}) {
    const int textWidth = width - room.padding.width();
    if (room.wrap == CaptionRoom::Wrap::ByBreaks)
      fit.text = wrapCaption(caption, font, textWidth, room.mnemonic);
    const QSize needed = textSize(fit.text, font, textWidth, room) + room.padding;
    fit.size = room.size.expandedTo(needed).boundedTo(largest);
    fit.fits = needed.width() <= fit.size.width() && needed.height() <= fit.size.height();
    if (fit.fits) break;
  }
  return fit;
}

}  // namespace

QString wrapCaption(const QString& caption, const QFont& font, int width, bool mnemonic) {
  const QFontMetrics metrics(font);
  const auto drawn = [mnemonic, &metrics](const QString& line) {
    return metrics.boundingRect(QRect(0, 0, kUnbounded, kUnbounded),
                                mnemonic ? Qt::TextShowMnemonic : 0, line);
  };
  QStringList lines;
  for (const QString& paragraph : caption.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      // The first word of a line is taken unmeasured; otherwise a word wider than `width` would
      // push an empty line before it.
      if (!line.isEmpty() && drawn(longer).width() > width) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    // An empty paragraph also adds its line, so blank lines in the caption survive.
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

CaptionFit fitCaption(const QString& caption, const QFont& font, const CaptionRoom& room) {
  CaptionFit fit = fitAt(caption, font, room);
  QFont smaller = font;
  // From 7 points this tries 6.5 and 6, then stops. A font sized in pixels reports -1 points and
  // is left as it is.
  while (!fit.fits && smaller.pointSizeF() - kPointStep >= kSmallestPoints) {
    smaller.setPointSizeF(smaller.pointSizeF() - kPointStep);
    fit = fitAt(caption, smaller, room);
  }
  return fit;
}

}  // namespace kv::app::qt
