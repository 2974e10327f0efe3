// The handlers of the menu items, the hidden import button and the reference pictures.
#include <QAbstractButton>

#include "app/mail_window.h"
#include "app/main_window.h"
#include "import/cv_import.h"

namespace dz::app {

void MainWindow::button18Click() { import::importCvs(workspace()); }

void MainWindow::importCVs1Click() { control<QAbstractButton>("Button18")->click(); }

void MainWindow::printCV1Click() {}

void MainWindow::printCVwithReferences1Click() {}

void MainWindow::close1Click() {}

void MainWindow::close2Click() { close(); }

void MainWindow::sendRecieve1Click() {
  if (auto* mail = qobject_cast<MailWindow*>(mailWindow())) mail->showInMode(MailWindow::Mode::Transfer);
}

void MainWindow::adjustments1Click() {
  if (auto* mail = qobject_cast<MailWindow*>(mailWindow())) mail->showInMode(MailWindow::Mode::Settings);
}

void MainWindow::dbImageClick(int /*reference*/) {}

}  // namespace dz::app
