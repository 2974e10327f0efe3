// The "Data protection…" window offscreen: the due list, the start-up count, Erase selected with
// the confirmation answered by the test, and Keep until….
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/main_window.h"
#include "app/privacy_window.h"
#include "app_test_support.h"
#include "data/field_lists.h"
#include "privacy/history.h"

namespace dz::app {
namespace {

using testing::WindowTest;

// Writes the candidates straight to the table file before any window opens, so that openWindow()
// loads all three of them.
class PrivacyWindowTest : public WindowTest {
 protected:
  // Three candidates that arrived in 2020: two are long due, the third is kept until 2999.
  void SetUp() override {
    // The table is opened on the window's data location, so the window sees these rows.
    data::Table table(data::candidateFields());
    table.setLocation(paths_.base, "resumetotal.db");
    table.open();
    // A fixed clock dates every arrival and keep record 2020-01-15, so the due dates do not depend
    // on today's date.
    const privacy::FixedClock past(privacy::parseTime("2020-01-15T10:00:00Z").value());
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      table.insert();
      table.fieldByName("Lastname").setAsString(name);
      table.post();
      const std::int64_t row = table.currentRowId().value();
      table.runAtomically([&] { privacy::recordArrival(table, row, "data folder", "X.DB", "1:a:-", past); });
      // Gamma is kept until 2999-01-01, which leaves only Alpha and Beta due.
      if (std::string_view(name) == "Gamma") privacy::keepUntil(table, row, {2999, 1, 1}, past);
    }
    // Closed before the window opens, so the window reads the finished rows.
    table.close();
  }

  // Opens the window through its menu action. Returns the first PrivacyWindow child, or null if
  // the action created none.
  PrivacyWindow* openPrivacy(MainWindow& window) {
    window.findChild<QAction*>(QStringLiteral("DataProtection1"))->trigger();
    testing::drainEvents();
    return window.findChild<PrivacyWindow*>();
  }
};

TEST_F(PrivacyWindowTest, ShowsTheDueListAndErasesTheSelectedAfterConfirmation) {
  auto window = openWindow();
  // The start-up message counts only the two due candidates, not Gamma.
  EXPECT_EQ(window->statusBar()->currentMessage(),
            QStringLiteral("2 candidates are due for erasure (File > Data protection…)"));
  PrivacyWindow* privacy = openPrivacy(*window);
  ASSERT_NE(privacy, nullptr);
  auto* list = privacy->findChild<QTableWidget*>(QStringLiteral("DueList"));
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("Alpha"));
  // Column 2 holds the reason and column 3 the due date. Here the due date, 2021-01-15, is one
  // year after the last activity on 2020-01-15.
  EXPECT_EQ(list->item(1, 2)->text(), QStringLiteral("no activity since 2020-01-15"));
  EXPECT_EQ(list->item(1, 3)->text(), QStringLiteral("2021-01-15"));
  // No mailaccount.txt exists in this fixture, so the server-mail note stays hidden.
  EXPECT_FALSE(privacy->findChild<QLabel*>(QStringLiteral("MailsOnServerNote"))->isVisible());

  list->selectRow(1);
  auto* erase = privacy->findChild<QPushButton*>(QStringLiteral("EraseSelected"));
  // The fake box answers No: the warning is shown, but all 3 candidates remain.
  boxes_.setNextAnswers({BoxAnswer::No});
  erase->click();
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Warning);
  EXPECT_EQ(window->workspace().candidates.rowIds().size(), 3u) << "No keeps every candidate";

  // Row 1 is selected again before answering Yes. Beta is erased, the count drops to 2, and Alpha
  // stays on the list.
  list->selectRow(1);
  boxes_.setNextAnswers({BoxAnswer::Yes});
  erase->click();
  EXPECT_EQ(window->workspace().candidates.rowIds().size(), 2u);
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("Alpha"));
  EXPECT_EQ(privacy->findChild<QLabel*>(QStringLiteral("PrivacyStatus"))->text(),
            QStringLiteral("1 candidate(s) erased."));
}

TEST_F(PrivacyWindowTest, KeepUntilTakesACandidateOffTheList) {
  auto window = openWindow();
  PrivacyWindow* privacy = openPrivacy(*window);
  auto* list = privacy->findChild<QTableWidget*>(QStringLiteral("DueList"));
  ASSERT_EQ(list->rowCount(), 2);
  list->selectRow(0);
  // askDate is replaced so that no dialog opens. A date that does not exist, such as 30 February,
  // must change nothing.
  privacy->askDate = [](const QString&) { return std::optional<QString>(QStringLiteral("2999-02-30")); };
  privacy->findChild<QPushButton*>(QStringLiteral("KeepUntil"))->click();
  EXPECT_EQ(list->rowCount(), 2) << "a date that does not exist changes nothing";
  // A valid date takes Alpha (row 0) off the due list, leaving Beta, with no box shown.
  privacy->askDate = [](const QString&) { return std::optional<QString>(QStringLiteral("2999-03-01")); };
  privacy->findChild<QPushButton*>(QStringLiteral("KeepUntil"))->click();
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("Beta"));
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(PrivacyWindowTest, ExportWritesTheJsonAndThePrintedCvAndTheMailNoteShows) {
  // Applications stay on the server: the due list says their mails must go there too.
  { std::ofstream(paths_.dataDir() / "mailaccount.txt") << "pop.example\r\nsmtp.example\r\n110\r\n25\r\n\r\n"; }
  auto window = openWindow();
  PrivacyWindow* privacy = openPrivacy(*window);
  EXPECT_TRUE(privacy->findChild<QLabel*>(QStringLiteral("MailsOnServerNote"))->isVisible());

  const std::filesystem::path json = dir_.path() / "beta.json";
  // The export is asked for a JSON path. The printed CV is expected beside it under the same stem,
  // with a .pdf extension.
  privacy->askExportFile = [&](const QString&) { return std::optional<QString>(QString::fromStdString(json.string())); };
  privacy->findChild<QTableWidget*>(QStringLiteral("DueList"))->selectRow(1);
  privacy->findChild<QPushButton*>(QStringLiteral("ExportCandidate"))->click();
  EXPECT_TRUE(boxes_.shown().empty());
  std::ifstream in(json);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"Lastname\": \"Beta\""), std::string::npos) << text;
  std::filesystem::path pdf = json;
  pdf.replace_extension(".pdf");
  ASSERT_TRUE(std::filesystem::exists(pdf));
  // The PDF must be larger than 1000 bytes.
  EXPECT_EQ(std::filesystem::file_size(pdf) > 1000, true);
}

}  // namespace
}  // namespace dz::app
