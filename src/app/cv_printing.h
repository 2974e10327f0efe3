#pragma once

#include <QPrinter>

#include "print/cv_layout.h"

class QWidget;

namespace dz::app {

/// The main window's printer and its two dialogs (`PrinterSetupDialog1`, `PrintDialog1`).
///
/// One printer for the whole run: what "Printer Setup" chooses (the printer, or a PDF file, and its
/// settings) is what later print jobs use, and the print dialog starts from it. GUI thread only.
class CvPrinting {
 public:
  CvPrinting();

  QPrinter& printer() { return printer_; }

  /// "Printer Setup": the set-up dialog over the printer; its result is not looked at.
  void setUp(QWidget* parent);

  /// Shows the print dialog. Cancelled: returns false, nothing printed and nothing shown. Confirmed:
  /// prints `content` (with the reference pages when `withReferences`) as one job that ends before
  /// this returns true. Throws print::PrintError when the printer cannot start or finish the job.
  bool print(QWidget* parent, const print::CvContent& content, bool withReferences);

  /// What the status bar says after a job: "CV printed" or "CV printed to <PDF file>".
  QString printedText() const;

 private:
  QPrinter printer_;
};

}  // namespace dz::app
