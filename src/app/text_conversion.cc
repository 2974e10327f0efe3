#include "app/text_conversion.h"

#include "data/codepage.h"

namespace dz::app {

QString fromCore(std::string_view text) {
  const auto utf8 = data::toUtf8(text, data::systemCodePage());
  if (!utf8) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  return QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size()));
}

std::string toCore(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return data::fromUtf8Lossy(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                             data::systemCodePage());
}

namespace {

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    unsigned min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
    unsigned value = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      value = (value << 6) | (d & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

QString fromMessage(std::string_view message) {
  if (isValidUtf8(message)) return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
  return fromCore(message);
}

QString memoForDisplay(std::string_view text) {
  QString shown = fromCore(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

std::string memoFromDisplay(const QString& text) {
  QString stored = text;
  stored.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return toCore(stored);
}

}  // namespace dz::app
