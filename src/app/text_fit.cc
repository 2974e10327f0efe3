#include "app/text_fit.h"

#include <QFontMetrics>
#include <QLabel>

namespace dz::app {

namespace {

constexpr int kSmallestPixels = 8;

}  // namespace

void fitTextToWidth(QLabel& label) {
  if (label.wordWrap() || label.text().isEmpty()) return;
  const int room = label.contentsRect().width();
  const auto fits = [&](const QFont& font) { return QFontMetrics(font).horizontalAdvance(label.text()) <= room; };
  QFont font = label.font();
  if (fits(font)) return;
  for (const QFont::Stretch stretch : {QFont::SemiCondensed, QFont::Condensed}) {
    font.setStretch(stretch);
    if (fits(font)) {
      label.setFont(font);
      return;
    }
  }
  // Fonts given in points are turned into pixels once, so that the steps below are whole pixels.
  int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
  while (pixels > kSmallestPixels && !fits(font)) font.setPixelSize(--pixels);
  label.setFont(font);
}

}  // namespace dz::app
