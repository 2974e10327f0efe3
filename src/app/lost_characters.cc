#include "app/lost_characters.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QWidget>
#include <algorithm>

#include "app/text_conversion.h"

namespace dz::app {
namespace {

// Shown while a typed text holds characters that will be replaced.
constexpr const char* kWarning = "These characters cannot be stored and will be replaced by \"?\": %1";

// The warning last shown by a control (a dynamic property), so that only its own is taken back.
constexpr const char* kShownProperty = "dzLostCharactersWarning";

}  // namespace

QString lostCharacters(const QString& text) {
  // One conversion of the whole text finds the common case, a text the code page holds.
  // ("?" is never the second byte of a two-byte character.)
  const std::string stored = toCore(text);
  if (std::count(stored.begin(), stored.end(), '?') == text.count(u'?')) return {};
  QString lost;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, length);
    i += length;
    if (character.at(0).unicode() < 0x80 || lost.contains(character)) continue;
    if (toCore(character) == "?") lost += character;
  }
  return lost;
}

void warnAboutLostCharacters(QWidget* control, const QString& text) {
  const QString lost = lostCharacters(text);
  QString warning;
  if (!lost.isEmpty()) {
    QStringList each;
    for (qsizetype i = 0; i < lost.size(); ++i) {
      const qsizetype length = lost.at(i).isHighSurrogate() && i + 1 < lost.size() ? 2 : 1;
      each << lost.mid(i, length);
      i += length - 1;
    }
    warning = QString::fromUtf8(kWarning).arg(each.join(QLatin1Char(' ')));
  }
  const QString shownBefore = control->property(kShownProperty).toString();
  if (warning == shownBefore) return;
  control->setProperty(kShownProperty, warning);
  control->setToolTip(warning);
  auto* window = qobject_cast<QMainWindow*>(control->window());
  if (window == nullptr) return;
  QStatusBar* bar = window->statusBar();
  if (!warning.isEmpty()) {
    bar->showMessage(warning);
  } else if (bar->currentMessage() == shownBefore) {
    bar->clearMessage();
  }
}

}  // namespace dz::app
