/*
 * Builds the main window: a tab widget whose pages hold controls bound to the workspace's profile
 * and candidate tables, with a menu, keyboard shortcuts and a status bar. The constructor creates
 * the two row lists, the menu and every page, fills the drop-down choices and only then calls
 * formCreate. formCreate opens the tables and watches for commits from other desks. Duplicate
 * marks and the due count wait for the candidate list's first paint. Controls are placed at fixed
 * designed positions; anchor records them and resizeEvent moves them as the window grows. Closing
 * the window or ending the session first settles text that is not yet posted, and every button and
 * menu handler runs inside runHandler.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSessionManager>
#include <QScrollBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <QStatusBar>
#include <QTabWidget>
#include <algorithm>
#include <exception>
#include <optional>

#include "app/accessible_names.h"
#include "app/bound_combo_box.h"
#include "app/candidate_search_box.h"
#include "app/bound_line_edit.h"
#include "app/bound_memo.h"
#include "app/cv_printing.h"
#include "app/data_grid.h"
#include "app/error_box.h"
#include "app/message_box.h"
#include "app/operation_texts.h"
#include "app/picture_control.h"
#include "app/row_list_model.h"
#include "app/text_conversion.h"
#include "app/text_fit.h"
#include "data/candidate_search.h"
#include "data/field_lists.h"
#include "dz_version.h"
#include "evaluation/choice_lists.h"

namespace dz::app {
namespace {

// Sets a flag at the first paint of the widget it watches.
class FirstPaint : public QObject {
 public:
  // The flag is held by reference, so it must outlive the filter; here it is the window's
  // listPainted_, and the filter is parented to the window.
  FirstPaint(QObject* parent, bool& painted) : QObject(parent), painted_(painted) {}
  // Returns false so the paint still reaches the widget; the filter is never removed, so later
  // paints set the flag again, which is harmless.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_ = true;
    return false;
  }

 private:
  bool& painted_;
};

// Text heights: the window's font is 11 pixels high, the large memos' 13 pixels.
constexpr int kWindowFontPixels = 11;
constexpr int kMemoFontPixels = 13;

// The designed size: where the window starts, and the smallest it can be made.
constexpr QSize kDesignedSize(962, 518);

// Anchors: which edges of its parent a control keeps its distance to when the window grows.
constexpr Qt::Edges kFill = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
// kTopWide widens with the window but keeps its top; kTopRight only moves right; kBottomLeft only
// moves down; a control with just left and top edges never moves.
constexpr Qt::Edges kTopWide = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges kBottomWide = Qt::LeftEdge | Qt::BottomEdge | Qt::RightEdge;
constexpr Qt::Edges kTopRight = Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges kBottomLeft = Qt::LeftEdge | Qt::BottomEdge;
constexpr Qt::Edges kBottomRight = Qt::RightEdge | Qt::BottomEdge;

// The hint on the page "Candidate" names the data directory where CV tables are put by hand.
constexpr const char* kImportHintBefore =
    "To import CVs you can either use the email-funktion (press Email) or import CVs manually (1st.save both "
    "files *.db + *.mb into ";
constexpr const char* kImportHintAfter = ", 2nd.press File)";

// What the question before closing calls a field of a profile or a candidate that holds typed text.
QString fieldTitle(std::string_view field) {
  // Only fields whose title differs from their name are listed; any other field name is converted
  // with fromCore and shown as it stands.
  static const std::pair<std::string_view, const char*> titles[] = {
      {"Code", "Code"},
      {"Position", "Position offered"},
      {"Agefrom", "Age between (from)"},
      {"Ageto", "Age between (to)"},
      {"Family", "Family Status"},
      {"Nationality", "Nationality from"},
      {"Invitation", "Interview invitation text"},
      {"Sendcv", "Send CV text"},
      {"Refusal", "Refusal text"},
  };
  for (const auto& [name, title] : titles) {
    if (name == field) return QString::fromLatin1(title);
  }
  return fromCore(field);
}

// Only these two states hold something to post or cancel; any other state counts as nothing
// pending.
bool pending(const data::Table& table) {
  return table.state() == data::TableState::Editing || table.state() == data::TableState::Inserting;
}

// The label is owned by the page. Wrapping labels align to the top and the others are centred
// vertically, so captions line up with the fields beside them.
QLabel* addLabel(QWidget* page, const QString& text, QRect geometry, bool wrap = false) {
  auto* label = new QLabel(text, page);
  label->setGeometry(geometry);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | (wrap ? Qt::AlignTop : Qt::AlignVCenter));
  // A font wider than the designed one is narrowed until the caption fits its place.
  fitTextToWidth(*label);
  return label;
}

}  // namespace

// The worker gets the candidate table's path first, so the search box built later in
// buildCandidatePage searches the same file.
MainWindow::MainWindow(data::AppPaths paths, QWidget* parent)
    : QMainWindow(parent),
      workspace_(std::make_unique<data::Workspace>(std::move(paths))),
      printing_(std::make_unique<CvPrinting>()) {
  searchWorker_->file = workspace_->paths.candidateTable();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Velmo"));
  // The window starts at the designed size and cannot shrink below it, so resizeEvent only ever
  // grows controls from their designed geometry.
  resize(kDesignedSize);
  setMinimumSize(kDesignedSize);
  QFont windowFont = font();
  windowFont.setPixelSize(kWindowFontPixels);
  setFont(windowFont);

  // The candidate list shows code, points, position, status and last name; the profile list shows
  // code and position.
  candidateList_ = std::make_unique<data::RowList>(
      workspace_->candidates,
      std::vector<int>{data::candidate::kCode, data::candidate::kPoints, data::candidate::kPosition,
                       data::candidate::kStatus, data::candidate::kLastname});
  profileList_ = std::make_unique<data::RowList>(
      workspace_->profiles, std::vector<int>{data::profile::kCode, data::profile::kPosition});

  buildMenu();
  // Shows warnings about typed text (lost_characters.h).
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));
  auto* client = new QWidget(this);
  setCentralWidget(client);
  // The geometry is relative to the central widget. Anchored on all four edges, the tab widget
  // grows by exactly the window's growth.
  pages_ = new QTabWidget(client);
  pages_->setObjectName(QStringLiteral("PageControl1"));
  pages_->setGeometry(10, 10, 930, 440);
  nameControl(*pages_, QStringLiteral("Pages"));
  anchor(pages_, kFill);
  // Tabs appear in the order the pages are built, so index 0 below is the Candidate page.
  buildCandidatePage();
  buildSummaryPage();
  buildReferencesPage();
  buildCorrespondencePage();
  buildEvaluationPage();
  buildCriteriaPage();
  // The three text-template pages share one builder: each gets a help label, a memo bound to its
  // workspace binding and a Save button.
  buildTemplatePage(
      "TabSheet4", "Interview invitation",
      "Interview invitation. You can write a text here. By pressing 'Interview invitaion' on the card "
      "'Candidate' this text will be saved into 'Correspondence'. ",
      "DBMemo3", workspace_->invitation, "Button10", &MainWindow::button10Click);
  buildTemplatePage(
      "TabSheet5", "Send CV",
      "Send CV. You can write a text here for the candidate to send his Paper-CV. By pressing 'Send "
      "CV' on the card 'Candidate' this text will be saved into 'Correspondence'. ",
      "DBMemo4", workspace_->sendCv, "Button11", &MainWindow::button11Click);
  buildTemplatePage(
      "TabSheet6", "Refusal",
      "Refusal. You can write a text here to send a refusal letter to the candidate. By pressing "
      "'Refusal' on the card 'Candidate' this text will be saved into 'Correspondence'. ",
      "DBMemo5", workspace_->refusal, "Button12", &MainWindow::button12Click);
  // This must follow every page builder, because it finds the drop-downs in choiceFields_, which
  // addChoiceField fills; a box not yet created would be skipped silently.
  fillChoiceLists();
  pages_->setCurrentIndex(0);
  codeEdit_->setFocus();
  addShortcuts();

  // A session that ends (log-out, shut-down) asks about typed text as closing the window does.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // When the session manager allows no interaction, settleUnsavedChanges posts without asking.
    // If that fails, the session end is cancelled. release lets the session manager go on either
    // way.
    connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& session) {
      if (!settleUnsavedChanges(session.allowsInteraction())) session.cancel();
      session.release();
    });
  }

  // Comes last because it installs a filter on DBGrid1 and opens the tables the controls show.
  formCreate();
}

// Deleting the central widget explicitly destroys every control before the member lists, bindings
// and workspace are destroyed.
MainWindow::~MainWindow() {
  // The controls go first: they refer to the models below, which refer to the tables.
  delete takeCentralWidget();
}

// Each choice list is matched to a drop-down by object name, with a linear search; a list whose
// control name matches no box is skipped.
void MainWindow::fillChoiceLists() {
  for (const auto& choice : evaluation::choice_lists::choiceFields()) {
    const auto it = std::find_if(choiceFields_.begin(), choiceFields_.end(), [&](BoundComboBox* box) {
      return box->objectName() ==
             QLatin1String(choice.control.data(), static_cast<qsizetype>(choice.control.size()));
    });
    if (it == choiceFields_.end()) continue;
    QStringList items;
    items.reserve(static_cast<qsizetype>(choice.items.size()));
    for (const std::string_view item : choice.items) items << fromCore(item);
    (*it)->setChoices(items);
  }
}

void MainWindow::formCreate() {
  // The tables must be open before watchOtherDesks, since it asks them for their change
  // descriptors.
  openTables();
  watchOtherDesks();
  // The duplicate marks and the count of candidates due for erasure read every candidate: they
  // come right after the candidate list was first painted, so that the window is there at once.
  control<DataGrid>("DBGrid1")->viewport()->installEventFilter(new FirstPaint(this, listPainted_));
  // A zero-delay timer runs only once the event loop turns, after the constructor has returned and
  // the window could be shown.
  QTimer::singleShot(0, this, [this] { afterFirstLook(); });
}

void MainWindow::afterFirstLook() {
  // A window not shown (yet) does not wait; one shown waits for its first paint, 2 s at most.
  if (isVisible() && !listPainted_ && firstLookWaits_++ < 200) {
    QTimer::singleShot(10, this, [this] { afterFirstLook(); });
    return;
  }
  // Set before the two calls below, because showDuplicateNote and scheduleDuplicateMarks do
  // nothing until it is true.
  firstLookDone_ = true;
  findDuplicateRows();
  showDuplicateNote();
  // Repaints the list so that the newly found duplicate rows are tinted.
  control<DataGrid>("DBGrid1")->viewport()->update();
  if (workspace_->candidates.active()) runHandler([this] { showDueCount(); });
}

void MainWindow::openTables() {
  // With the tables on a database server whose password is neither in ~/.pgpass nor in
  // PGPASSWORD, the password is asked for and kept for this run of the program only.
  std::exception_ptr failure;
  // Up to three attempts. A password failure is recognised only by the text of the error. Example:
  // the first attempt fails with "no password supplied", the user types a password, and the second
  // attempt connects with it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      workspace_->openTables();
      return;
    } catch (const data::TableError& e) {
      failure = std::current_exception();
      const std::string text = e.what();
      const bool password = text.find("no password supplied") != std::string::npos ||
                            text.find("password authentication failed") != std::string::npos;
      // Any other table error ends the attempts at once.
      if (!password) break;
      bool ok = false;
      const QString typed = QInputDialog::getText(
          this, QStringLiteral("Database password"),
          attempt == 0 ? QStringLiteral("Password for the database server:")
                       : QStringLiteral("The password was not accepted. Password for the database server:"),
          QLineEdit::Password, QString(), &ok);
      // Cancelling the dialog ends the attempts, keeping the last error.
      if (!ok) break;
      // PGPASSWORD is the environment variable libpq reads when it connects. Setting it in this
      // process keeps the password for this run only.
      qputenv("PGPASSWORD", typed.toUtf8());
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  // What still fails is shown as every failure to open is.
  runHandler([&] { std::rethrow_exception(failure); });
}

void MainWindow::watchOtherDesks() {
  // With the tables on a server, other desks' commits arrive as notifications on the connection.
  // A timer also looks each second: a notification that came while the window's own statements ran
  // was read with their replies and leaves nothing for the descriptor to show, and a connection
  // lost and made again is noticed.
  for (data::Table* table : {&workspace_->profiles, &workspace_->candidates}) {
    // A table with a negative descriptor gets neither a timer nor a notifier, so it is never
    // re-read here.
    if (table->changeDescriptor() < 0) continue;
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    // The one-second poll runs whether or not a notifier exists. It also re-creates the notifier
    // through watchDescriptor once a descriptor appears again.
    connect(timer, &QTimer::timeout, this, [this, table] { takeOtherDesksChanges(*table); });
    timer->start();
    watchDescriptor(*table);
  }
}

void MainWindow::watchDescriptor(data::Table& table) {
  // A reference to the member pointer, so the assignments below replace the notifier the window
  // keeps for this table.
  QSocketNotifier*& notifier = &table == &workspace_->candidates ? candidateNotifier_ : profileNotifier_;
  const int descriptor = table.changeDescriptor();
  // A notifier on the same descriptor is kept. One on an old descriptor, for example after the
  // connection was made again, is deleted and replaced.
  if (notifier != nullptr && notifier->socket() == descriptor) return;
  delete notifier;
  notifier = nullptr;
  if (descriptor < 0) return;
  notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
  // The table is captured by reference; it is a member of the workspace, which lives as long as
  // the window.
  connect(notifier, &QSocketNotifier::activated, this, [this, &table] { takeOtherDesksChanges(table); });
}

void MainWindow::takeOtherDesksChanges(data::Table& table) {
  // The lists are read again; the current row and the place the lists were scrolled to stay.
  std::vector<std::pair<QScrollBar*, int>> scrolled;
  for (auto* grid : findChildren<DataGrid*>()) scrolled.emplace_back(grid->verticalScrollBar(), grid->verticalScrollBar()->value());
  bool changed = false;
  try {
    const auto changes = table.takeOutsideChanges();
    changed = changes.everything || !changes.rowIds.empty();
  } catch (const std::exception& e) {
    statusBar()->showMessage(QString::fromUtf8(e.what()), 10000);
  }
  // The descriptor is checked after every take, because reading may have made the connection
  // again.
  watchDescriptor(table);
  if (!changed) return;
  for (auto& [bar, value] : scrolled) bar->setValue(value);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open when the user cancels the question or posting fails.
  if (!settleUnsavedChanges()) {
    event->ignore();
    return;
  }
  event->accept();
  // The program ends with its main window, whatever the other windows show.
  QCoreApplication::quit();
}

// The current geometry becomes the designed one, so a control must be anchored after setGeometry
// and before the window is first resized.
void MainWindow::anchor(QWidget* widget, Qt::Edges edges) {
  anchored_.push_back({widget, widget->geometry(), edges});
}

// Each control is placed from its designed rectangle, so repeated resizes never accumulate.
// Example: a window 1062 px wide gives dx = 100; a kFill control becomes 100 px wider, a kTopRight
// one moves 100 px right, and a kBottomLeft one moves down by dy only.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The menu bar keeps its height, so every parent of an anchored control grows as the window does.
  const int dx = std::max(0, width() - kDesignedSize.width());
  const int dy = std::max(0, height() - kDesignedSize.height());
  for (const Anchored& a : anchored_) {
    QRect r = a.designed;
    if (a.edges & Qt::RightEdge) {
      if (a.edges & Qt::LeftEdge) r.setWidth(r.width() + dx);
      else r.translate(dx, 0);
    }
    if (a.edges & Qt::BottomEdge) {
      if (a.edges & Qt::TopEdge) r.setHeight(r.height() + dy);
      else r.translate(0, dy);
    }
    a.widget->setGeometry(r);
  }
}

// An empty text leaves the current status message as it is.
void MainWindow::showStatus(const QString& text) {
  if (!text.isEmpty()) statusBar()->showMessage(text);
}

// Yields one line per table in Editing or Inserting state that has changes, such as "New
// candidate: Lastname" for an inserted row without an id or name. Evaluation comes first, then
// candidate.
QStringList MainWindow::unsavedChanges() const {
  QStringList lines;
  const auto describe = [&](data::Table& table, const data::RowList& list, const char* kind,
                            std::initializer_list<const char*> nameFields) {
    if (!pending(table)) return;
    // Fields whose typed text is still in its control, then fields written but not posted.
    std::vector<int> changed;
    // Keeps each field position once, since a field may be changed both in its control and in the
    // table.
    const auto note = [&](int position) {
      if (std::find(changed.begin(), changed.end(), position) == changed.end()) changed.push_back(position);
    };
    // These are controls whose typed text has not yet been written into the table.
    for (const auto& binding : bindings_) {
      if (&binding->table() == &table && binding->modified()) note(binding->fieldPosition());
    }
    // The memo bindings are not part of bindings_, so they are checked from the workspace
    // directly.
    for (const data::MemoBinding* memo : {&workspace_->summary, &workspace_->correspondence, &workspace_->invitation,
                                          &workspace_->sendCv, &workspace_->refusal, &workspace_->scoringMemo}) {
      if (&memo->table() == &table && memo->modified()) note(memo->fieldPosition());
    }
    // A table that cannot be read now still holds what was typed: it is named all the same.
    bool unreadable = false;
    std::string name;
    try {
      // A field counts as changed when its value differs from the stored row. A row with no id is
      // compared with empty strings, so every non-empty field counts.
      if (table.modified()) {
        std::vector<int> all(static_cast<std::size_t>(table.fieldCount()));
        for (int p = 0; p < table.fieldCount(); ++p) all[static_cast<std::size_t>(p)] = p;
        const std::optional<std::int64_t> row = table.currentRowId();
        const std::vector<std::string> stored =
            row ? table.storedValues(*row, all) : std::vector<std::string>(all.size());
        for (int p = 0; p < table.fieldCount(); ++p) {
          if (table.field(p).asString() != stored[static_cast<std::size_t>(p)]) note(p);
        }
      }
      name = currentRowName(list, nameFields);
    } catch (const std::exception&) {
      // If reading fails, the table is still reported when it is modified, with "other fields"
      // standing for what could not be compared.
      unreadable = table.modified();
    }
    if (changed.empty() && !unreadable) return;
    // Sorting by position lists the titles in the table's field order, not in the order they were
    // found.
    std::sort(changed.begin(), changed.end());
    QStringList fields;
    for (const int p : changed) fields << fieldTitle(table.fields()[static_cast<std::size_t>(p)].name);
    if (unreadable) fields << QStringLiteral("other fields");
    QString which = QString::fromLatin1(kind);
    if (!name.empty()) which += QLatin1Char(' ') + fromCore(name);
    else if (!table.currentRowId()) which = QStringLiteral("New ") + which.toLower();
    lines << which + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
  };
  describe(workspace_->profiles, *profileList_, "Evaluation", {"Code", "Position"});
  describe(workspace_->candidates, *candidateList_, "Candidate", {"Lastname"});
  return lines;
}

// Returns true when nothing is pending or everything pending was posted or cancelled. Returns
// false when the user chose Cancel or posting threw; runHandler shows the error. Without asking,
// the answer stays Yes, so everything is posted. Any answer other than Yes or Cancel cancels the
// edits.
bool MainWindow::settleUnsavedChanges(bool mayAsk) {
  const QStringList unsaved = unsavedChanges();
  if (unsaved.isEmpty()) return true;
  BoxAnswer answer = BoxAnswer::Yes;
  if (mayAsk) {
    answer = showBox(BoxKind::Unsaved, QStringLiteral("Typed text is not saved yet:\n") +
                                           unsaved.join(QLatin1Char('\n')) +
                                           QStringLiteral("\n\nSave it before the program ends?"));
  }
  if (answer == BoxAnswer::Cancel) return false;
  bool settled = false;
  runHandler([&] {
    for (data::Table* table : {&workspace_->profiles, &workspace_->candidates}) {
      if (!pending(*table)) continue;
      if (answer == BoxAnswer::Yes) table->post();
      else table->cancel();
    }
    // Reached only if no post or cancel threw, so a failure leaves settled false.
    settled = true;
  });
  return settled;
}

// Switches to the Candidate page. With no current row and at least one row, the first row is
// selected so the arrow keys have a place to start.
void MainWindow::focusCandidateList() {
  pages_->setCurrentWidget(control<QWidget>("TabSheet1"));
  auto* grid = control<DataGrid>("DBGrid1");
  grid->setFocus(Qt::ShortcutFocusReason);
  if (candidateList_->currentRow() < 0 && candidateList_->rowCount() > 0)
    runHandler([this] { candidateList_->select(0); });
}

void MainWindow::focusSearchBox() {
  pages_->setCurrentWidget(control<QWidget>("TabSheet1"));
  searchBox_->setFocus(Qt::ShortcutFocusReason);
  searchBox_->selectAll();
}

// Each hit is shown as "last name — field: snippet", with "(no name)" for an empty last name. The
// last name is read from the stored row, and hit.field indexes candidateFields. An inactive table
// gives no results.
std::vector<CandidateSearchBox::Result> MainWindow::presentHits(const std::vector<data::SearchHit>& hits) {
  std::vector<CandidateSearchBox::Result> results;
  data::Table& table = workspace_->candidates;
  if (!table.active()) return results;
  const std::vector<int> name{data::candidate::kLastname};
  for (const auto& hit : hits) {
    const QString lastName = fromCore(table.storedValues(hit.rowId, name)[0]);
    const auto field = data::candidateFields()[static_cast<std::size_t>(hit.field)].name;
    results.push_back({hit.rowId, (lastName.isEmpty() ? QStringLiteral("(no name)") : lastName) +
                                      QStringLiteral(" \u2014 ") +
                                      QString::fromLatin1(field.data(), static_cast<qsizetype>(field.size())) +
                                      QStringLiteral(": ") + fromCore(hit.snippet)});
  }
  return results;
}

// A fresh CandidateSearch on the table's file reads every candidate, and every row of every
// duplicate group is marked.
void MainWindow::findDuplicateRows() {
  duplicateRows_.clear();
  data::Table& table = workspace_->candidates;
  if (!table.active()) return;
  // Only marks: a failure to read leaves the rows unmarked; the table's own operations report it.
  try {
    for (const auto& group : data::CandidateSearch(table.filePath()).duplicateGroups()) {
      for (const auto& entry : group) duplicateRows_.insert(entry.rowId);
    }
  } catch (const std::exception&) {
    // Partial results are dropped, so the marks are either complete or absent.
    duplicateRows_.clear();
  }
}

// Coalesces: any number of model resets in one pass of the event loop lead to one search, run on
// the next pass.
void MainWindow::scheduleDuplicateMarks() {
  // They read every candidate: once after the rows were replaced, however often that happened,
  // and not before the first look at the window (afterFirstLook makes them then).
  if (!firstLookDone_ || marksPending_) return;
  marksPending_ = true;
  QTimer::singleShot(0, this, [this] {
    marksPending_ = false;
    findDuplicateRows();
    control<DataGrid>("DBGrid1")->viewport()->update();
  });
}

void MainWindow::showDuplicateNote() {
  if (!firstLookDone_) return;  // afterFirstLook shows it
  data::Table& table = workspace_->candidates;
  // While a row is being edited or inserted, the previous note stays, since the stored row may not
  // match what is typed.
  if (table.state() == data::TableState::Editing || table.state() == data::TableState::Inserting) return;
  const std::optional<std::int64_t> row = table.currentRowId();
  const std::string note = row ? data::duplicateNote(table, *row) : std::string();
  const QString text = note.empty() ? QString() : QStringLiteral("This candidate is a ") + fromCore(note);
  // The full note goes into the tooltip and an elided copy fits the label's width; an empty note
  // clears both.
  duplicateLabel_->setToolTip(text);
  duplicateLabel_->setText(
      duplicateLabel_->fontMetrics().elidedText(text, Qt::ElideRight, duplicateLabel_->width()));
}

// The first visible label on the current page, in findChildren order, serves as the page's help,
// followed by the list of keys.
void MainWindow::showHelp() {
  QString help;
  for (QLabel* label : pages_->currentWidget()->findChildren<QLabel*>()) {
    if (label->isHidden()) continue;
    help = label->text();
    break;
  }
  if (!help.isEmpty()) help += QStringLiteral("\n\n");
  help += QStringLiteral(
      "Keys:\n"
      "Alt + underlined letter: the menus\n"
      "Ctrl+L: the candidate list; the arrow keys move through it\n"
      "Ctrl+F: search the candidates; Enter goes to the first found, Escape clears the search\n"
      "Ctrl+P: Print CV\n"
      "Ctrl+Q: Close\n"
      "Tab: the next field or button; Enter presses the button\n"
      "Escape: closes a question, the reference viewer and the email window");
  showBox(BoxKind::Message, help);
}

void MainWindow::about1Click() {
  showBox(BoxKind::Message,
          QStringLiteral("%1\nVersion %2\n\nJob applications by e-mail for a small employer.\n"
                         "Built with Qt %3.")
              .arg(QString::fromLatin1(kApplicationTitle), QString::fromLatin1(kVersion),
                   QString::fromLatin1(QT_VERSION_STR)));
}

// QKeySequence::Find and HelpContents are the platform's standard keys (commonly Ctrl+F and F1).
// Help is shown through runHandler like the menu handlers.
void MainWindow::addShortcuts() {
  auto* toList = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  toList->setObjectName(QStringLiteral("CandidateListShortcut"));
  connect(toList, &QShortcut::activated, this, &MainWindow::focusCandidateList);
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setObjectName(QStringLiteral("SearchShortcut"));
  connect(find, &QShortcut::activated, this, &MainWindow::focusSearchBox);
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  help->setObjectName(QStringLiteral("HelpShortcut"));
  connect(help, &QShortcut::activated, this, [this] { runHandler([this] { showHelp(); }); });
}

// The code typed in Edit1, converted with toCore.
std::string MainWindow::codeToAssign() const { return toCore(codeEdit_->text()); }

// Numbers start at 1. A number out of range, or a slot that the resize left empty, gives nullptr.
BoundComboBox* MainWindow::choiceField(int number) const {
  if (number < 1 || number > static_cast<int>(choiceFields_.size())) return nullptr;
  return choiceFields_[static_cast<std::size_t>(number - 1)];
}

void MainWindow::buildMenu() {
  QMenuBar* menu = menuBar();
  menu->setObjectName(QStringLiteral("MainMenu1"));
  // Captions carry their access letters ("&"); the shown texts are the captions without them.
  struct Item {
    const char* name;
    const char* caption;
    void (MainWindow::*handler)();
    QKeySequence keys = {};
  };
  const auto addMenu = [&](const char* caption, std::initializer_list<Item> items) {
    QMenu* sub = menu->addMenu(QString::fromLatin1(caption));
    for (const Item& item : items) {
      QAction* action = sub->addAction(QString::fromUtf8(item.caption));
      action->setObjectName(QString::fromLatin1(item.name));
      action->setShortcut(item.keys);
      // The handler pointer is captured by value, so each action keeps its own handler after the
      // initializer list is gone.
      connect(action, &QAction::triggered, this,
              [this, handler = item.handler] { runHandler([&] { (this->*handler)(); }); });
    }
  };
  addMenu("&File",
          {{"ImportCVs1", "&Import CVs (manual)", &MainWindow::importCVs1Click},
           {"PrintCV1", "&Print CV", &MainWindow::printCV1Click, QKeySequence(Qt::CTRL | Qt::Key_P)},
           {"PrintCVwithReferences1", "Print CV with &References", &MainWindow::printCVwithReferences1Click},
           {"Close1", "Printer Se&tup", &MainWindow::close1Click},
           {"DataProtection1", "&Data protection\u2026", &MainWindow::dataProtection1Click},
           {"Close2", "&Close", &MainWindow::close2Click, QKeySequence(Qt::CTRL | Qt::Key_Q)}});
  addMenu("&Email", {{"SendRecieve1", "&Send / Recieve", &MainWindow::sendRecieve1Click},
                     {"Adjustments1", "&Adjustments", &MainWindow::adjustments1Click}});
  addMenu("&Help", {{"About1", "&About", &MainWindow::about1Click}});
}

QWidget* MainWindow::newPage(const char* objectName, const char* caption) {
  auto* page = new QWidget(pages_);
  page->setObjectName(QString::fromLatin1(objectName));
  pages_->addTab(page, QString::fromLatin1(caption));
  return page;
}

// The button is owned by the page, and its click runs the handler through runHandler.
QAbstractButton* MainWindow::addButton(QWidget* page, const char* objectName, const char* caption,
                                       QRect geometry, void (MainWindow::*handler)()) {
  auto* button = new QPushButton(QString::fromLatin1(caption), page);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setGeometry(geometry);
  // Enter (or Return) presses the button that has the focus, as Space does.
  button->setAutoDefault(true);
  connect(button, &QPushButton::clicked, this, [this, handler] { runHandler([&] { (this->*handler)(); }); });
  return button;
}

BoundLineEdit* MainWindow::addEditField(QWidget* page, const char* objectName, data::Table& table,
                                        const char* field, QRect geometry) {
  // bindings_ owns the binding and the control keeps only a reference to it. The destructor
  // removing the controls first keeps that reference valid for the control's whole life.
  auto& binding = *bindings_.emplace_back(std::make_unique<data::FieldBinding>(table, field));
  auto* edit = new BoundLineEdit(binding, page);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setGeometry(geometry);
  return edit;
}

BoundComboBox* MainWindow::addChoiceField(QWidget* page, int number, data::Table& table, const char* field,
                                          QRect geometry) {
  auto& binding = *bindings_.emplace_back(std::make_unique<data::FieldBinding>(table, field));
  auto* box = new BoundComboBox(binding, page);
  // The number sets both the object name and the slot: for example, number 9 becomes DBComboBox9
  // and choiceFields_[8].
  box->setObjectName(QStringLiteral("DBComboBox%1").arg(number));
  box->setGeometry(geometry);
  // The vector grows as boxes are added; slots below a new number stay nullptr until their boxes
  // are built.
  if (choiceFields_.size() < static_cast<std::size_t>(number))
    choiceFields_.resize(static_cast<std::size_t>(number));
  choiceFields_[static_cast<std::size_t>(number - 1)] = box;
  return box;
}

BoundMemo* MainWindow::addMemo(QWidget* page, const char* objectName, data::MemoBinding& binding,
                               QRect geometry) {
  auto* memo = new BoundMemo(binding, page);
  memo->setObjectName(QString::fromLatin1(objectName));
  memo->setGeometry(geometry);
  QFont memoFont = memo->font();
  memoFont.setPixelSize(kMemoFontPixels);
  memo->setFont(memoFont);
  return memo;
}

PictureControl* MainWindow::addPicture(QWidget* page, const char* objectName, const char* field,
                                       QRect geometry) {
  // The control takes a reference to the binding before ownership moves into bindings_; the
  // unique_ptr keeps its address fixed.
  auto binding = std::make_unique<data::PictureBinding>(workspace_->candidates, field);
  auto* control = new PictureControl(*binding, page);
  bindings_.push_back(std::move(binding));
  control->setObjectName(QString::fromLatin1(objectName));
  control->setGeometry(geometry);
  return control;
}

void MainWindow::buildCandidatePage() {
  QWidget* page = newPage("TabSheet1", "Candidate");
  const QString dataDir = QString::fromStdString(workspace_->paths.dataDir().string());
  anchor(addLabel(page, QString::fromLatin1(kImportHintBefore) + dataDir + QString::fromLatin1(kImportHintAfter),
                  QRect(8, 4, 900, 28), true),
         kTopWide);

  // Edit1 comes first in the tab order: it is created before every other control that takes focus.
  codeEdit_ = new QLineEdit(page);
  codeEdit_->setObjectName(QStringLiteral("Edit1"));
  codeEdit_->setGeometry(8, 366, 121, 23);
  nameControl(*codeEdit_, QStringLiteral("Code for the candidate"));
  anchor(codeEdit_, kBottomLeft);

  auto* grid = new DataGrid(*candidateList_, page);
  grid->setObjectName(QStringLiteral("DBGrid1"));
  grid->setGeometry(8, 64, 767, 269);
  grid->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  nameControl(*grid, QStringLiteral("Candidates"));
  anchor(grid, kFill);

  searchBox_ = new CandidateSearchBox(
      page, grid,
      // On a worker thread, with a connection of its own (opened on the first search).
      [worker = searchWorker_](const std::string& text) {
        const std::lock_guard<std::mutex> lock(worker->mutex);
        if (!worker->search) worker->search = std::make_unique<data::CandidateSearch>(worker->file);
        return worker->search->find(text, 50);
      },
      [this](const std::vector<data::SearchHit>& hits) { return presentHits(hits); },
      [this](std::int64_t rowId) {
        runHandler([&] { workspace_->candidates.moveTo(rowId); });
        control<DataGrid>("DBGrid1")->setFocus(Qt::OtherFocusReason);
      },
      [this] { focusCandidateList(); });
  searchBox_->setGeometry(8, 36, 380, 23);
  anchor(searchBox_, Qt::LeftEdge | Qt::TopEdge);
  // Says which other candidate the current one may duplicate; empty for most.
  duplicateLabel_ = new QLabel(page);
  duplicateLabel_->setObjectName(QStringLiteral("DuplicateLabel"));
  duplicateLabel_->setGeometry(396, 36, 379, 23);
  duplicateLabel_->setStyleSheet(QStringLiteral("color: #a00000"));
  anchor(duplicateLabel_, kTopWide);
  // This connection is by signal and slot name, so showDuplicateNote must be a slot; a renamed
  // signal or slot only fails at run time.
  connect(grid->model(), SIGNAL(currentMoved(int)), this, SLOT(showDuplicateNote()));
  // Rows that may duplicate others are tinted; found again whenever rows come or go.
  auto* listModel = qobject_cast<RowListModel*>(grid->model());
  // The tint reads duplicateRows_, which findDuplicateRows rebuilds, and the model reset scheduled
  // below repaints it.
  listModel->setRowMark([this](std::int64_t rowId) { return duplicateRows_.contains(rowId); },
                        QStringLiteral("Possible duplicate: the candidate page says of which row"));
  connect(listModel, &QAbstractItemModel::modelReset, this, &MainWindow::scheduleDuplicateMarks);

  PictureControl* photo = addPicture(page, "DBImage1", "Photo", QRect(790, 36, 120, 160));
  photo->setFocusPolicy(Qt::NoFocus);
  nameControl(*photo, QStringLiteral("Photo"));
  anchor(photo, kTopRight);

  // The right-hand buttons share column 790, width 120 and height 25, and sit 31 px apart starting
  // at y 206.
  const int x = 790, w = 120, h = 25;
  anchor(addButton(page, "Button1", "Save/Change Code", QRect(140, 365, 120, h), &MainWindow::button1Click),
         kBottomLeft);
  anchor(addButton(page, "Button2", "Delete Candidate", QRect(270, 365, 120, h), &MainWindow::button2Click),
         kBottomLeft);
  anchor(addButton(page, "Button3", "Del. ALL Candidates", QRect(400, 365, 120, h), &MainWindow::button3Click),
         kBottomLeft);
  anchor(addButton(page, "Button4", "Interview inviation", QRect(x, 206, w, h), &MainWindow::button4Click),
         kTopRight);
  anchor(addButton(page, "Button5", "Send CV", QRect(x, 237, w, h), &MainWindow::button5Click), kTopRight);
  anchor(addButton(page, "Button6", "Refusal", QRect(x, 268, w, h), &MainWindow::button6Click), kTopRight);
  anchor(addButton(page, "Button8", "Delete Status", QRect(x, 299, w, h), &MainWindow::button8Click), kTopRight);
  anchor(addButton(page, "Button7", "Evaluation Points", QRect(x, 330, w, h), &MainWindow::button7Click),
         kTopRight);

  anchor(addLabel(page,
                  QStringLiteral("To sort the CVs more easy, it is better to give each offered position and "
                                 "candidate a code number. Both can then be matched."),
                  QRect(8, 338, 767, 20)),
         kBottomWide);

  // Never visible: used by the operations only.
  addButton(page, "Button18", "Dateneinlesen", QRect(790, 365, w, h), &MainWindow::button18Click)->hide();
  BoundMemo* scoring = addMemo(page, "DBMemo6", workspace_->scoringMemo, QRect(540, 365, 100, 25));
  nameControl(*scoring, QStringLiteral("Scoring"));
  scoring->hide();
}

void MainWindow::buildSummaryPage() {
  QWidget* page = newPage("TabSheet2", "Candidates CV+Letter");
  QLabel* caption = addLabel(page, QStringLiteral("Candidates CV and Letter"), QRect(8, 6, 400, 20));
  BoundMemo* memo = addMemo(page, "DBMemo1", workspace_->summary, QRect(8, 30, 895, 335));
  nameByCaption(*caption, *memo);
  anchor(memo, kFill);
  // The summary memo is always read-only and takes focus only by click, so Tab passes over it.
  memo->setAlwaysReadOnly(true);
  memo->setFocusPolicy(Qt::ClickFocus);
}

void MainWindow::buildReferencesPage() {
  QWidget* page = newPage("TabSheet8", "References");
  addLabel(page, QStringLiteral("Please click on Reference to enlarge."), QRect(8, 6, 400, 20));
  // Ten references, five per row. Example: ref 7 gives column 1 and row 1, so x 144 and y 202. It
  // is DBImage8 bound to Ref7, since DBImage1 is the photo.
  for (int ref = 1; ref <= 10; ++ref) {
    const int column = (ref - 1) % 5, row = (ref - 1) / 5;
    const QRect geometry(8 + column * 136, 30 + row * 172, 120, 160);
    const std::string name = "DBImage" + std::to_string(ref + 1);
    const std::string field = "Ref" + std::to_string(ref);
    PictureControl* picture = addPicture(page, name.c_str(), field.c_str(), geometry);
    picture->setCursor(Qt::PointingHandCursor);
    nameControl(*picture, QStringLiteral("Reference %1").arg(ref));
    // A tab stop, so that a keyboard user opens it with Space or Enter.
    picture->setFocusPolicy(Qt::StrongFocus);
    picture->setAccessibleDescription(QStringLiteral("Space or Enter shows the reference enlarged"));
    // ref is captured by value, so each picture opens its own reference.
    connect(picture, &PictureControl::clicked, this, [this, ref] { runHandler([&] { dbImageClick(ref); }); });
  }
}

void MainWindow::buildCorrespondencePage() {
  QWidget* page = newPage("TabSheet3", "Correspondence");
  anchor(addLabel(page,
                  QStringLiteral("By writing a text into 'Interview invitation', 'Send CV' or 'Refusal' and "
                                 "pressing the appropiate button on the card 'Candidate' this text will change. "
                                 "You can save an individual text here."),
                  QRect(8, 4, 895, 28), true),
         kTopWide);
  BoundMemo* memo = addMemo(page, "DBMemo2", workspace_->correspondence, QRect(8, 34, 895, 335));
  nameControl(*memo, QStringLiteral("Correspondence"));
  anchor(memo, kFill);
  anchor(addButton(page, "Button9", "Save", QRect(828, 376, 75, 25), &MainWindow::button9Click), kBottomRight);
}

void MainWindow::buildEvaluationPage() {
  QWidget* page = newPage("TabSheet7", "Evaluation");
  data::Table& profiles = workspace_->profiles;
  anchor(addLabel(page,
                  QStringLiteral(
                      "Overview of the saved evaluations. For each evaluation 'Evaluation criteria', 'Interview "
                      "invitation', Send CV', 'Refusal' will be saved individually."),
                  QRect(8, 4, 895, 20)),
         kTopWide);

  auto* grid = new DataGrid(*profileList_, page);
  grid->setObjectName(QStringLiteral("DBGrid5"));
  grid->setGeometry(8, 28, 649, 120);
  nameControl(*grid, QStringLiteral("Evaluations"));
  anchor(grid, kFill);
  anchor(addButton(page, "Button13", "Insert Evaluation", QRect(672, 28, 130, 25), &MainWindow::button13Click),
         kTopRight);
  anchor(addButton(page, "Button14", "Delete Evaluation", QRect(672, 60, 130, 25), &MainWindow::button14Click),
         kTopRight);
  anchor(addButton(page, "Button17", "Del. ALL Evaluations", QRect(672, 92, 130, 25), &MainWindow::button17Click),
         kTopRight);

  QLabel* caption = addLabel(page, QStringLiteral("Code for position"), QRect(8, 160, 110, 22));
  nameByCaption(*caption, *addEditField(page, "DBEdit1", profiles, "Code", QRect(120, 160, 121, 22)));
  caption = addLabel(page, QStringLiteral("Position offered"), QRect(8, 188, 110, 22));
  nameByCaption(*caption, *addEditField(page, "DBEdit2", profiles, "Position", QRect(120, 188, 250, 22)));
  addButton(page, "Button19", "Save", QRect(380, 187, 75, 25), &MainWindow::button19Click);

  addLabel(page, QStringLiteral("Only fill out values if this is a MUST criteria for your company."),
           QRect(8, 240, 420, 18));
  addLabel(page, QStringLiteral("If left empty each criteria will be ignored."), QRect(8, 260, 420, 18));
  addLabel(page, QStringLiteral("If filled out: candidates which do not match will get 0 points."),
           QRect(8, 280, 420, 18));
  addLabel(page, QStringLiteral("By pressing 'Evaluation Points' on the card 'Candidate' each "),
           QRect(8, 300, 420, 18));
  addLabel(page, QStringLiteral("candidate will get points."), QRect(8, 318, 420, 18));

  const int lx = 480, fx = 600;
  caption = addLabel(page, QStringLiteral("Gender"), QRect(lx, 230, 115, 22));
  nameByCaption(*caption, *addChoiceField(page, 1, profiles, "Gender", QRect(fx, 230, 150, 22)));
  // The two ages share one caption: each is named by it and by its end of the range.
  caption = addLabel(page, QStringLiteral("Age between (Years)"), QRect(lx, 258, 115, 22));
  BoundLineEdit* ageFrom = addEditField(page, "DBEdit3", profiles, "Agefrom", QRect(fx, 258, 50, 22));
  caption->setBuddy(ageFrom);
  nameControl(*ageFrom, QStringLiteral("Age between (Years), from"));
  caption = addLabel(page, QStringLiteral("and"), QRect(fx + 58, 258, 30, 22));
  BoundLineEdit* ageTo = addEditField(page, "DBEdit4", profiles, "Ageto", QRect(fx + 90, 258, 50, 22));
  caption->setBuddy(ageTo);
  nameControl(*ageTo, QStringLiteral("Age between (Years), to"));
  caption = addLabel(page, QStringLiteral("Family Status"), QRect(lx, 286, 115, 22));
  nameByCaption(*caption, *addChoiceField(page, 2, profiles, "Family", QRect(fx, 286, 220, 22)));
  caption = addLabel(page, QStringLiteral("Nationality from"), QRect(lx, 314, 115, 22));
  nameByCaption(*caption, *addChoiceField(page, 3, profiles, "Nationality", QRect(fx, 314, 220, 22)));
  addButton(page, "Button15", "Save", QRect(fx, 346, 75, 25), &MainWindow::button15Click);
  // Everything under the list keeps its place at the bottom while the list grows.
  for (QWidget* below : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (below->geometry().top() > grid->geometry().bottom()) anchor(below, kBottomLeft);
  }
}

void MainWindow::buildCriteriaPage() {
  QWidget* page = newPage("TabSheet9", "Evaluation criteria");
  data::Table& profiles = workspace_->profiles;
  addLabel(page, QStringLiteral("These are CAN criterias."), QRect(8, 4, 600, 18));
  addLabel(page, QStringLiteral("If left empty each criteria will be ignored."), QRect(8, 22, 600, 18));
  addLabel(page, QStringLiteral("If filled out: candidates which match will recieve points for every match."),
           QRect(8, 40, 600, 18));

  struct Row {
    const char* label;
    const char* field;
    int firstBox;
  };
  // Drop-downs 1 to 3 are on the Evaluation page, so the rows take 4–8, 9–13, 14–18 and 19–23.
  // Their fields are named by suffix, such as Education1 to Education5.
  const Row rows[] = {{"Education (Degree)", "Education", 4},
                      {"Computer", "Computer", 9},
                      {"Language", "Language", 14},
                      {"Stay abroad (Country)", "Stayabroad", 19}};
  int y = 74;
  for (const Row& row : rows) {
    QLabel* caption = addLabel(page, QString::fromLatin1(row.label), QRect(8, y, 130, 22));
    for (int i = 0; i < 5; ++i) {
      const std::string field = std::string(row.field) + std::to_string(i + 1);
      BoundComboBox* box =
          addChoiceField(page, row.firstBox + i, profiles, field.c_str(), QRect(140 + i * 152, y, 146, 22));
      // The caption stands before the first of its five drop-downs; each is named by it and its number.
      if (i == 0) caption->setBuddy(box);
      nameControl(*box, QStringLiteral("%1 %2").arg(caption->text()).arg(i + 1));
    }
    // After the four rows y is 218, so the hidden employment field sits at 224.
    y += 36;
  }

  // Present but never shown.
  QLabel* caption =
      addLabel(page, QStringLiteral("Employment (duration in Years)"), QRect(8, y + 6, 170, 22));
  caption->hide();
  BoundLineEdit* employment =
      addEditField(page, "DBEdit5", profiles, "Employment", QRect(180, y + 6, 60, 22));
  nameByCaption(*caption, *employment);
  employment->hide();

  anchor(addButton(page, "Button16", "Save", QRect(828, 376, 75, 25), &MainWindow::button16Click), kBottomRight);
}

// The page's caption also names the memo for assistive tools. The memo and the Save button follow
// the window's growth, while the help label only widens.
void MainWindow::buildTemplatePage(const char* objectName, const char* caption, const char* helpText,
                                   const char* memoName, data::MemoBinding& binding, const char* buttonName,
                                   void (MainWindow::*handler)()) {
  QWidget* page = newPage(objectName, caption);
  anchor(addLabel(page, QString::fromLatin1(helpText), QRect(8, 4, 895, 28), true), kTopWide);
  BoundMemo* memo = addMemo(page, memoName, binding, QRect(8, 34, 895, 335));
  nameControl(*memo, QString::fromLatin1(caption));
  anchor(memo, kFill);
  anchor(addButton(page, buttonName, "Save", QRect(828, 376, 75, 25), handler), kBottomRight);
}

}  // namespace dz::app
