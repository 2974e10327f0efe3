#pragma once

#include <QWidget>
#include <memory>

#include "app/mail_window.h"
#include "app/main_window.h"
#include "data/paths.h"

namespace dz::app {

/// The three windows of a run, created once at start-up in this order and kept to the end: the main
/// window (whose creation opens the tables), the mail window "Velmo - email" and the reference
/// viewer "Velmo - reference" (both hidden). GUI thread only; a QApplication must exist.
class Program {
 public:
  /// On the first start creates the base directory of `paths` with its data directory and the two
  /// empty tables (an error there goes to the error box), then creates the windows.
  explicit Program(data::AppPaths paths);
  /// Releases the windows, the main window last (the others may refer to it).
  ~Program();

  MainWindow& mainWindow() { return *main_; }
  MailWindow& mailWindow() { return *mail_; }
  QWidget& viewer() { return *viewer_; }

  /// Shows the main window, centred on the screen.
  void showMainWindow();

 private:
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<MailWindow> mail_;
  std::unique_ptr<QWidget> viewer_;
};

/// The whole run: the application title, the first-start set-up, the windows, the event loop until
/// the main window closes. Returns the event loop's exit code.
int runProgram(int& argc, char** argv);

}  // namespace dz::app
