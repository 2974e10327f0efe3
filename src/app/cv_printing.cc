/*
 * Drives the one QPrinter of the run through two dialogs. setUp lets the user change the printer
 * without printing. print asks again and, once confirmed, lays the CV out on a PainterSurface over
 * that printer and finishes the job. printedText reads the printer's output file name afterwards
 * to word the status line.
 */
#include "app/cv_printing.h"

#include <QDialogButtonBox>
#include <QPrintDialog>
#include <QPushButton>

#include "print/qt/painter_surface.h"

namespace dz::app {

// Not full-page mode puts the painter's origin at the printable area, not at the paper's edge.
CvPrinting::CvPrinting() : printer_(QPrinter::HighResolution) { printer_.setFullPage(false); }

void CvPrinting::setUp(QWidget* parent) {
  QPrintDialog dialog(&printer_, parent);
  dialog.setObjectName(QStringLiteral("PrinterSetupDialog1"));
  dialog.setWindowTitle(QStringLiteral("Printer Setup"));
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  // The dialog only chooses: its confirming button does not print.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("OK"));
  }
  dialog.exec();
}

bool CvPrinting::print(QWidget* parent, const print::CvContent& content, bool withReferences) {
  QPrintDialog dialog(&printer_, parent);
  dialog.setObjectName(QStringLiteral("PrintDialog1"));
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  // On cancel no surface is made, so no job is begun.
  if (dialog.exec() != QDialog::Accepted) return false;
  print::PainterSurface surface(printer_);
  try {
    print::printCv(content, surface, withReferences);
  } catch (...) {
    printer_.abort();  // a job that failed half-way is not sent to the printer
    throw;
  }
  // Reached only when printCv returned normally, so only a complete job is finished and sent.
  surface.finish();
  return true;
}

QString CvPrinting::printedText() const {
  const QString file = printer_.outputFileName();
  return file.isEmpty() ? QStringLiteral("CV printed") : QStringLiteral("CV printed to %1").arg(file);
}

}  // namespace dz::app
