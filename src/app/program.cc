/*
 * Builds the application and the windows, shows the main window and runs the event loop; the
 * windows are released, in reverse order of creation, before runProgram returns.
 */
#include "app/program.h"

#include "app/application.h"
#include "app/error_box.h"
#include "app/mail_window.h"
#include "app/placeholder_window.h"
#include "viewer/reference_viewer.h"

namespace dz::app {

Program::Program(data::AppPaths paths) {
  runHandler([&] { paths.createOnFirstStart(); });
  main_ = std::make_unique<MainWindow>(std::move(paths));
  mail_ = std::make_unique<MailWindow>(*main_);
  viewer_ = std::make_unique<viewer::ReferenceViewer>();
  main_->setOtherWindows(mail_.get(), viewer_.get());
}

Program::~Program() {
  // The viewer and the mail window go before the main window, which the mail window was created
  // with.
  viewer_.reset();
  mail_.reset();
  main_.reset();
}

void Program::showMainWindow() {
  centreOnScreen(*main_);
  main_->show();
}

int runProgram(int& argc, char** argv) {
  Application application(argc, argv);
  Program program(data::AppPaths::fromEnvironment());
  program.showMainWindow();
  return Application::exec();
}

}  // namespace dz::app
