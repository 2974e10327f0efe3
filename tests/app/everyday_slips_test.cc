// Slips a user makes on an ordinary day cost nothing: closing with typed text asks first, Enter on
// a destructive question deletes nothing, every operation says what it did, and the keyboard
// reaches the list and the buttons.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/data_grid.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "data/field_lists.h"

namespace dz::app {
namespace {

using testing::appendRows;
using testing::drainEvents;

class EverydaySlipsTest : public testing::WindowTest {
 protected:
  void SetUp() override { fillHome(); }

  // The tables of a new home folder `name` (the fixture's own at first) with three candidates and
  // two profiles.
  void fillHome(const std::string& name = {}) {
    if (!name.empty()) {
      paths_.base = dir_.path() / name;
      paths_.createOnFirstStart();
    }
    appendRows(paths_.profileTable(), data::profileFields(),
               {{{"Code", "P1"}, {"Position", "Clerk"}, {"Invitation", "Old invitation"}},
                {{"Code", "P2"}, {"Position", "Driver"}}});
    appendRows(paths_.candidateTable(), data::candidateFields(),
               {{{"Code", "P1"}, {"Lastname", "Meier"}, {"Correspondence", "Old letter"}},
                {{"Code", "P1"}, {"Lastname", "M\xFCller"}},  // the code page's bytes
                {{"Code", "P2"}, {"Lastname", "Schulz"}}});
  }

  std::unique_ptr<MainWindow> shownWindow() {
    auto window = openWindow();
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  static void showPage(MainWindow& window, const char* page) {
    window.control<QTabWidget>("PageControl1")->setCurrentWidget(window.control<QWidget>(page));
  }

  static std::string stored(data::Table& table, int row, int position) {
    const int positions[] = {position};
    return table.storedValues(table.rowIds()[static_cast<std::size_t>(row)], positions)[0];
  }
};

// Typed text in each of the three places: the window asks before it closes, names what is
// unsaved, and does what the answer says.
TEST_F(EverydaySlipsTest, ClosingWithTypedTextAsksAndDoesWhatTheAnswerSays) {
  const struct {
    const char* place;
    const char* page;
    const char* control;
    bool candidate;
    int position;
    std::string before;
    std::string typed;
    const char* named;
  } places[] = {
      {"candidate", "TabSheet3", "DBMemo2", true, data::candidate::kCorrespondence, "Old letter",
       "P.S. see you", "Candidate Meier, row 1: Correspondence"},
      {"profile", "TabSheet7", "DBEdit2", false, data::profile::kPosition, "Clerk", "Welder",
       "Evaluation P1 Clerk, row 1: Position offered"},
      {"template", "TabSheet4", "DBMemo3", false, data::profile::kInvitation, "Old invitation",
       "Dear applicant", "Evaluation P1 Clerk, row 1: Interview invitation text"},
  };
  const struct {
    BoxAnswer answer;
    bool closes;
    bool saved;
  } answers[] = {{BoxAnswer::Yes, true, true}, {BoxAnswer::No, true, false}, {BoxAnswer::Cancel, false, false}};
  int run = 0;
  for (const auto& p : places) {
    for (const auto& a : answers) {
      SCOPED_TRACE(std::string(p.place) + " answered " + std::to_string(static_cast<int>(a.answer)));
      fillHome("run" + std::to_string(++run));
      auto window = shownWindow();
      showPage(*window, p.page);
      QWidget* control = window->control<QWidget>(p.control);
      control->setFocus();
      if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) memo->selectAll();
      if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
      QTest::keyClicks(control, QString::fromStdString(p.typed));
      data::Table& table = p.candidate ? window->workspace().candidates : window->workspace().profiles;

      boxes_.clearShown();
      boxes_.setNextAnswers({a.answer});
      window->control<QAction>("Close2")->trigger();

      ASSERT_EQ(boxes_.shown().size(), 1u);
      EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Unsaved);
      EXPECT_TRUE(boxes_.shown()[0].text.contains(QString::fromUtf8(p.named))) << boxes_.shown()[0].text.toStdString();
      EXPECT_EQ(window->isVisible(), !a.closes);
      EXPECT_EQ(stored(table, 0, p.position), a.saved ? p.typed : p.before);
      // Cancel keeps the typed text pending, and a second close asks again.
      EXPECT_EQ(window->unsavedChanges().isEmpty(), a.closes);
      if (!a.closes) {
        boxes_.setNextAnswers({BoxAnswer::No});
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(boxes_.shown().size(), 2u);
      }
    }
  }
}

TEST_F(EverydaySlipsTest, NothingTypedClosesWithoutAQuestionAndCtrlQCloses) {
  auto window = shownWindow();
  EXPECT_EQ(window->control<QAction>("PrintCV1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
  // F1 shows the page's help text and the keys.
  showPage(*window, "TabSheet3");
  QTest::keyClick(window.get(), Qt::Key_F1);
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Message);
  EXPECT_TRUE(boxes_.shown()[0].text.startsWith("By writing a text into 'Interview invitation'"));
  EXPECT_TRUE(boxes_.shown()[0].text.contains("Ctrl+L: the candidate list"));
  boxes_.clearShown();

  showPage(*window, "TabSheet7");
  // Clicking into a field and leaving it unchanged is no edit.
  window->control<QWidget>("DBEdit1")->setFocus();
  window->workspace().profiles.edit();
  EXPECT_TRUE(window->unsavedChanges().isEmpty());
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(boxes_.shown().empty());
}

// A profile typed into an empty table, not yet saved: the list shows nothing for it, so the
// question is the only place that names it.
TEST_F(EverydaySlipsTest, ANewProfileIsNamedAsNew) {
  fillHome("empty");
  std::filesystem::remove(paths_.profileTable());
  data::Table::createFile(paths_.profileTable(), data::profileFields());
  auto window = shownWindow();
  showPage(*window, "TabSheet7");
  auto* code = window->control<QLineEdit>("DBEdit1");
  code->setFocus();
  QTest::keyClicks(code, "X9");
  EXPECT_EQ(window->unsavedChanges(), QStringList{"New evaluation: Code"});
  window->control<QLineEdit>("DBEdit2")->setFocus();  // leaving the field writes it, still unsaved
  QTest::keyClicks(window->control<QLineEdit>("DBEdit2"), "Welder");
  EXPECT_EQ(window->unsavedChanges(), QStringList{"New evaluation: Code, Position offered"});
}

// A session that ends without room for a question keeps the typed text; one that may ask is
// cancelled by Cancel.
TEST_F(EverydaySlipsTest, SessionEndSavesWhenItCannotAsk) {
  auto window = shownWindow();
  showPage(*window, "TabSheet7");
  auto* code = window->control<QLineEdit>("DBEdit1");
  code->selectAll();
  QTest::keyClicks(code, "NEW");
  EXPECT_FALSE(window->settleUnsavedChanges(true)) << "Cancel, the script's Escape";
  EXPECT_TRUE(window->settleUnsavedChanges(false));
  EXPECT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(stored(window->workspace().profiles, 0, data::profile::kCode), "NEW");
}

TEST_F(EverydaySlipsTest, DestructiveQuestionsNameWhatGoesAndOperationsSayWhatTheyDid) {
  auto window = shownWindow();
  const auto click = [&](const char* button) {
    window->control<QPushButton>(button)->click();
    drainEvents();
  };
  const auto lastBox = [&] { return boxes_.shown().back().text.toStdString(); };
  const auto status = [&] { return window->statusBar()->currentMessage().toStdString(); };

  window->workspace().candidates.next();
  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button2");
  EXPECT_EQ(lastBox(), "CAUTION !!!\rDo you want to DELETE this cv?\r" + std::string("Müller, row 2"));
  EXPECT_EQ(status(), "Candidate deleted: Müller, row 2");

  click("Button8");  // unanswered: "&Nein"
  EXPECT_EQ(lastBox(), "CAUTION !!!\rDo you want to DELETE already existing correspondence?\rSchulz, row 2");
  EXPECT_EQ(status(), "Candidate deleted: Müller, row 2") << "nothing done, nothing said";

  showPage(*window, "TabSheet7");
  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button14");
  EXPECT_EQ(lastBox(), "CAUTION !!!\rDo you want to DELETE this evaluation?\rP1 Clerk, row 1");
  EXPECT_EQ(status(), "Evaluation deleted: P1 Clerk, row 1");
  click("Button19");
  EXPECT_EQ(status(), "Profile saved");
  click("Button17");
  EXPECT_EQ(lastBox(), "CAUTION !!!\rDo you want to DELETE ALL evaluations?\r1 evaluation");

  showPage(*window, "TabSheet1");
  click("Button7");
  EXPECT_EQ(status(), "2 candidates scored, 0 with points");
  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button3");
  EXPECT_EQ(lastBox(), "CAUTION !!!\rDo you want to DELETE ALL cvs?\r2 candidates");
  EXPECT_EQ(status(), "2 candidates deleted");
  EXPECT_EQ(window->workspace().candidates.rowIds().size(), 0u);
}

// Keyboard only: Ctrl+L reaches the candidate list, the arrow keys move the candidate, Tab reaches
// the buttons, and Enter presses the focused one. Enter on the delete-all question answers
// "&Nein" (a real box here, no script), so nothing is deleted.
TEST(EverydaySlipsKeyboardTest, EnterPressesTheFocusedButtonAndDeletesNothingOnTheQuestion) {
  dz::testing::TempDir dir;
  data::AppPaths paths;
  paths.base = dir.path() / "home";
  paths.createOnFirstStart();
  appendRows(paths.candidateTable(), data::candidateFields(),
             {{{"Lastname", "A"}}, {{"Lastname", "B"}}, {{"Lastname", "C"}}, {{"Lastname", "D"}}, {{"Lastname", "E"}}});
  MainWindow window(paths);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
  auto* grid = window.control<DataGrid>("DBGrid1");
  EXPECT_TRUE(grid->hasFocus());
  QTest::keyClick(grid, Qt::Key_Down);
  QTest::keyClick(grid, Qt::Key_Down);
  data::Table& candidates = window.workspace().candidates;
  EXPECT_EQ(candidates.fieldByName("Lastname").asString(), "C");

  QString asked;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer.stop();
    asked = box->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  timer.start();
  auto* deleteAll = window.control<QPushButton>("Button3");
  deleteAll->setFocus();
  QTest::keyClick(deleteAll, Qt::Key_Return);
  drainEvents();

  EXPECT_EQ(asked, "CAUTION !!!\nDo you want to DELETE ALL cvs?\n5 candidates");
  EXPECT_EQ(candidates.rowIds().size(), 5u);
  EXPECT_EQ(candidates.fieldByName("Lastname").asString(), "C");
}

}  // namespace
}  // namespace dz::app
