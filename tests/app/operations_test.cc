// Clicks through a letter and a scoring pass in the real main window, by object names.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "app/data_grid.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "data/field_lists.h"

namespace dz::app {
namespace {

using testing::appendRows;
using testing::drainEvents;

class OperationsTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    appendRows(paths_.profileTable(), data::profileFields(),
               {{{"Code", "100"}, {"Position", "Clerk"}, {"Gender", "Female"}, {"Education1", "Diploma"},
                 {"Computer1", "Excel"}, {"Invitation", "Saved text"}}});
    appendRows(paths_.candidateTable(), data::candidateFields(),
               {{{"Code", "100"}, {"Lastname", "Meier"}, {"Gender", "Female"},
                 {"Education", "2001#a4#Diploma#a5#Bonn\r\n"}, {"Computer", "Excel#e1#\r\nWord#e1#\r\n"}},
                {{"Code", "200"}, {"Lastname", "Other"}, {"Gender", "Female"}, {"Computer", "Excel#e1#"}}});
  }

  void click(MainWindow& window, const char* button) {
    auto* b = window.control<QPushButton>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
    drainEvents();
  }

  std::string candidateCell(MainWindow& window, int row, int column) {
    auto* grid = window.control<DataGrid>("DBGrid1");
    return grid->model()->index(row, column).data().toString().toStdString();
  }
};

TEST_F(OperationsTest, LetterFromUnsavedTemplateThenScoring) {
  auto window = openWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* pages = window->control<QTabWidget>("PageControl1");

  // Type a new invitation text on its page without saving it.
  pages->setCurrentWidget(window->control<QWidget>("TabSheet4"));
  auto* invitation = window->control<QPlainTextEdit>("DBMemo3");
  invitation->selectAll();
  QTest::keyClicks(invitation, "Typed invitation");
  pages->setCurrentWidget(window->control<QWidget>("TabSheet1"));

  click(*window, "Button4");  // "Interview inviation"
  EXPECT_TRUE(boxes_.shown().empty()) << boxes_.shown().front().text.toStdString();
  EXPECT_EQ(candidateCell(*window, 0, 3), "Interview invitation");
  pages->setCurrentWidget(window->control<QWidget>("TabSheet3"));
  EXPECT_EQ(window->control<QPlainTextEdit>("DBMemo2")->toPlainText().toStdString(),
            "Dear Mrs. Meier,\nTyped invitation\n\n");

  // A second letter for the same candidate is refused: the status is not empty.
  pages->setCurrentWidget(window->control<QWidget>("TabSheet1"));
  click(*window, "Button6");
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Refusal);
  boxes_.clearShown();

  click(*window, "Button7");  // "Evaluation Points"
  EXPECT_TRUE(boxes_.shown().empty());
  EXPECT_EQ(candidateCell(*window, 0, 1), "2") << "Diploma and Excel match";
  EXPECT_EQ(candidateCell(*window, 1, 1), "0") << "another code gets no points";

  // "Delete Candidate" asks first, naming the candidate (the pass ended on the last); "&Nein"
  // keeps the candidate.
  boxes_.setNextAnswers({BoxAnswer::No});
  click(*window, "Button2");
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Warning);
  EXPECT_EQ(boxes_.shown()[0].text.toStdString(), "CAUTION !!!\rDo you want to DELETE this cv?\rOther, row 2");
  EXPECT_EQ(window->control<DataGrid>("DBGrid1")->model()->rowCount(), 2);
}

}  // namespace
}  // namespace dz::app
