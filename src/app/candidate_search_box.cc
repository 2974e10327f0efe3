#include "app/candidate_search_box.h"

#include <QKeyEvent>
#include <QListWidget>

#include "app/error_box.h"

namespace dz::app {
namespace {
constexpr int kRowIdRole = Qt::UserRole;
constexpr int kMostShown = 50;
}  // namespace

CandidateSearchBox::CandidateSearchBox(QWidget* page, QWidget* list, Search search,
                                       std::function<void(std::int64_t)> onChosen,
                                       std::function<void()> onLeft)
    : QLineEdit(page),
      list_(list),
      results_(new QListWidget(page)),
      search_(std::move(search)),
      choose_(std::move(onChosen)),
      leave_(std::move(onLeft)) {
  setObjectName(QStringLiteral("SearchBox"));
  setPlaceholderText(QStringLiteral("Search candidates (Ctrl+F): name, CV text, e-mail, status ..."));
  setAccessibleName(QStringLiteral("Search candidates"));
  setClearButtonEnabled(true);
  results_->setObjectName(QStringLiteral("SearchResults"));
  results_->setAccessibleName(QStringLiteral("Candidates found"));
  results_->hide();
  results_->installEventFilter(this);
  connect(this, &QLineEdit::textChanged, this, [this] { searchNow(); });
  connect(this, &QLineEdit::returnPressed, this, [this] {
    choose(results_->currentItem() != nullptr ? results_->currentItem() : results_->item(0));
  });
  connect(results_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(item); });
  connect(results_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(item); });
}

void CandidateSearchBox::searchNow() {
  results_->clear();
  if (text().trimmed().isEmpty()) {
    results_->hide();
    return;
  }
  std::vector<Result> found;
  runHandler([&] { found = search_(text()); });
  if (found.empty()) {
    results_->addItem(QStringLiteral("No candidate found"));
    results_->item(0)->setFlags(Qt::NoItemFlags);
  }
  for (std::size_t i = 0; i < found.size() && i < kMostShown; ++i) {
    auto* item = new QListWidgetItem(found[i].text, results_);
    item->setData(kRowIdRole, QVariant::fromValue<qlonglong>(found[i].rowId));
  }
  // Over the top of the candidate list, as wide as it.
  const QRect area = list_->geometry();
  const int rows = std::min(results_->count(), 10);
  results_->setGeometry(
      area.x(), area.y(), area.width(),
      std::min(area.height(), rows * results_->sizeHintForRow(0) + 2 * results_->frameWidth()));
  results_->show();
  results_->raise();
}

void CandidateSearchBox::choose(QListWidgetItem* item) {
  if (item == nullptr || !item->data(kRowIdRole).isValid()) return;
  const std::int64_t rowId = item->data(kRowIdRole).toLongLong();
  results_->hide();
  choose_(rowId);
}

void CandidateSearchBox::clearAndLeave() {
  clear();
  results_->hide();
  leave_();
}

void CandidateSearchBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    clearAndLeave();
    return;
  }
  if (event->key() == Qt::Key_Down && results_->isVisible() && results_->count() > 0) {
    results_->setFocus(Qt::OtherFocusReason);
    if (results_->currentRow() < 0) results_->setCurrentRow(0);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

bool CandidateSearchBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == results_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      clearAndLeave();
      return true;
    }
    if (key == Qt::Key_Up && results_->currentRow() <= 0) {
      setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return QLineEdit::eventFilter(watched, event);
}

}  // namespace dz::app
