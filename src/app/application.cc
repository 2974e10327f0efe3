#include "app/application.h"

#include <QIcon>
#include <exception>

#include "app/error_box.h"
#include "app/message_box.h"
#include "dz_version.h"

namespace dz::app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kApplicationTitle));
  setApplicationVersion(QString::fromLatin1(kVersion));
  // The desktop finds the launcher, and with it the icon and the name in its task list, by this ID.
  setDesktopFileName(QString::fromLatin1(kApplicationId));
  setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kApplicationId)));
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
