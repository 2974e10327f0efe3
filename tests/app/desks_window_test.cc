// The main window with its tables on a database server that another desk writes to as well: the
// other desk's changes appear without a restart, and a save over them is refused, saying so, with
// the typed text kept for a second save.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <fstream>

#include "app/data_grid.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "data/field_lists.h"
#include "support/postgres_server.h"

namespace dz::app {
namespace {

using testing::appendRows;
using testing::drainEvents;

class DesksWindowTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    std::ofstream(paths_.base / "database.txt") << dz::testing::PostgresServer::shared().createDatabase() << "\n";
    appendRows(paths_.candidateTable(), data::candidateFields(),
               {{{"Code", "P1"}, {"Lastname", "Meier"}, {"Correspondence", "Old letter"}},
                {{"Code", "P1"}, {"Lastname", "Schulz"}}});
    otherDesk_.setLocation(paths_.base, "resumetotal.db");
    otherDesk_.open();
  }

  data::Table otherDesk_{data::candidateFields()};
};

TEST_F(DesksWindowTest, AnotherDesksChangesAppearAndASaveOverThemIsRefusedKeepingTheText) {
  auto window = openWindow();
  window->show();
  QAbstractItemModel* list = window->control<DataGrid>("DBGrid1")->model();
  ASSERT_EQ(list->rowCount(), 2);
  const auto current = window->workspace().candidates.currentRowId();

  otherDesk_.insert();
  otherDesk_.fieldByName("Lastname").setAsString("Neumann");
  otherDesk_.post();
  EXPECT_TRUE(testing::waitUntil([&] { return list->rowCount() == 3; })) << "the other desk's candidate appears";
  EXPECT_EQ(window->workspace().candidates.currentRowId(), current) << "the current row stays";

  // Typed here while the other desk changes the same candidate.
  window->control<QTabWidget>("PageControl1")->setCurrentWidget(window->control<QWidget>("TabSheet3"));
  auto* memo = window->control<QPlainTextEdit>("DBMemo2");
  memo->setFocus();
  memo->selectAll();
  QTest::keyClicks(memo, "New letter");
  otherDesk_.first();
  otherDesk_.edit();
  otherDesk_.fieldByName("Status").setAsString("invited");
  otherDesk_.post();

  boxes_.clearShown();
  window->control<QPushButton>("Button9")->click();
  drainEvents();
  ASSERT_FALSE(boxes_.shown().empty());
  // (The error box ends every message with a full stop.)
  EXPECT_EQ(boxes_.shown().back().text.toStdString(), "This candidate was changed at another desk; it has been reloaded.");
  EXPECT_EQ(memo->toPlainText(), "New letter") << "the typed text is still there";

  window->control<QPushButton>("Button9")->click();  // saved again, now over the other desk's change
  drainEvents();
  otherDesk_.first();
  EXPECT_EQ(otherDesk_.fieldByName("Correspondence").asString(), "New letter");
  EXPECT_EQ(otherDesk_.fieldByName("Status").asString(), "invited");
}

}  // namespace
}  // namespace dz::app
