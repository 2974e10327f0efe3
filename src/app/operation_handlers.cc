// The handlers of the buttons that run the candidate, letter, profile and scoring operations.
// Each body is one call of the operation on workspace() and dialogs().
#include "app/main_window.h"
#include "candidates/letters.h"
#include "candidates/list_operations.h"
#include "evaluation/profile_operations.h"
#include "evaluation/scoring.h"

namespace dz::app {

using candidates::LetterKind;

void MainWindow::button1Click() { candidates::saveCode(workspace(), codeToAssign()); }
void MainWindow::button2Click() { candidates::deleteCandidate(workspace(), dialogs()); }
void MainWindow::button3Click() { candidates::deleteAllCandidates(workspace(), dialogs()); }
void MainWindow::button4Click() { candidates::writeLetter(workspace(), dialogs(), LetterKind::Invitation); }
void MainWindow::button5Click() { candidates::writeLetter(workspace(), dialogs(), LetterKind::SendCv); }
void MainWindow::button6Click() { candidates::writeLetter(workspace(), dialogs(), LetterKind::Refusal); }
void MainWindow::button7Click() { evaluation::scoreCandidates(workspace(), dialogs()); }
void MainWindow::button8Click() { candidates::deleteStatus(workspace(), dialogs()); }
void MainWindow::button9Click() { candidates::saveCorrespondence(workspace()); }
void MainWindow::button10Click() { evaluation::saveProfile(workspace()); }
void MainWindow::button11Click() { evaluation::saveProfile(workspace()); }
void MainWindow::button12Click() { evaluation::saveProfile(workspace()); }
void MainWindow::button13Click() { evaluation::insertProfile(workspace()); }
void MainWindow::button14Click() { evaluation::deleteProfile(workspace(), dialogs()); }
void MainWindow::button15Click() { evaluation::saveProfile(workspace()); }
void MainWindow::button16Click() { evaluation::saveProfile(workspace()); }
void MainWindow::button17Click() { evaluation::deleteAllProfiles(workspace(), dialogs()); }
void MainWindow::button19Click() { evaluation::saveProfile(workspace()); }

}  // namespace dz::app
