/*
 * Implements the data protection dialog over the main window's candidate table, plus the helpers
 * for the start-up due count. refresh loads the retention policy, computes the due list against
 * the system clock and fills the summary and table. due_ holds that list, and every action maps
 * selected table lines back to row ids through it, so refresh must run before the actions and runs
 * again after each change. Each button runs its action through runHandler, which turns an
 * exception into an error box. The main window reuses one dialog, found by type among its
 * children.
 */
#include "app/privacy_window.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "app/error_box.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/text_conversion.h"
#include "exchange/account_file.h"
#include "print/candidate_pictures.h"
#include "print/qt/painter_surface.h"
#include "privacy/erasure.h"
#include "privacy/export.h"
#include "privacy/history.h"

namespace dz::app {

namespace {

QPushButton* addButton(QWidget* parent, QLayout* layout, const char* name, const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  // With autoDefault off, a focused button does not become the default that Enter presses.
  button->setAutoDefault(false);
  layout->addWidget(button);
  return button;
}

}  // namespace

QString dueCountText(std::size_t count) {
  if (count == 0) return {};
  return count == 1 ? QStringLiteral("1 candidate is due for erasure (File > Data protection…)")
                    : QStringLiteral("%1 candidates are due for erasure (File > Data protection…)").arg(count);
}

bool mailsStayOnServer(const std::filesystem::path& dataDir) {
  mail::AccountSettings settings;
  // Any failure to load the account file counts as mails not staying on the server, so the note
  // stays hidden.
  try {
    mail::AccountFile::inDataDirectory(dataDir).load(settings);
  } catch (const std::exception&) {
    return false;
  }
  // True only with a POP3 host set and deletion after reception switched off.
  return !settings.pop3Host.empty() && !settings.deleteAfterReception;
}

// As a child of the main window it is found again by findChild and is destroyed with it.
PrivacyWindow::PrivacyWindow(MainWindow& main) : QDialog(&main), main_(main) {
  setObjectName(QStringLiteral("PrivacyWindow"));
  setWindowTitle(QStringLiteral("Data protection"));
  resize(720, 420);
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("DueSummary"));
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  // The four columns start with no rows; refresh sets the row count.
  list_ = new QTableWidget(0, 4, this);
  list_->setObjectName(QStringLiteral("DueList"));
  list_->setHorizontalHeaderLabels({QStringLiteral("Row"), QStringLiteral("Lastname"), QStringLiteral("Reason"),
                                    QStringLiteral("Due since")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->verticalHeader()->hide();
  list_->setAccessibleName(QStringLiteral("Candidates due for erasure"));
  layout->addWidget(list_);
  // The note text is converted from UTF-8 with its explicit length.
  mailNote_ = new QLabel(QString::fromUtf8(privacy::kMailsOnServerNote.data(),
                                           static_cast<qsizetype>(privacy::kMailsOnServerNote.size())),
                         this);
  mailNote_->setObjectName(QStringLiteral("MailsOnServerNote"));
  mailNote_->setWordWrap(true);
  layout->addWidget(mailNote_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("PrivacyStatus"));
  layout->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  connect(addButton(this, buttons, "EraseSelected", "&Erase selected"), &QPushButton::clicked, this,
          [this] { runHandler([this] { eraseSelected(); }); });
  connect(addButton(this, buttons, "EraseAllDue", "Erase &all due"), &QPushButton::clicked, this,
          [this] { runHandler([this] { eraseAllDue(); }); });
  connect(addButton(this, buttons, "KeepUntil", "&Keep until…"), &QPushButton::clicked, this,
          [this] { runHandler([this] { keepUntil(); }); });
  connect(addButton(this, buttons, "ExportCandidate", "E&xport…"), &QPushButton::clicked, this,
          [this] { runHandler([this] { exportCandidate(); }); });
  buttons->addStretch();
  // Close only hides the dialog, which stays a child and is reused on the next open.
  connect(addButton(this, buttons, "ClosePrivacy", "&Close"), &QPushButton::clicked, this, &QDialog::close);

  // Cancel gives none; an accepted empty text is returned and then fails the date check in
  // keepUntil.
  askDate = [this](const QString& prompt) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(this, windowTitle(), prompt, QLineEdit::Normal, {}, &ok);
    if (!ok) return std::nullopt;
    return text;
  };
  // getSaveFileName returns an empty name on cancel, which becomes none.
  askExportFile = [this](const QString& suggested) -> std::optional<QString> {
    const QString file =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export candidate"), suggested, QStringLiteral("JSON (*.json)"));
    if (file.isEmpty()) return std::nullopt;
    return file;
  };
}

// An exception ends the action with an error box, and the dialog stays open.
void PrivacyWindow::runHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    showErrorBox(e.what());
  }
}

void PrivacyWindow::refresh() {
  data::Workspace& workspace = main_.workspace();
  const privacy::RetentionPolicy policy = privacy::loadPolicy(workspace.paths.base);
  due_ = privacy::dueList(workspace.candidates, policy, privacy::systemClock());
  summary_->setText(QStringLiteral("%1 candidate(s) due for erasure. Kept: %2 months after a refusal was sent, "
                                   "%3 months without activity, or until a keep-until date.")
                        .arg(due_.size())
                        .arg(policy.monthsAfterRefusal)
                        .arg(policy.monthsInactive));
  // clearContents deletes the old items; the table owns each new item set below.
  list_->clearContents();
  list_->setRowCount(static_cast<int>(due_.size()));
  for (std::size_t i = 0; i < due_.size(); ++i) {
    const privacy::DueCandidate& d = due_[i];
    const int line = static_cast<int>(i);
    // The table shows d.row, while the rowId used for erasing stays in due_ at the same index.
    list_->setItem(line, 0, new QTableWidgetItem(QString::number(d.row)));
    list_->setItem(line, 1, new QTableWidgetItem(fromCore(d.lastname)));
    list_->setItem(line, 2, new QTableWidgetItem(QString::fromStdString(d.reason)));
    list_->setItem(line, 3, new QTableWidgetItem(QString::fromStdString(data::formatDate(d.dueSince))));
  }
  list_->resizeColumnsToContents();
  // The note shows only when something is due and the account leaves mails on the server.
  mailNote_->setVisible(!due_.empty() && mailsStayOnServer(workspace.paths.dataDir()));
}

void PrivacyWindow::erase(const std::vector<std::int64_t>& rows) {
  // With nothing selected, only the status line answers and no box is shown.
  if (rows.empty()) {
    status_->setText(QStringLiteral("No candidate is selected."));
    return;
  }
  const QString question =
      QStringLiteral("Erase %1 candidate(s) with their pictures, references and history for good? This cannot be "
                     "undone.")
          .arg(rows.size());
  // Anything but Yes, including closing the box, cancels without erasing.
  if (showBox(BoxKind::Warning, question) != BoxAnswer::Yes) return;
  data::Workspace& workspace = main_.workspace();
  // The status line reports the count eraseCandidates returns, which is not assumed to equal
  // rows.size().
  const int erased = privacy::eraseCandidates(workspace.candidates, rows, privacy::ErasureReason::Retention,
                                              workspace.paths.dataDir());
  // Refreshed before the status text is set, so the list no longer shows the erased candidates.
  refresh();
  status_->setText(QStringLiteral("%1 candidate(s) erased.").arg(erased));
}

void PrivacyWindow::eraseSelected() {
  // The set keeps each selected line once and in ascending order; lines outside due_ are dropped.
  std::set<int> lines;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) lines.insert(index.row());
  std::vector<std::int64_t> rows;
  for (int line : lines) {
    if (line >= 0 && static_cast<std::size_t>(line) < due_.size()) rows.push_back(due_[static_cast<std::size_t>(line)].rowId);
  }
  erase(rows);
}

void PrivacyWindow::eraseAllDue() {
  std::vector<std::int64_t> rows;
  for (const auto& d : due_) rows.push_back(d.rowId);
  erase(rows);
}

std::optional<std::int64_t> PrivacyWindow::targetRow() const {
  const QModelIndexList selected = list_->selectionModel()->selectedRows();
  // Only the first selected line counts; with none, the main window's current row is used, which
  // may be a candidate that is not due.
  if (!selected.isEmpty()) {
    const int line = selected.front().row();
    if (line >= 0 && static_cast<std::size_t>(line) < due_.size()) return due_[static_cast<std::size_t>(line)].rowId;
  }
  return main_.workspace().candidates.currentRowId();
}

void PrivacyWindow::keepUntil() {
  const std::optional<std::int64_t> row = targetRow();
  if (!row) {
    status_->setText(QStringLiteral("There is no candidate to keep."));
    return;
  }
  const std::optional<QString> answer = askDate(QStringLiteral("Keep the candidate until (YYYY-MM-DD):"));
  if (!answer) return;
  // Surrounding spaces are trimmed, so " 2030-01-31 " is accepted.
  const std::optional<data::Date> date = data::parseDate(answer->trimmed().toStdString());
  if (!date) {
    // An unparsable answer changes nothing and is echoed in the status line.
    status_->setText(QStringLiteral("'%1' is no date of the form YYYY-MM-DD; nothing was changed.").arg(*answer));
    return;
  }
  privacy::keepUntil(main_.workspace().candidates, *row, *date);
  refresh();
  status_->setText(QStringLiteral("Kept until %1.").arg(QString::fromStdString(data::formatDate(*date))));
}

void PrivacyWindow::exportCandidate() {
  const std::optional<std::int64_t> row = targetRow();
  if (!row) {
    status_->setText(QStringLiteral("There is no candidate to export."));
    return;
  }
  data::Workspace& workspace = main_.workspace();
  const std::optional<QString> file = askExportFile(QStringLiteral("candidate.json"));
  if (!file) return;
  const std::filesystem::path json = file->toStdString();
  privacy::exportCandidate(workspace.candidates, *row, json, privacy::loadPolicy(workspace.paths.base));
  // The printed CV with its references beside the JSON file.
  std::filesystem::path pdf = json;
  // "x.json" becomes "x.pdf"; a name without an extension gets ".pdf" added.
  pdf.replace_extension(".pdf");
  print::CandidatePictures pictures(workspace.candidates);
  // The main table moves to the exported candidate before the CV content is taken, and it stays
  // there afterwards.
  workspace.candidates.moveTo(*row);
  print::printCvToPdf(pictures.content(workspace.summary), pdf.string(), true);
  status_->setText(QStringLiteral("Exported to %1 and %2.")
                       .arg(QString::fromStdString(json.string()), QString::fromStdString(pdf.string())));
}

void MainWindow::dataProtection1Click() {
  auto* window = findChild<PrivacyWindow*>();
  // The dialog is created on first use and reused after that.
  if (window == nullptr) window = new PrivacyWindow(*this);
  // Refreshed on each open, so the list reflects the data and the date at that moment.
  window->refresh();
  window->show();
  window->raise();
}

void MainWindow::showDueCount() {
  const auto due = privacy::dueList(workspace().candidates, privacy::loadPolicy(workspace().paths.base),
                                    privacy::systemClock());
  // The status text is empty when no candidate is due.
  showStatus(dueCountText(due.size()));
}

}  // namespace dz::app
