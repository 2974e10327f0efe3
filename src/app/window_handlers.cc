// The handlers of the menu items, the hidden import button and the reference pictures.
#include <QAbstractButton>
#include <array>
#include <string>

#include "app/cv_printing.h"
#include "app/mail_window.h"
#include "app/main_window.h"
#include "app/operation_texts.h"
#include "app/picture_control.h"
#include "import/cv_import.h"
#include "print/cv_layout.h"
#include "viewer/reference_viewer.h"

namespace dz::app {

namespace {

// The reference picture control of `Ref<reference>`: DBImage2 .. DBImage11.
PictureControl* referenceControl(const MainWindow& window, int reference) {
  return window.control<PictureControl>(("DBImage" + std::to_string(reference + 1)).c_str());
}

// What the print reads: the current candidate as the photo, summary and reference controls show it.
print::CvContent currentCv(MainWindow& window) {
  std::array<const data::PictureBinding*, 10> references{};
  for (int k = 1; k <= 10; ++k)
    references[static_cast<std::size_t>(k - 1)] = &referenceControl(window, k)->binding();
  return print::contentOf(window.workspace().summary, window.control<PictureControl>("DBImage1")->binding(),
                          references);
}

}  // namespace

void MainWindow::button18Click() {
  const QString dataDir = QString::fromStdString(workspace().paths.dataDir().string());
  try {
    showStatus(importSummary(import::importCvs(workspace()), dataDir));
  } catch (const import::ImportError& e) {
    // The files that failed are named in the error box; the status bar still counts the rest.
    showStatus(importSummary(e.result(), dataDir));
    throw;
  }
}

void MainWindow::importCVs1Click() { control<QAbstractButton>("Button18")->click(); }

void MainWindow::printCV1Click() {
  if (printing().print(this, currentCv(*this), false)) showStatus(printing().printedText());
}

void MainWindow::printCVwithReferences1Click() {
  if (printing().print(this, currentCv(*this), true)) showStatus(printing().printedText());
}

void MainWindow::close1Click() { printing().setUp(this); }

void MainWindow::close2Click() { close(); }

void MainWindow::sendRecieve1Click() {
  if (auto* mail = qobject_cast<MailWindow*>(mailWindow())) mail->showInMode(MailWindow::Mode::Transfer);
}

void MainWindow::adjustments1Click() {
  if (auto* mail = qobject_cast<MailWindow*>(mailWindow())) mail->showInMode(MailWindow::Mode::Settings);
}

void MainWindow::dbImageClick(int reference) {
  auto* referenceViewer = qobject_cast<viewer::ReferenceViewer*>(viewer());
  if (referenceViewer == nullptr) return;
  referenceViewer->openReference(referenceControl(*this, reference)->picture());
}

}  // namespace dz::app
