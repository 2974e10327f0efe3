/*
 * Creates empty top-level windows that centre themselves on their screen on the first show only;
 * showEvent calls centreOnScreen once, guarded by a flag.
 */
#include "app/placeholder_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace dz::app {

void centreOnScreen(QWidget& window) {
  QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  // frameGeometry includes the title bar, so the whole frame is centred in the screen's available
  // area.
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

PlaceholderWindow::PlaceholderWindow(const QString& objectName, const QString& caption, QSize size) {
  setObjectName(objectName);
  setWindowTitle(caption);
  resize(size);
}

void PlaceholderWindow::showEvent(QShowEvent* event) {
  // Later shows skip centring, so the window stays where the user moved it.
  if (!shownBefore_) {
    shownBefore_ = true;
    centreOnScreen(*this);
  }
  QWidget::showEvent(event);
}

}  // namespace dz::app
