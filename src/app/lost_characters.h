#pragma once

#include <QString>

class QWidget;

namespace dz::app {

/// The characters of `text` that the system code page cannot hold, each once, in the order they
/// first appear. Storing the text replaces each of them with "?".
QString lostCharacters(const QString& text);

/// Tells the user, while the text is still being typed and before it is posted, which characters
/// of `control`'s text `text` the system code page cannot hold: the control's tool tip names
/// them, and so does the status bar of its main window. When the text holds none, both warnings
/// are taken back.
void warnAboutLostCharacters(QWidget* control, const QString& text);

}  // namespace dz::app
