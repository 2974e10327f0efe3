#include "app/application.h"

#include <exception>

#include "app/error_box.h"
#include "app/message_box.h"

namespace dz::app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kApplicationTitle));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    showErrorBox(e.what());
  } catch (...) {
    showErrorBox(kUnknownError);
  }
  return false;
}

}  // namespace dz::app
