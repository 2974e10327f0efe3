#pragma once

#include <QWidget>

namespace dz::app {

/// Moves `window` so that its frame is centred on the screen it is on (the primary screen when none).
void centreOnScreen(QWidget& window);

/// An empty top-level window of a given caption and size, hidden until shown, centred on the screen
/// the first time it is shown and kept where the user left it afterwards. Stands for a window that
/// the program creates at start-up and fills in later.
class PlaceholderWindow : public QWidget {
  Q_OBJECT

 public:
  PlaceholderWindow(const QString& objectName, const QString& caption, QSize size);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool shownBefore_ = false;
};

}  // namespace dz::app
