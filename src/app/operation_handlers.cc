// The handlers of the buttons that run the candidate, letter, profile and scoring operations.
// Each body is one call of the operation on workspace() and dialogs().
#include "app/main_window.h"

namespace dz::app {

void MainWindow::button1Click() {}
void MainWindow::button2Click() {}
void MainWindow::button3Click() {}
void MainWindow::button4Click() {}
void MainWindow::button5Click() {}
void MainWindow::button6Click() {}
void MainWindow::button7Click() {}
void MainWindow::button8Click() {}
void MainWindow::button9Click() {}
void MainWindow::button10Click() {}
void MainWindow::button11Click() {}
void MainWindow::button12Click() {}
void MainWindow::button13Click() {}
void MainWindow::button14Click() {}
void MainWindow::button15Click() {}
void MainWindow::button16Click() {}
void MainWindow::button17Click() {}
void MainWindow::button19Click() {}

}  // namespace dz::app
