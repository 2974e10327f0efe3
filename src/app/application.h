#pragma once

#include <QApplication>

namespace dz::app {

/// The application object. Its title is "direzavuzedidoz" (kApplicationTitle). Every exception
/// that an event handler lets through is caught at event delivery and shown in the error box
/// (error_box.h); the event loop goes on. Handlers of the program's own run their bodies through
/// `runHandler`, so this is the net for everything else.
class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace dz::app
