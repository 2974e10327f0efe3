/*
 * Converts between the core's code-page bytes and Qt strings by way of UTF-8, and switches memo
 * line breaks between LF and CR LF.
 */
#include "app/text_conversion.h"

#include "data/codepage.h"

namespace dz::app {

QString fromCore(std::string_view text) {
  const auto utf8 = data::toUtf8(text, data::systemCodePage());
  // On a failed conversion each byte becomes one Latin-1 character, so none is lost.
  if (!utf8) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  return QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size()));
}

std::string toCore(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return data::fromUtf8Lossy(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                             data::systemCodePage());
}

QString fromMessage(std::string_view message) {
  return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
}

QString memoForDisplay(std::string_view text) {
  QString shown = fromCore(text);
  // CR LF is replaced before lone CR, so a pair yields one line break, not two.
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
