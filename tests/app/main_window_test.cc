/*
 * Checks the main window's build and its handling of data. The first tests cover page order and
 * captions, buttons, bound controls with their fields, help labels and menus. The later tests
 * cover how the two tables open at start, how a typed value survives a grid click, how choice
 * boxes hand over text and how memo text is posted. Each test plants rows with appendRows where
 * needed, opens a window with openWindow, and reaches controls by object name through control<T>.
 * Results come from the workspace's tables and models, the grids' models, the boxes_ record and
 * the status bar. The last test builds a whole Program on a fresh base directory.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <fstream>

#include "app/bound_combo_box.h"
#include "app/bound_line_edit.h"
#include "app/bound_memo.h"
#include "app/data_grid.h"
#include "app/picture_control.h"
#include "app/program.h"
#include "app_test_support.h"
#include "data/field_lists.h"
#include "dz_version.h"
#include "evaluation/choice_lists.h"

namespace dz::app {
namespace {

using testing::appendRows;
using testing::drainEvents;
using testing::WindowTest;

// Climbs the parents from the control itself up to the first widget whose name starts with
// TabSheet. A control on no page gives an empty string.
QString pageOf(QWidget* control) {
  for (QWidget* w = control; w != nullptr; w = w->parentWidget()) {
    if (w->objectName().startsWith(QStringLiteral("TabSheet"))) return w->objectName();
  }
  return {};
}

// visualRect gives an invalid rectangle for a row that is not laid out, so the assert stops there
// with a message instead of clicking at an arbitrary point. The click goes to the viewport, where
// item views receive mouse input.
void clickRow(DataGrid* grid, int row) {
  const QRect cell = grid->visualRect(grid->model()->index(row, 0));
  ASSERT_TRUE(cell.isValid()) << "row " << row << " is not laid out";
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

class MainWindowTest : public WindowTest {};

TEST_F(MainWindowTest, NinePagesInOrderWithCandidateShownFirst) {
  auto window = openWindow();
  EXPECT_EQ(window->windowTitle(), "Velmo");
  EXPECT_EQ(window->size(), QSize(962, 518));
  auto* pages = window->control<QTabWidget>("PageControl1");
  ASSERT_NE(pages, nullptr);
  const std::pair<const char*, const char*> expected[] = {{"TabSheet1", "Candidate"},
                                                          {"TabSheet2", "Candidates CV+Letter"},
                                                          {"TabSheet8", "References"},
                                                          {"TabSheet3", "Correspondence"},
                                                          {"TabSheet7", "Evaluation"},
                                                          {"TabSheet9", "Evaluation criteria"},
                                                          {"TabSheet4", "Interview invitation"},
                                                          {"TabSheet5", "Send CV"},
                                                          {"TabSheet6", "Refusal"}};
  // The page order does not follow the sheet numbers: TabSheet8 comes third and TabSheet9 sixth.
  ASSERT_EQ(pages->count(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages->widget(i)->objectName(), expected[i].first);
    EXPECT_EQ(pages->tabText(i), expected[i].second);
  }
  EXPECT_EQ(pages->currentIndex(), 0);
}

TEST_F(MainWindowTest, ButtonsHaveTheirCaptionsPagesAndVisibility) {
  auto window = openWindow();
  const struct {
    const char* name;
    const char* caption;
    const char* page;
  } buttons[] = {
      {"Button1", "Save/Change Code", "TabSheet1"},
      {"Button2", "Delete Candidate", "TabSheet1"},
      {"Button3", "Del. ALL Candidates", "TabSheet1"},
      {"Button4", "Interview inviation", "TabSheet1"},
      {"Button5", "Send CV", "TabSheet1"},
      {"Button6", "Refusal", "TabSheet1"},
      {"Button7", "Evaluation Points", "TabSheet1"},
      {"Button8", "Delete Status", "TabSheet1"},
      {"Button18", "Dateneinlesen", "TabSheet1"},
      {"Button9", "Save", "TabSheet3"},
      {"Button13", "Insert Evaluation", "TabSheet7"},
      {"Button14", "Delete Evaluation", "TabSheet7"},
      {"Button17", "Del. ALL Evaluations", "TabSheet7"},
      {"Button19", "Save", "TabSheet7"},
      {"Button15", "Save", "TabSheet7"},
      {"Button16", "Save", "TabSheet9"},
      {"Button10", "Save", "TabSheet4"},
      {"Button11", "Save", "TabSheet5"},
      {"Button12", "Save", "TabSheet6"},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.name);
    auto* button = window->control<QPushButton>(b.name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), b.caption);
    EXPECT_EQ(pageOf(button), b.page);
    // Only Button18, the import button, is hidden. The ImportCVs1 menu item clicks it.
    EXPECT_EQ(button->isHidden(), std::string_view(b.name) == "Button18");
  }
}

TEST_F(MainWindowTest, BoundControlsShowTheirFields) {
  auto window = openWindow();
  data::Table* profiles = &window->workspace().profiles;
  data::Table* candidates = &window->workspace().candidates;
  // Each entry pairs a control name with the field and table its binding must use and the page the
  // control sits on.
  struct Bound {
    std::string name;
    std::string field;
    data::Table* table;
    const char* page;
  };
  std::vector<Bound> bound = {
      {"DBEdit1", "Code", profiles, "TabSheet7"},
      {"DBEdit2", "Position", profiles, "TabSheet7"},
      {"DBEdit3", "Agefrom", profiles, "TabSheet7"},
      {"DBEdit4", "Ageto", profiles, "TabSheet7"},
      {"DBEdit5", "Employment", profiles, "TabSheet9"},
      {"DBComboBox1", "Gender", profiles, "TabSheet7"},
      {"DBComboBox2", "Family", profiles, "TabSheet7"},
      {"DBComboBox3", "Nationality", profiles, "TabSheet7"},
      {"DBMemo1", "Summary", candidates, "TabSheet2"},
      {"DBMemo2", "Correspondence", candidates, "TabSheet3"},
      {"DBMemo3", "Invitation", profiles, "TabSheet4"},
      {"DBMemo4", "Sendcv", profiles, "TabSheet5"},
      {"DBMemo5", "Refusal", profiles, "TabSheet6"},
      {"DBMemo6", "Education", candidates, "TabSheet1"},
      {"DBImage1", "Photo", candidates, "TabSheet1"},
  };
  // DBComboBox4 to DBComboBox23 form four rows of five. Row r, entry i is DBComboBox(4+5r+i),
  // bound to the row's name plus i+1. For example, r=1 and i=2 give DBComboBox11, bound to
  // Computer3.
  const char* rows[] = {"Education", "Computer", "Language", "Stayabroad"};
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 5; ++i) {
      bound.push_back({"DBComboBox" + std::to_string(4 + r * 5 + i), rows[r] + std::to_string(i + 1),
                       profiles, "TabSheet9"});
    }
  }
  // DBImage2 to DBImage11 show Ref1 to Ref10 on the references page. DBImage1 is the photo on the
  // candidate page.
  for (int ref = 1; ref <= 10; ++ref) {
    bound.push_back(
        {"DBImage" + std::to_string(ref + 1), "Ref" + std::to_string(ref), candidates, "TabSheet8"});
  }

  for (const Bound& b : bound) {
    SCOPED_TRACE(b.name);
    QWidget* widget = window->control<QWidget>(b.name.c_str());
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(pageOf(widget), b.page);
    const data::FieldBinding* binding = nullptr;
    // Only one cast matches each bound control kind. Any other type leaves binding null and fails
    // the assert that follows.
    if (auto* edit = qobject_cast<BoundLineEdit*>(widget)) binding = &edit->binding();
    if (auto* box = qobject_cast<BoundComboBox*>(widget)) binding = &box->binding();
    if (auto* memo = qobject_cast<BoundMemo*>(widget)) binding = &memo->binding();
    if (auto* picture = qobject_cast<PictureControl*>(widget)) binding = &picture->binding();
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->fieldName(), b.field);
    EXPECT_EQ(&binding->table(), b.table);
  }
  // choiceField(n) for n from 1 to 23 must return DBComboBox n. This covers the three combos of
  // TabSheet7 and the twenty of TabSheet9.
  for (int n = 1; n <= 23; ++n)
    EXPECT_EQ(window->choiceField(n)->objectName(), QStringLiteral("DBComboBox%1").arg(n));

  // The operations reach the memos through the workspace: the window must show those models.
  EXPECT_EQ(&window->control<BoundMemo>("DBMemo2")->binding(), &window->workspace().correspondence);
  EXPECT_EQ(&window->control<BoundMemo>("DBMemo6")->binding(), &window->workspace().scoringMemo);

  EXPECT_TRUE(window->control<QWidget>("DBMemo6")->isHidden());
  EXPECT_TRUE(window->control<QWidget>("DBEdit5")->isHidden());
  EXPECT_TRUE(window->control<BoundMemo>("DBMemo1")->isReadOnly());
  EXPECT_FALSE(window->control<BoundMemo>("DBMemo2")->isReadOnly());
  // The five visible memos do not wrap lines, always show both scroll bars and use a 13-pixel
  // font.
  for (const char* memo : {"DBMemo1", "DBMemo2", "DBMemo3", "DBMemo4", "DBMemo5"}) {
    SCOPED_TRACE(memo);
    auto* m = window->control<BoundMemo>(memo);
    EXPECT_EQ(m->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(m->font().pixelSize(), 13);
  }

  auto* grid1 = window->control<DataGrid>("DBGrid1");
  auto* grid5 = window->control<DataGrid>("DBGrid5");
  ASSERT_NE(grid1, nullptr);
  ASSERT_NE(grid5, nullptr);
  // The header titles give the columns: DBGrid1 has five and DBGrid5 has two.
  QStringList titles1, titles5;
  for (int c = 0; c < grid1->model()->columnCount(); ++c)
    titles1 << grid1->model()->headerData(c, Qt::Horizontal).toString();
  for (int c = 0; c < grid5->model()->columnCount(); ++c)
    titles5 << grid5->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles1, QStringList({"Code", "Points", "Position", "Status", "Lastname"}));
  EXPECT_EQ(titles5, QStringList({"Code", "Position"}));
  EXPECT_EQ(window->control<QWidget>("Edit1")->parentWidget()->objectName(), "TabSheet1");
}

TEST_F(MainWindowTest, PagesShowTheirHelpTexts) {
  auto window = openWindow();
  const std::string dataDir = paths_.dataDir().string();
  // The first help text contains the test's data directory path, so it is built at run time.
  const std::pair<const char*, std::string> texts[] = {
      {"TabSheet1",
       "To import CVs you can either use the email-funktion (press Email) or import CVs manually (1st.save "
       "both files "
       "*.db + *.mb into " +
           dataDir + ", 2nd.press File)"},
      {"TabSheet1",
       "To sort the CVs more easy, it is better to give each offered position and candidate a code number. "
       "Both can "
       "then be matched."},
      {"TabSheet2", "Candidates CV and Letter"},
      {"TabSheet8", "Please click on Reference to enlarge."},
      {"TabSheet3",
       "By writing a text into 'Interview invitation', 'Send CV' or 'Refusal' and pressing the appropiate "
       "button on "
       "the card 'Candidate' this text will change. You can save an individual text here."},
      {"TabSheet7",
       "Overview of the saved evaluations. For each evaluation 'Evaluation criteria', 'Interview "
       "invitation', Send "
       "CV', 'Refusal' will be saved individually."},
      {"TabSheet7", "Code for position"},
      {"TabSheet7", "Position offered"},
      {"TabSheet7", "Only fill out values if this is a MUST criteria for your company."},
      {"TabSheet7", "If left empty each criteria will be ignored."},
      {"TabSheet7", "If filled out: candidates which do not match will get 0 points."},
      {"TabSheet7", "By pressing 'Evaluation Points' on the card 'Candidate' each "},
      {"TabSheet7", "candidate will get points."},
      {"TabSheet7", "Gender"},
      {"TabSheet7", "Age between (Years)"},
      {"TabSheet7", "and"},
      {"TabSheet7", "Family Status"},
      {"TabSheet7", "Nationality from"},
      {"TabSheet9", "These are CAN criterias."},
      {"TabSheet9", "If left empty each criteria will be ignored."},
      {"TabSheet9", "If filled out: candidates which match will recieve points for every match."},
      {"TabSheet9", "Education (Degree)"},
      {"TabSheet9", "Computer"},
      {"TabSheet9", "Language"},
      {"TabSheet9", "Stay abroad (Country)"},
      {"TabSheet4",
       "Interview invitation. You can write a text here. By pressing 'Interview invitaion' on the card "
       "'Candidate' "
       "this text will be saved into 'Correspondence'. "},
      {"TabSheet5",
       "Send CV. You can write a text here for the candidate to send his Paper-CV. By pressing 'Send CV' on "
       "the card "
       "'Candidate' this text will be saved into 'Correspondence'. "},
      {"TabSheet6",
       "Refusal. You can write a text here to send a refusal letter to the candidate. By pressing 'Refusal' "
       "on the "
       "card 'Candidate' this text will be saved into 'Correspondence'. "},
  };
  for (const auto& [pageName, text] : texts) {
    SCOPED_TRACE(text);
    auto* page = window->control<QWidget>(pageName);
    ASSERT_NE(page, nullptr);
    bool found = false;
    // A text counts as found only if some label on that page shows it and is not hidden.
    for (QLabel* label : page->findChildren<QLabel*>()) {
      if (label->text() == QString::fromStdString(text) && !label->isHidden()) found = true;
    }
    EXPECT_TRUE(found);
  }
  // The employment label exists but is hidden, as its field DBEdit5 is.
  bool hiddenEmploymentLabel = false;
  for (QLabel* label : window->control<QWidget>("TabSheet9")->findChildren<QLabel*>()) {
    if (label->text() == "Employment (duration in Years)") hiddenEmploymentLabel = label->isHidden();
  }
  EXPECT_TRUE(hiddenEmploymentLabel);
}

TEST_F(MainWindowTest, MenuItemsAndWhatTheyRun) {
  auto window = openWindow();
  // Each top-level menu with its items' object names and shown captions, in order. The item named
  // Close1 is Printer Setup, and Close2 is Close.
  const std::vector<std::pair<QString, std::vector<std::pair<const char*, const char*>>>> menus = {
      {"File",
       {{"ImportCVs1", "Import CVs (manual)"},
        {"PrintCV1", "Print CV"},
        {"PrintCVwithReferences1", "Print CV with References"},
        {"Close1", "Printer Setup"},
        {"DataProtection1", "Data protection\u2026"},
        {"Close2", "Close"}}},
      {"Email", {{"SendRecieve1", "Send / Recieve"}, {"Adjustments1", "Adjustments"}}},
      {"Help", {{"About1", "About"}}},
  };
  const QList<QAction*> top = window->menuBar()->actions();
  ASSERT_EQ(top.size(), 3);
  for (std::size_t m = 0; m < menus.size(); ++m) {
    SCOPED_TRACE(menus[m].first.toStdString());
    // Each caption carries an access letter ("&"); the text shown is the caption without it.
    const auto shown = [](const QAction* action) {
      EXPECT_TRUE(action->text().contains(QLatin1Char('&'))) << action->text().toStdString();
      return QString(action->text()).remove(QLatin1Char('&'));
    };
    EXPECT_EQ(shown(top[static_cast<qsizetype>(m)]), menus[m].first);
    const QList<QAction*> items = top[static_cast<qsizetype>(m)]->menu()->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(menus[m].second.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i]->objectName(), menus[m].second[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(shown(items[i]), menus[m].second[static_cast<std::size_t>(i)].second);
    }
  }

  // "About" names the program and the version it was built as.
  window->control<QAction>("About1")->trigger();
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Message);
  // The About text starts with the program name, a newline and the built version kVersion.
  EXPECT_TRUE(boxes_.shown()[0].text.startsWith(QStringLiteral("direzavuzedidoz\nVersion ") +
                                                QString::fromLatin1(kVersion)))
      << boxes_.shown()[0].text.toStdString();
  boxes_.clearShown();

  // "Import CVs (manual)" clicks the hidden import button, which stays hidden and runs the import:
  // a file that is no table stays and is named in the error box, a lone blob file goes.
  { std::ofstream(paths_.dataDir() / "BROKEN.db") << "not a table"; }
  { std::ofstream(paths_.dataDir() / "LONE.mb") << "blob"; }
  auto* import = window->control<QPushButton>("Button18");
  // The spy shows that the menu item runs the import by clicking the hidden button.
  QSignalSpy clicks(import, &QPushButton::clicked);
  window->control<QAction>("ImportCVs1")->trigger();
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_TRUE(import->isHidden());
  // A file that is not a table gives one error box naming it. The file stays in place, the lone
  // blob is removed, no candidate is added, and the status bar counts the failure.
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Error);
  EXPECT_TRUE(boxes_.shown()[0].text.contains("BROKEN.db")) << boxes_.shown()[0].text.toStdString();
  EXPECT_TRUE(std::filesystem::exists(paths_.dataDir() / "BROKEN.db"));
  EXPECT_FALSE(std::filesystem::exists(paths_.dataDir() / "LONE.mb"));
  EXPECT_EQ(window->workspace().candidates.rowIds().size(), 0u);
  EXPECT_EQ(window->statusBar()->currentMessage(), "1 CV table could not be read")
      << "the status bar counts what the error box names";
  // A second run with BROKEN.db still there has no check of its own. After BROKEN.db is removed, a
  // third run finds no tables and the status bar names the data directory.
  window->control<QAction>("ImportCVs1")->trigger();
  std::filesystem::remove(paths_.dataDir() / "BROKEN.db");
  window->control<QAction>("ImportCVs1")->trigger();
  EXPECT_EQ(window->statusBar()->currentMessage(),
            QStringLiteral("No CV tables in %1").arg(QString::fromStdString(paths_.dataDir().string())));
  boxes_.clearShown();

  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Close2 hides the window without showing any box.
  window->control<QAction>("Close2")->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MainWindowTest, MissingProfileTableShowsOneErrorAndOpensNoTable) {
  appendRows(paths_.candidateTable(), data::candidateFields(), {{{"Code", "C1"}}, {{"Code", "C2"}}});
  // The candidate table has rows but the profile table is gone. The result is one error box naming
  // search.db, and neither table opens, including the candidate table that is present.
  std::filesystem::remove(paths_.profileTable());

  auto window = openWindow();

  ASSERT_EQ(boxes_.shown().size(), 1u);
  const auto& box = boxes_.shown()[0];
  EXPECT_EQ(box.kind, BoxKind::Error);
  EXPECT_EQ(box.caption, "direzavuzedidoz");
  EXPECT_TRUE(box.text.contains("search.db")) << box.text.toStdString();
  EXPECT_FALSE(window->workspace().profiles.active());
  EXPECT_FALSE(window->workspace().candidates.active());
  EXPECT_EQ(window->control<DataGrid>("DBGrid1")->model()->rowCount(), 0);
  EXPECT_EQ(window->control<DataGrid>("DBGrid5")->model()->rowCount(), 0);
  // With the tables closed, the bound controls are read-only and both grids are empty.
  EXPECT_TRUE(window->control<QLineEdit>("DBEdit1")->isReadOnly());
  EXPECT_TRUE(window->control<BoundMemo>("DBMemo2")->isReadOnly());
  EXPECT_EQ(window->control<QTabWidget>("PageControl1")->currentIndex(), 0);
}

TEST_F(MainWindowTest, BothTablesOpenAtStart) {
  appendRows(paths_.candidateTable(), data::candidateFields(), {{{"Code", "C1"}}, {{"Code", "C2"}}});
  appendRows(paths_.profileTable(), data::profileFields(), {{{"Code", "P1"}, {"Position", "Clerk"}}});
  auto window = openWindow();
  EXPECT_TRUE(boxes_.shown().empty());
  EXPECT_EQ(window->control<DataGrid>("DBGrid1")->model()->rowCount(), 2);
  EXPECT_EQ(window->control<DataGrid>("DBGrid5")->model()->index(0, 1).data().toString(), "Clerk");
  // After opening, the profile table's current row is the first, so DBEdit1 shows P1 and stays
  // editable.
  EXPECT_EQ(window->control<QLineEdit>("DBEdit1")->text(), "P1");
  EXPECT_FALSE(window->control<QLineEdit>("DBEdit1")->isReadOnly());
}

TEST_F(MainWindowTest, TypedProfileCodeIsKeptWhenAnotherProfileIsClicked) {
  appendRows(paths_.profileTable(), data::profileFields(),
             {{{"Code", "A1"}, {"Position", "Clerk"}}, {{"Code", "B2"}, {"Position", "Driver"}}});
  auto window = openWindow();
  window->control<QTabWidget>("PageControl1")->setCurrentWidget(window->control<QWidget>("TabSheet7"));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  auto* code = window->control<QLineEdit>("DBEdit1");
  code->selectAll();
  // Typing into the bound edit puts the profile table into Editing.
  QTest::keyClicks(code, "NEW ");
  EXPECT_EQ(window->workspace().profiles.state(), data::TableState::Editing);
  EXPECT_EQ(code->text(), "NEW ");

  auto* grid = window->control<DataGrid>("DBGrid5");
  // The click on row 1 posts the typed code to row 0 before it moves. The stored value is "NEW "
  // with its blank, the table is back in Browsing and the edit shows B2.
  clickRow(grid, 1);

  data::Table& profiles = window->workspace().profiles;
  const std::vector<std::int64_t> ids = profiles.rowIds();
  const int codeColumn[] = {data::profile::kCode};
  EXPECT_EQ(profiles.storedValues(ids[0], codeColumn)[0], "NEW ");
  EXPECT_EQ(profiles.currentRowId(), ids[1]);
  EXPECT_EQ(profiles.state(), data::TableState::Browsing);
  EXPECT_EQ(code->text(), "B2");
  EXPECT_EQ(grid->model()->index(0, 0).data().toString(), "NEW ");
  EXPECT_EQ(grid->currentIndex().row(), 1);
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MainWindowTest, TypingIntoAnEmptyTableStartsANewRowAndKeepsTheText) {
  auto window = openWindow();
  auto* code = window->control<QLineEdit>("DBEdit1");
  auto* position = window->control<QLineEdit>("DBEdit2");
  // With no rows, typing starts an insert. Typing into the second field joins the same new row.
  QTest::keyClicks(code, "X9");
  QTest::keyClicks(position, "Welder");
  EXPECT_EQ(window->workspace().profiles.state(), data::TableState::Inserting);
  EXPECT_EQ(code->text(), "X9");
  EXPECT_EQ(position->text(), "Welder");

  // post stores the new row. The grid then has one row, and the edit keeps X9 because the stored
  // row is current.
  window->workspace().profiles.post();
  EXPECT_EQ(window->control<DataGrid>("DBGrid5")->model()->rowCount(), 1);
  EXPECT_EQ(window->control<DataGrid>("DBGrid5")->model()->index(0, 1).data().toString(), "Welder");
  EXPECT_EQ(code->text(), "X9");
}

TEST_F(MainWindowTest, ChoiceFieldsOfferTheirListsAndHandOverTextExactly) {
  appendRows(paths_.profileTable(), data::profileFields(), {{{"Code", "A1"}, {"Gender", "Female"}}});
  auto window = openWindow();
  // Each choice field's box is bound to its field and lists the items of choice_lists. The count
  // and the first and last items are compared.
  for (const auto& choice : evaluation::choice_lists::choiceFields()) {
    SCOPED_TRACE(std::string(choice.control));
    auto* box = window->control<BoundComboBox>(std::string(choice.control).c_str());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->binding().fieldName(), choice.field);
    ASSERT_EQ(box->count(), static_cast<int>(choice.items.size()));
    EXPECT_EQ(box->itemText(0).toStdString(), choice.items.front());
    EXPECT_EQ(box->itemText(box->count() - 1).toStdString(), choice.items.back());
  }
  // Filling the lists leaves the field's value shown.
  EXPECT_EQ(window->choiceField(1)->currentText(), "Female");
  // Gender is choiceField 1 and shows the stored Female. choiceField 2 has no value in the row and
  // shows empty text.
  EXPECT_EQ(window->choiceField(2)->currentText(), "");

  window->control<QTabWidget>("PageControl1")->setCurrentWidget(window->control<QWidget>("TabSheet9"));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  BoundComboBox* computer = window->choiceField(9);
  const int count = computer->count();
  // Picking an entry hands it over with its trailing blank; typing goes on from there.
  emit computer->activated(0);
  EXPECT_EQ(window->workspace().profiles.state(), data::TableState::Editing);
  window->workspace().profiles.post();
  EXPECT_EQ(window->workspace().profiles.fieldByName("Computer1").asString(), "Word Processing ");
  EXPECT_EQ(computer->currentText(), "Word Processing ");

  // The typed x continues after the stored text and its blank.
  QTest::keyClicks(computer->lineEdit(), "x");
  window->workspace().profiles.post();
  EXPECT_EQ(window->workspace().profiles.fieldByName("Computer1").asString(), "Word Processing x");
  // Typing into the editable box adds no entry to its list.
  EXPECT_EQ(computer->count(), count);
}

TEST_F(MainWindowTest, GridClickMovesTheCurrentCandidate) {
  appendRows(paths_.candidateTable(), data::candidateFields(),
             {{{"Code", "C1"}, {"Summary", "first\r\nCV"}},
              {{"Code", "C2"}, {"Summary", "second"}},
              {{"Code", "C3"}, {"Summary", "third\r\nCV\r\n"}}});
  auto window = openWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  // Clicking the third row makes C3 the current candidate.
  clickRow(window->control<DataGrid>("DBGrid1"), 2);

  data::Table& candidates = window->workspace().candidates;
  EXPECT_EQ(candidates.currentRowId(), candidates.rowIds()[2]);
  EXPECT_EQ(candidates.fieldByName("Code").asString(), "C3");
  // The summary page shows the new current candidate when it is opened.
  window->control<QTabWidget>("PageControl1")->setCurrentWidget(window->control<QWidget>("TabSheet2"));
  // The stored CR LF line ends appear as LF in the memo. The workspace's summary model is expected
  // to count 2 for this text.
  EXPECT_EQ(window->control<BoundMemo>("DBMemo1")->toPlainText(), "third\nCV\n");
  EXPECT_EQ(window->workspace().summary.count(), 2);
}

TEST_F(MainWindowTest, EditedCorrespondenceIsPostedWithCrLf) {
  appendRows(paths_.candidateTable(), data::candidateFields(),
             {{{"Code", "C1"}, {"Correspondence", "Dear Mr X,\r\n"}}, {{"Code", "C2"}}});
  auto window = openWindow();
  window->control<QTabWidget>("PageControl1")->setCurrentWidget(window->control<QWidget>("TabSheet3"));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* memo = window->control<BoundMemo>("DBMemo2");
  // The stored CR LF appears as LF in the memo.
  EXPECT_EQ(memo->toPlainText(), "Dear Mr X,\n");

  memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(memo, "thanks");
  EXPECT_EQ(window->workspace().correspondence.line(1), "thanks");
  window->workspace().candidates.next();  // a move posts the pending text

  data::Table& candidates = window->workspace().candidates;
  const int column[] = {data::candidate::kCorrespondence};
  // The posted value joins the lines with CR LF. The stored text ended in CR LF, and "thanks"
  // followed on the new line.
  EXPECT_EQ(candidates.storedValues(candidates.rowIds()[0], column)[0], "Dear Mr X,\r\nthanks");
  // Row 1 (C2) has no correspondence, so after the move the memo shows empty text.
  EXPECT_EQ(memo->toPlainText(), "");
}

TEST_F(MainWindowTest, ProgramCreatesTheBaseDirectoryAndItsThreeWindows) {
  // The base directory does not exist yet. Program creates both tables and the data directory
  // under it and opens both tables.
  data::AppPaths fresh{dir_.path() / "fresh"};
  Program program(fresh);
  EXPECT_TRUE(std::filesystem::exists(fresh.profileTable()));
  EXPECT_TRUE(std::filesystem::exists(fresh.candidateTable()));
  EXPECT_TRUE(std::filesystem::is_directory(fresh.dataDir()));
  EXPECT_TRUE(program.mainWindow().workspace().profiles.active());
  EXPECT_TRUE(program.mainWindow().workspace().candidates.active());
  EXPECT_EQ(program.mailWindow().windowTitle(), "Velmo - email");
  EXPECT_EQ(program.mailWindow().size(), QSize(344, 688));  // grown downward for the sign-in
  EXPECT_EQ(program.viewer().windowTitle(), "Velmo - reference");
  EXPECT_EQ(program.viewer().size(), QSize(751, 480));
  EXPECT_FALSE(program.mailWindow().isVisible());
  EXPECT_FALSE(program.viewer().isVisible());
  // The main window is linked to the mail window and the viewer that Program built.
  EXPECT_EQ(program.mainWindow().mailWindow(), &program.mailWindow());
  EXPECT_EQ(program.mainWindow().viewer(), &program.viewer());
  // showMainWindow shows only the main window. The mail window stays hidden and no box appears.
  program.showMainWindow();
  EXPECT_TRUE(program.mainWindow().isVisible());
  EXPECT_FALSE(program.mailWindow().isVisible());
  EXPECT_TRUE(boxes_.shown().empty());
}

}  // namespace
}  // namespace dz::app
