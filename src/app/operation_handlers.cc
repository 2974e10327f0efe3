// The handlers of the buttons that run the candidate, letter, profile and scoring operations.
// Each body is one call of the operation on workspace() and dialogs(), then one status-bar line
// that says what it did. A destructive question names what would go on its second line.
#include "app/main_window.h"
#include "app/operation_texts.h"
#include "app/text_conversion.h"
#include "candidates/letters.h"
#include "candidates/list_operations.h"
#include "evaluation/profile_operations.h"
#include "evaluation/scoring.h"

namespace dz::app {

using candidates::LetterKind;

namespace {

// A false result from writeLetter gives an empty status text rather than a message of its own.
QString letterWritten(bool written) { return written ? QStringLiteral("Letter written") : QString(); }

}  // namespace

void MainWindow::button1Click() {
  candidates::saveCode(workspace(), codeToAssign());
  showStatus(QStringLiteral("Code saved"));
}

void MainWindow::button2Click() {
  // The name is taken before the delete runs, so the warning's second line and the status line
  // both name the row as it was.
  const std::string name = currentRowName(*candidateList_, {"Lastname"});
  DetailedWarnings asked(dialogs(), name);
  // The status line needs both a confirmed delete and a name; currentRowName is empty only when
  // the list has no current row.
  if (candidates::deleteCandidate(workspace(), asked) && !name.empty())
    showStatus(QStringLiteral("Candidate deleted: %1").arg(fromCore(name)));
}

void MainWindow::button3Click() {
  // The count is read before anything is deleted and used twice: in the warning (5 gives "5
  // candidates") and in the status line afterwards.
  const int count = candidateList_->rowCount();
  DetailedWarnings asked(dialogs(), toCore(countOf(count, "candidate", "candidates")));
  if (candidates::deleteAllCandidates(workspace(), asked))
    showStatus(countOf(count, "candidate", "candidates") + QStringLiteral(" deleted"));
}

void MainWindow::button4Click() {
  showStatus(letterWritten(candidates::writeLetter(workspace(), dialogs(), LetterKind::Invitation)));
}
void MainWindow::button5Click() {
  showStatus(letterWritten(candidates::writeLetter(workspace(), dialogs(), LetterKind::SendCv)));
}
void MainWindow::button6Click() {
  showStatus(letterWritten(candidates::writeLetter(workspace(), dialogs(), LetterKind::Refusal)));
}

void MainWindow::button7Click() {
  // The summary gives the records scored and how many got points, e.g. records 1 and withPoints 0
  // give "1 candidate scored, 0 with points".
  const evaluation::ScoringSummary scored = evaluation::scoreCandidates(workspace(), dialogs());
  showStatus(countOf(scored.records, "candidate", "candidates") +
             QStringLiteral(" scored, %1 with points").arg(scored.withPoints));
}

void MainWindow::button8Click() {
  // The name goes straight into the warning, because the status line here does not repeat it.
  DetailedWarnings asked(dialogs(), currentRowName(*candidateList_, {"Lastname"}));
  if (candidates::deleteStatus(workspace(), asked)) showStatus(QStringLiteral("Status and correspondence deleted"));
}

void MainWindow::button9Click() {
  candidates::saveCorrespondence(workspace());
  showStatus(QStringLiteral("Correspondence saved"));
}

// Buttons 10, 11, 12, 15 and 16 all save the profile through button19Click and show its status
// line.
void MainWindow::button10Click() { button19Click(); }
void MainWindow::button11Click() { button19Click(); }
void MainWindow::button12Click() { button19Click(); }

void MainWindow::button13Click() {
  evaluation::insertProfile(workspace());
  showStatus(QStringLiteral("Evaluation inserted"));
}

void MainWindow::button14Click() {
  const std::string name = currentRowName(*profileList_, {"Code", "Position"});
  DetailedWarnings asked(dialogs(), name);
  if (evaluation::deleteProfile(workspace(), asked) && !name.empty())
    showStatus(QStringLiteral("Evaluation deleted: %1").arg(fromCore(name)));
}

void MainWindow::button15Click() { button19Click(); }
void MainWindow::button16Click() { button19Click(); }

void MainWindow::button17Click() {
  // Counted before the delete, as for the candidates, so the warning and the status line show the
  // same number.
  const int count = profileList_->rowCount();
  DetailedWarnings asked(dialogs(), toCore(countOf(count, "evaluation", "evaluations")));
  if (evaluation::deleteAllProfiles(workspace(), asked))
    showStatus(countOf(count, "evaluation", "evaluations") + QStringLiteral(" deleted"));
}

void MainWindow::button19Click() {
  evaluation::saveProfile(workspace());
  showStatus(QStringLiteral("Profile saved"));
}

}  // namespace dz::app
