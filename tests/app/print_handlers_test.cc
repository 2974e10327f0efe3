// The print menu items: the print dialog, the printer that "Printer Setup" chooses, and the job on it
// (here a PDF file, which the print dialog offers too).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <functional>

#include "app/app_test_support.h"
#include "app/cv_printing.h"
#include "data/field_lists.h"
#include "support/run_shell.h"
#include "support/solid_bmp.h"

namespace dz::app {
namespace {

using testing::WindowTest;

// Answers the modal dialog that the next handler shows: `check` looks at it, then it is accepted or
// cancelled. A handler that shows no dialog fails the test when the events are drained.
void answerNextDialog(bool accept, std::function<void(QPrintDialog&)> check = {}) {
  // The answer is queued on a zero-delay timer so that it runs inside the modal event loop that
  // the handler starts. It is called before trigger(), and it fires once that loop spins, when the
  // dialog already exists.
  QTimer::singleShot(0, [accept, check] {
    // Only a QPrintDialog counts: any other modal widget, or none, casts to null and is reported
    // as a missing print dialog.
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      ADD_FAILURE() << "no print dialog shown";
      return;
    }
    // The check runs before the dialog is accepted, so the fields it edits (such as the file name
    // in the setup test) are what the accepted dialog applies.
    if (check) check(*dialog);
    // Accepting lets the handler go on to its job or its setting; rejecting must make it stop.
    accept ? dialog->accept() : dialog->reject();
  });
}

// One candidate with a 70-line summary and two reference images, so each print action has a known
// page count.
class PrintHandlers : public WindowTest {
 protected:
  PrintHandlers() {
    std::string summary;
    // Seventy CRLF-ended lines, enough to push the CV onto a second page, which the first test
    // expects.
    for (int i = 1; i <= 70; ++i) summary += "Line " + std::to_string(i) + "\r\n";
    testing::appendRows(paths_.candidateTable(), data::candidateFields(),
                        {{{"Lastname", "A"},
                          {"Summary", summary},
                          {"Photo", dz::testing::solidBmp(4, 4, 255, 0, 0)},
                          {"Ref4", dz::testing::solidBmp(4, 4, 0, 0, 255)},
                          {"Ref9", dz::testing::solidBmp(4, 4, 0, 255, 0)}}});
    // The window is opened only after appendRows has written the row, so it loads the candidate.
    window_ = openWindow();
  }

  // Points the window's own QPrinter at a PDF file. Later jobs and the print dialog start from
  // this printer, so the setting holds until something else changes it.
  void printTo(const std::string& file) {
    QPrinter& printer = window_->printing().printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(file));
  }
  // The action must exist under this object name. drainEvents lets the queued dialog answer run
  // and the handler finish before the test looks at the results.
  void trigger(const char* action) {
    window_->findChild<QAction*>(QString::fromLatin1(action))->trigger();
    testing::drainEvents();
  }
  std::string file(const char* name) const { return (dir_.path() / name).string(); }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(PrintHandlers, ConfirmedDialogPrintsTheCurrentCandidate) {
  printTo(file("cv.pdf"));
  answerNextDialog(true);
  trigger("PrintCV1");
  // The CV alone gives 2 pages.
  EXPECT_EQ(dz::testing::pdfPages(file("cv.pdf")), 2) << "70 summary lines";

  printTo(file("refs.pdf"));
  answerNextDialog(true);
  trigger("PrintCVwithReferences1");
  // The reference images add pages after the two CV pages, 4 in all. Success shows only in the
  // status bar, never in a box.
  EXPECT_EQ(dz::testing::pdfPages(file("refs.pdf")), 4) << "and the pages of Ref4 and Ref9";
  EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "CV printed to " + file("refs.pdf"));
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(PrintHandlers, CancelledDialogPrintsNothingAndSaysNothing) {
  // Both print actions use the same dialog. Cancelling it must leave no file behind for either of
  // them.
  for (const char* action : {"PrintCV1", "PrintCVwithReferences1"}) {
    printTo(file("cancelled.pdf"));
    answerNextDialog(false);
    trigger(action);
    // The same file name is used on both passes, so the streamed action name tells which pass left
    // a file.
    EXPECT_FALSE(std::filesystem::exists(file("cancelled.pdf"))) << action;
  }
  EXPECT_EQ(window_->statusBar()->currentMessage(), "");
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(PrintHandlers, PrinterSetupChoosesThePrinterOfLaterJobs) {
  printTo(file("before.pdf"));
  // The setup dialog's file field is set to setup.pdf; accepting it must change the shared printer
  // away from before.pdf.
  answerNextDialog(true, [&](QPrintDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), "PrinterSetupDialog1");
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text(), "OK")
        << "it does not print";
    // An ASSERT inside this lambda returns only from the lambda, so a missing field fails the test
    // without dereferencing null.
    auto* fileName = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));  // the dialog's PDF file field
    ASSERT_NE(fileName, nullptr);
    fileName->setText(QString::fromStdString(file("setup.pdf")));
  });
  // The action named Close1 is the one that opens the setup dialog, as the objectName check
  // confirms.
  trigger("Close1");
  EXPECT_FALSE(std::filesystem::exists(file("setup.pdf"))) << "set-up prints nothing";

  answerNextDialog(true, [&](QPrintDialog& dialog) { EXPECT_EQ(dialog.objectName(), "PrintDialog1"); });
  trigger("PrintCV1");
  // The later print job goes to setup.pdf, 2 pages, and before.pdf is never written: the setup
  // choice outlived its dialog.
  EXPECT_EQ(dz::testing::pdfPages(file("setup.pdf")), 2);
  EXPECT_FALSE(std::filesystem::exists(file("before.pdf")));
}

TEST_F(PrintHandlers, AJobThatCannotStartGoesToTheErrorBox) {
  // The directory does not exist under the temp dir, so the PDF cannot be opened and the job fails
  // to start.
  printTo(file("missing/dir/cv.pdf"));
  answerNextDialog(true);
  trigger("PrintCV1");
  // A job that fails to start gives exactly one box, with this caption and text.
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].caption, "direzavuzedidoz");
  EXPECT_EQ(boxes_.shown()[0].text, "Der Druckauftrag konnte nicht gestartet werden.");
}

}  // namespace
}  // namespace dz::app
