#pragma once

#include <QMainWindow>
#include <QRect>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/candidate_search_box.h"
#include "app/qt_dialogs.h"
#include "data/bindings.h"
#include "data/candidate_search.h"
#include "data/paths.h"
#include "data/workspace.h"

class QAbstractButton;
class QSocketNotifier;
class QTabWidget;
class QLabel;
class QLineEdit;

namespace dz::app {

class BoundComboBox;
class CvPrinting;
class BoundLineEdit;
class BoundMemo;
class DataGrid;
class PictureControl;

/// The main window "Velmo": the main menu, the page control `PageControl1` with its nine pages, and
/// the controls bound to the profile table (`search.db`) and the candidate table (`resumetotal.db`)
/// of the Workspace it owns.
///
/// Constructing builds every control over the closed tables, then opens the profile table and the
/// candidate table; an error there is shown in the error box, construction goes on, and the table
/// that failed and the ones after it stay closed with their lists and fields empty. Every control
/// that other code reaches has an object name (`DBGrid1`, `Button7`, `DBMemo2`, ...): find it with
/// `control<T>("Name")`. Each button and menu item runs one handler below; an exception the handler
/// lets through is shown in the error box; each operation ends with one line in the status bar that
/// says what it did. Closing the window ends the program; while a profile or a candidate holds
/// typed text that is not saved, closing first asks whether to save it, discard it or stay.
/// GUI thread only.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(data::AppPaths paths, QWidget* parent = nullptr);
  ~MainWindow() override;

  /// The tables and the memo models that the operations use.
  data::Workspace& workspace() { return *workspace_; }
  /// The operations' message boxes and busy cursor.
  data::Dialogs& dialogs() { return dialogs_; }

  /// The control named `name`, or nullptr.
  template <class T>
  T* control(const char* name) const {
    return findChild<T*>(QString::fromLatin1(name));
  }

  /// The text of `Edit1` (the code to assign) in the system code page.
  std::string codeToAssign() const;

  /// The mail window and the reference viewer, which the menu and the reference pictures show.
  /// Both must outlive this window; nullptr until set.
  void setOtherWindows(QWidget* mailWindow, QWidget* viewer) {
    mailWindow_ = mailWindow;
    viewer_ = viewer;
  }
  QWidget* mailWindow() const { return mailWindow_; }
  QWidget* viewer() const { return viewer_; }

  /// The printer and the print dialogs of the print menu items.
  CvPrinting& printing() { return *printing_; }

  /// The choice field `DBComboBox<number>` (1..23); nullptr for another number.
  BoundComboBox* choiceField(int number) const;

  /// Shows `text` in the status bar as what the last operation did; an empty text shows nothing.
  void showStatus(const QString& text);

  /// What holds typed text that no Post has stored yet, one line each, e.g.
  /// `Evaluation "P1", row 2: Code for position, Interview invitation text`. Empty when nothing.
  QStringList unsavedChanges() const;
  /// Before the program ends: when something is unsaved, asks (box Unsaved, naming it) and then
  /// posts it ("&Save"), drops it ("&Discard") or keeps the program running ("Cancel"). Returns
  /// whether the program may end; false also when saving failed (the error box shows why, the
  /// typed text stays pending). Without `mayAsk` (a session that ends without asking) it saves.
  bool settleUnsavedChanges(bool mayAsk = true);

  /// Ctrl+L: shows the page "Candidate" and puts the focus into the candidate list `DBGrid1`,
  /// where the arrow keys move the current candidate.
  void focusCandidateList();
  /// Ctrl+F: shows the page "Candidate" and puts the focus into the search box `SearchBox`.
  void focusSearchBox();
  /// Shows in `DuplicateLabel` which other candidates the current one may duplicate (nothing while
  /// it is being edited, an empty text when none).
  Q_SLOT void showDuplicateNote();
  /// Finds the candidates that may duplicate others again (for the tint of their rows in DBGrid1).
  void findDuplicateRows();
  /// findDuplicateRows soon, once however often it is asked for meanwhile.
  void scheduleDuplicateMarks();
  /// What the window shows after the first look at the lists: duplicate marks, due count.
  void afterFirstLook();
  /// Opens the tables, asking for the database server's password when the server wants one.
  void openTables();
  /// Shows what other desks change in the tables on a database server (nothing for SQLite files).
  void watchOtherDesks();
  void watchDescriptor(data::Table& table);
  void takeOtherDesksChanges(data::Table& table);
  /// F1: the help text of the page shown and the program's keys, in a plain message box.
  void showHelp();

  // Handlers, one per control (operation_handlers.cc, window_handlers.cc).
  void button1Click();                 // "Save/Change Code"
  void button2Click();                 // "Delete Candidate"
  void button3Click();                 // "Del. ALL Candidates"
  void button4Click();                 // "Interview inviation"
  void button5Click();                 // "Send CV"
  void button6Click();                 // "Refusal"
  void button7Click();                 // "Evaluation Points"
  void button8Click();                 // "Delete Status"
  void button9Click();                 // "Save" (Correspondence)
  void button10Click();                // "Save" (Interview invitation)
  void button11Click();                // "Save" (Send CV)
  void button12Click();                // "Save" (Refusal)
  void button13Click();                // "Insert Evaluation"
  void button14Click();                // "Delete Evaluation"
  void button15Click();                // "Save" (must-criteria)
  void button16Click();                // "Save" (Evaluation criteria)
  void button17Click();                // "Del. ALL Evaluations"
  void button18Click();                // hidden "Dateneinlesen": the CV table import
  void button19Click();                // "Save" (code and position)
  void importCVs1Click();              // "Import CVs (manual)": clicks Button18
  void printCV1Click();                // "Print CV"
  void printCVwithReferences1Click();  // "Print CV with References"
  void close1Click();                  // "Printer Setup"
  void close2Click();                  // "Close": closes the window
  void sendRecieve1Click();            // "Send / Recieve"
  void adjustments1Click();            // "Adjustments"
  void about1Click();                  // "About": the program's name and version
  void dataProtection1Click();         // "Data protection…": the due list (privacy_window.h)
  /// Says in the status bar how many candidates are due for erasure (nothing when none is).
  void showDueCount();
  /// A click on the reference picture of `Ref<reference>` (1..10, controls DBImage2..DBImage11).
  void dbImageClick(int reference);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildMenu();
  QWidget* newPage(const char* objectName, const char* caption);
  void buildCandidatePage();
  void buildSummaryPage();
  void buildReferencesPage();
  void buildCorrespondencePage();
  void buildEvaluationPage();
  void buildCriteriaPage();
  void buildTemplatePage(const char* objectName, const char* caption, const char* helpText,
                         const char* memoName, data::MemoBinding& binding, const char* buttonName,
                         void (MainWindow::*handler)());
  void fillChoiceLists();
  /// The search box's search: the candidates found for `text`, best first, as lines to show.
  /// The search box's lines for what a search found: last name, field and snippet.
  std::vector<CandidateSearchBox::Result> presentHits(const std::vector<data::SearchHit>& hits);
  void formCreate();
  void addShortcuts();
  /// Keeps `widget` at its designed distance from the `edges` of its parent when the window is
  /// resized: a widget anchored at both edges of a direction grows, one anchored at the right or
  /// bottom edge only moves. Widgets not anchored keep their place at the left and top.
  void anchor(QWidget* widget, Qt::Edges edges);

  QAbstractButton* addButton(QWidget* page, const char* objectName, const char* caption, QRect geometry,
                             void (MainWindow::*handler)());
  BoundLineEdit* addEditField(QWidget* page, const char* objectName, data::Table& table, const char* field,
                              QRect geometry);
  BoundComboBox* addChoiceField(QWidget* page, int number, data::Table& table, const char* field,
                                QRect geometry);
  BoundMemo* addMemo(QWidget* page, const char* objectName, data::MemoBinding& binding, QRect geometry);
  PictureControl* addPicture(QWidget* page, const char* objectName, const char* field, QRect geometry);

  std::unique_ptr<data::Workspace> workspace_;
  QtDialogs dialogs_;
  // Models of the controls the window adds to the workspace's; they outlive the controls.
  std::vector<std::unique_ptr<data::FieldBinding>> bindings_;
  std::unique_ptr<data::RowList> candidateList_;  // DBGrid1
  bool listPainted_ = false;   // the candidate list was painted once
  int firstLookWaits_ = 0;     // how often afterFirstLook waited for that
  bool firstLookDone_ = false;  // afterFirstLook has run
  bool marksPending_ = false;   // scheduleDuplicateMarks has a pass waiting
  QSocketNotifier* candidateNotifier_ = nullptr;  // other desks' changes, with a server
  QSocketNotifier* profileNotifier_ = nullptr;
  std::unique_ptr<data::RowList> profileList_;    // DBGrid5
  QTabWidget* pages_ = nullptr;
  QLineEdit* codeEdit_ = nullptr;             // Edit1
  CandidateSearchBox* searchBox_ = nullptr;   // SearchBox
  QLabel* duplicateLabel_ = nullptr;          // DuplicateLabel
  std::unordered_set<std::int64_t> duplicateRows_;  // row ids tinted in DBGrid1
  // The search box's searches, which run on a worker thread with a connection of their own.
  struct SearchWorker {
    std::mutex mutex;
    std::filesystem::path file;
    std::unique_ptr<data::CandidateSearch> search;
  };
  std::shared_ptr<SearchWorker> searchWorker_ = std::make_shared<SearchWorker>();
  std::vector<BoundComboBox*> choiceFields_;  // DBComboBox1..23
  QWidget* mailWindow_ = nullptr;             // not owned
  QWidget* viewer_ = nullptr;                 // not owned
  std::unique_ptr<CvPrinting> printing_;
  struct Anchored {
    QWidget* widget;  // a child of the window, destroyed with it
    QRect designed;   // its geometry at the designed window size
    Qt::Edges edges;
  };
  std::vector<Anchored> anchored_;
};

}  // namespace dz::app
