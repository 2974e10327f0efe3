#include "app/candidate_search_box.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "app/data_grid.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "data/field_lists.h"
#include "support/temp_dir.h"

namespace dz::app {
namespace {

using testing::appendRows;
using testing::drainEvents;

// The main window offscreen: Ctrl+F reaches the box, typing shows the candidates found, Enter
// moves the cursor to the first, Escape clears the box and puts the focus back into the list.
TEST(CandidateSearchBoxTest, TypingFindsEnterMovesTheCursorEscapeClears) {
  dz::testing::TempDir dir;
  data::AppPaths paths;
  paths.base = dir.path() / "home";
  paths.createOnFirstStart();
  appendRows(paths.candidateTable(), data::candidateFields(),
             {{{"Lastname", "Adler"}, {"Summary", "Vertrieb"}},
              {{"Lastname", "M\xFCller"}, {"Summary", "Bilanzierung nach HGB"}},
              {{"Lastname", "Zeller"},
               {"Correspondence",
                "Einladung zum Gespr\xE4"
                "ch"},
               {"Email", "z@example.de"}},
              {{"Lastname", "Zeller"}, {"Email", "Z@EXAMPLE.DE"}}});
  MainWindow window(paths);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  data::Table& candidates = window.workspace().candidates;
  ASSERT_EQ(candidates.fieldByName("Lastname").asString(), "Adler");
  EXPECT_EQ(window.control<QLabel>("DuplicateLabel")->text(), "");
  // The list tints the rows that may duplicate others, right after its first paint.
  const QAbstractItemModel* list = window.control<DataGrid>("DBGrid1")->model();
  ASSERT_TRUE(testing::waitUntil([&] { return list->data(list->index(2, 0), Qt::BackgroundRole).isValid(); }));
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(list->data(list->index(row, 0), Qt::BackgroundRole).isValid(), row >= 2);
  }

  QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
  auto* box = window.control<CandidateSearchBox>("SearchBox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->hasFocus());
  auto* results = window.control<QListWidget>("SearchResults");
  EXPECT_FALSE(results->isVisible());

  // Results come from a worker thread: typing does not wait for them.
  QTest::keyClicks(box, "MULL");
  ASSERT_TRUE(testing::waitUntil([&] { return results->isVisible(); }));
  ASSERT_EQ(results->count(), 1);
  EXPECT_EQ(results->item(0)->text(), QStringLiteral("M\u00fcller \u2014 Lastname: M\u00fcller"));
  QTest::keyClick(box, Qt::Key_Return);
  drainEvents();
  EXPECT_EQ(candidates.fieldByName("Lastname").asString(), "M\xFCller");
  EXPECT_FALSE(results->isVisible());
  EXPECT_TRUE(window.control<DataGrid>("DBGrid1")->hasFocus());

  // A word only in the correspondence; a click on the result chooses it.
  QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(box, "gesprach");
  ASSERT_TRUE(testing::waitUntil([&] { return results->isVisible(); }));
  ASSERT_EQ(results->count(), 1);
  EXPECT_TRUE(results->item(0)->text().startsWith(QStringLiteral("Zeller \u2014 Correspondence: ")));
  QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                    results->visualItemRect(results->item(0)).center());
  drainEvents();
  EXPECT_EQ(candidates.fieldByName("Lastname").asString(), "Zeller");
  // The candidate page says which other row the current one may duplicate.
  EXPECT_EQ(window.control<QLabel>("DuplicateLabel")->toolTip(),
            "This candidate is a possible duplicate of row 4 (Zeller)");

  // Nothing found: a line says so, Enter does nothing; Escape clears and returns to the list.
  QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(box, "\"(AND*");
  ASSERT_TRUE(testing::waitUntil([&] { return results->isVisible() && results->item(0)->text() == "No candidate found"; }));
  ASSERT_EQ(results->count(), 1);
  EXPECT_EQ(results->item(0)->text(), "No candidate found");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(candidates.fieldByName("Lastname").asString(), "Zeller");
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_FALSE(results->isVisible());
  EXPECT_TRUE(window.control<DataGrid>("DBGrid1")->hasFocus());
  EXPECT_EQ(candidates.fieldByName("Lastname").asString(), "Zeller");

  // Enter pressed before the results are there chooses the first of them when they come.
  QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(box, "MULL");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_TRUE(testing::waitUntil([&] { return candidates.fieldByName("Lastname").asString() == "M\xFCller"; }));
}

}  // namespace
}  // namespace dz::app
