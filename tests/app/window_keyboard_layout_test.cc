// The main window as a keyboard user and a user who resizes it meet it: Tab order out of the lists,
// drop-down widths, the resizable layout, and the warning about characters that cannot be stored.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <map>
#include <string>

#include "app/bound_combo_box.h"
#include "app/data_grid.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "data/codepage.h"
#include "data/field_lists.h"

namespace dz::app {
namespace {

using testing::appendRows;
using testing::drainEvents;
using testing::WindowTest;

// Types `text` into `widget` one key at a time, as a keyboard layout that has every character would.
void typeText(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size();) {
    // A character outside the Basic Multilingual Plane comes as one key with both of its halves.
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString c = text.mid(i, length);
    i += length;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, c);
    QCoreApplication::sendEvent(widget, &release);
  }
}

class WindowKeyboardLayoutTest : public WindowTest {
 protected:
  std::unique_ptr<MainWindow> shownWindow(const char* page) {
    auto window = openWindow();
    window->control<QTabWidget>("PageControl1")->setCurrentWidget(window->control<QWidget>(page));
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }
};

// A user who clicks a row and presses Tab reaches the next control; the row stays current, so a
// button pressed next acts on the row the user chose.
TEST_F(WindowKeyboardLayoutTest, TabLeavesTheListsWithoutMovingTheRow) {
  appendRows(paths_.candidateTable(), data::candidateFields(), {{{"Code", "C1"}}, {{"Code", "C2"}}, {{"Code", "C3"}}});
  appendRows(paths_.profileTable(), data::profileFields(), {{{"Code", "P1"}}, {{"Code", "P2"}}, {{"Code", "P3"}}});
  const struct {
    const char* grid;
    const char* page;
  } grids[] = {{"DBGrid1", "TabSheet1"}, {"DBGrid5", "TabSheet7"}};
  for (const auto& g : grids) {
    SCOPED_TRACE(g.grid);
    auto window = shownWindow(g.page);
    auto* grid = window->control<DataGrid>(g.grid);
    const QRect cell = grid->visualRect(grid->model()->index(1, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(grid->currentIndex().row(), 1);
    ASSERT_TRUE(grid->hasFocus());
    const data::Table& table = g.grid == std::string("DBGrid1") ? window->workspace().candidates
                                                                : window->workspace().profiles;
    const auto chosen = table.currentRowId();

    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_FALSE(grid->hasFocus()) << "focus stays in the list";
    EXPECT_EQ(table.currentRowId(), chosen);
    EXPECT_EQ(grid->currentIndex().row(), 1);

    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_NE(table.currentRowId(), chosen) << "the arrow keys still move the row";
  }
}

TEST_F(WindowKeyboardLayoutTest, DropDownListsAreAsWideAsTheirLongestEntry) {
  auto window = shownWindow("TabSheet9");
  for (int number = 1; number <= 23; ++number) {
    SCOPED_TRACE(number);
    BoundComboBox* box = window->choiceField(number);
    window->control<QTabWidget>("PageControl1")->setCurrentWidget(box->parentWidget());
    int widest = 0;
    const QFontMetrics metrics(box->view()->font());
    for (int i = 0; i < box->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
    box->showPopup();
    EXPECT_GE(box->view()->viewport()->width(), widest);
    EXPECT_GE(box->view()->window()->width(), box->width()) << "never narrower than the field";
    box->hidePopup();
  }
}

TEST_F(WindowKeyboardLayoutTest, ListsAndMemosGrowWithTheWindowAndButtonsKeepTheirEdge) {
  auto window = shownWindow("TabSheet1");
  EXPECT_EQ(window->minimumSize(), QSize(962, 518));
  EXPECT_EQ(window->size(), QSize(962, 518));
  const char* names[] = {"PageControl1", "DBGrid1", "DBImage1", "Button4", "Button7", "Edit1",  "Button1",
                         "Button3",      "DBMemo1", "DBMemo2",  "Button9", "DBGrid5", "Button13", "DBEdit1",
                         "Button15",     "Button16", "DBMemo3", "Button10", "DBImage2"};
  std::map<std::string, QRect> before;
  for (const char* name : names) before[name] = window->control<QWidget>(name)->geometry();

  window->resize(962 + 300, 518 + 200);
  drainEvents();
  ASSERT_EQ(window->size(), QSize(1262, 718));
  // name, how its left, top, width and height change (in units of the growth in x and y)
  const struct {
    const char* name;
    int dx, dy, dw, dh;
  } expected[] = {
      {"PageControl1", 0, 0, 1, 1}, {"DBGrid1", 0, 0, 1, 1},  {"DBImage1", 1, 0, 0, 0}, {"Button4", 1, 0, 0, 0},
      {"Button7", 1, 0, 0, 0},      {"Edit1", 0, 1, 0, 0},    {"Button1", 0, 1, 0, 0},  {"Button3", 0, 1, 0, 0},
      {"DBMemo1", 0, 0, 1, 1},      {"DBMemo2", 0, 0, 1, 1},  {"Button9", 1, 1, 0, 0},  {"DBGrid5", 0, 0, 1, 1},
      {"Button13", 1, 0, 0, 0},     {"DBEdit1", 0, 1, 0, 0},  {"Button15", 0, 1, 0, 0}, {"Button16", 1, 1, 0, 0},
      {"DBMemo3", 0, 0, 1, 1},      {"Button10", 1, 1, 0, 0}, {"DBImage2", 0, 0, 0, 0},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const QRect was = before[e.name];
    const QRect now = window->control<QWidget>(e.name)->geometry();
    EXPECT_EQ(now, QRect(was.x() + 300 * e.dx, was.y() + 200 * e.dy, was.width() + 300 * e.dw,
                         was.height() + 200 * e.dh));
  }

  window->resize(962, 518);
  drainEvents();
  for (const char* name : names) EXPECT_EQ(window->control<QWidget>(name)->geometry(), before[name]) << name;
}

// Characters the code page cannot hold are still replaced on storing, but the user is told which.
TEST_F(WindowKeyboardLayoutTest, TypedCharactersTheCodePageLacksAreNamed) {
  appendRows(paths_.profileTable(), data::profileFields(), {{{"Code", "P1"}}});
  auto window = shownWindow("TabSheet7");
  auto* position = window->control<QLineEdit>("DBEdit2");
  QStatusBar* bar = window->statusBar();

  position->setFocus();
  typeText(position, QString::fromUtf8("Łódź Ж"));
  const QString warning =
      QString::fromUtf8("These characters cannot be stored and will be replaced by \"?\": Ł ź Ж");
  EXPECT_EQ(position->toolTip(), warning);
  EXPECT_EQ(bar->currentMessage(), warning);

  window->workspace().profiles.post();
  EXPECT_EQ(window->workspace().profiles.fieldByName("Position").asString(), "?\xF3" "d? ?");

  position->selectAll();
  typeText(position, QString::fromUtf8("Köln"));
  EXPECT_EQ(position->toolTip(), "");
  EXPECT_EQ(bar->currentMessage(), "");
}

// Under UTF-8 every typed character is stored, so there is nothing to warn about.
TEST_F(WindowKeyboardLayoutTest, TypedNamesOfEveryScriptAreStoredWholeUnderUtf8) {
  struct Utf8CodePage {
    Utf8CodePage() { data::setSystemCodePageOverride(data::CodePage::Utf8); }
    ~Utf8CodePage() { data::setSystemCodePageOverride(std::nullopt); }
  } utf8;
  appendRows(paths_.profileTable(), data::profileFields(), {{{"Code", "P1"}}});
  auto window = shownWindow("TabSheet7");
  auto* position = window->control<QLineEdit>("DBEdit2");
  const std::string names =
      "Wa\xC5\x82\xC4\x99sa Y\xC4\xB1lmaz Nguy\xE1\xBB\x85n \xD0\x82\xD0\xBE\xD1\x80\xD1\x92\xD0\xB5\xD0\xB2\xD0\xB8\xD1\x9B "
      "\xCE\xA0\xCE\xB1 \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x98\x80";
  position->setFocus();
  typeText(position, QString::fromStdString(names));
  EXPECT_EQ(position->toolTip(), "");
  EXPECT_EQ(window->statusBar()->currentMessage(), "");
  window->workspace().profiles.post();
  EXPECT_EQ(window->workspace().profiles.fieldByName("Position").asString(), names);
}

}  // namespace
}  // namespace dz::app
