/*
 * Searches candidates on the global thread pool as the user types and lays the hits over the
 * candidate list. Only one search runs at a time: generation_ counts text changes, and a search
 * that ends behind it is dropped and restarted with the current text. Return pressed during a
 * search sets chooseWhenDone_, so the first hit is taken when the results arrive.
 */
#include "app/candidate_search_box.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QThreadPool>
#include <exception>

#include "app/error_box.h"
#include "app/text_conversion.h"
#include "data/errors.h"

namespace dz::app {
namespace {
// Only items holding a row ID under this role can be chosen; the placeholder item has none.
constexpr int kRowIdRole = Qt::UserRole;
// Results beyond this count are not added, however many present_ returns.
constexpr int kMostShown = 50;
}  // namespace

CandidateSearchBox::CandidateSearchBox(QWidget* page, QWidget* list, Search search, Present present,
                                       std::function<void(std::int64_t)> onChosen,
                                       std::function<void()> onLeft)
    : QLineEdit(page),
      list_(list),
      results_(new QListWidget(page)),
      search_(std::move(search)),
      present_(std::move(present)),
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
    if (running_) {
      chooseWhenDone_ = true;  // the results of the text are still to come
      return;
    }
    // Return takes the highlighted result, else the first.
    choose(results_->currentItem() != nullptr ? results_->currentItem() : results_->item(0));
  });
  connect(results_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(item); });
  connect(results_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(item); });
}

void CandidateSearchBox::searchNow() {
  // A new generation marks a running search as outdated and cancels a Return waiting for it.
  ++generation_;
  chooseWhenDone_ = false;
  if (text().trimmed().isEmpty()) {
    results_->clear();
    results_->hide();
    return;
  }
  if (!running_) start();  // else started again with the latest text when the running one ends
}

void CandidateSearchBox::start() {
  running_ = true;
  const int generation = generation_;
  const std::string text = toCore(this->text());
  QPointer<CandidateSearchBox> box(this);
  // The worker gets copies of the search function, text and generation, and reaches the box only
  // through the QPointer.
  QThreadPool::globalInstance()->start([box, search = search_, text, generation] {
    std::vector<data::SearchHit> hits;
    std::string error;
    try {
      hits = search(text);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Back on the GUI thread; a box closed meanwhile takes nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [box, hits = std::move(hits), error = std::move(error), generation] {
          if (box) box->finished(generation, hits, error);
        },
        Qt::QueuedConnection);
  });
}

void CandidateSearchBox::finished(int generation, const std::vector<data::SearchHit>& hits,
                                  const std::string& error) {
  running_ = false;
  if (generation != generation_) {
    // The text changed while this one was searched: what it found is not shown.
    if (!text().trimmed().isEmpty()) start();
    return;
  }
  std::vector<Result> found;
  if (!error.empty()) {
    // The error goes through runHandler like any handler error; found stays empty, so the
    // placeholder is shown.
    runHandler([&] { throw data::TableError(error); });
  } else {
    runHandler([&] { found = present_(hits); });
  }
  show(found);
  // If nothing was found, item 0 is the placeholder and choose ignores it.
  if (chooseWhenDone_) {
    chooseWhenDone_ = false;
    choose(results_->item(0));
  }
}

void CandidateSearchBox::show(const std::vector<Result>& found) {
  results_->clear();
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
  // Up to 10 rows high, never taller than the candidate list: 3 results at 20 px a row with a 1 px
  // frame give 62 px.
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
    // Selecting row 0 when none is current lets Return in the list choose at once.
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
    // Up on the first row, or with no row current, returns focus to the text field.
    if (key == Qt::Key_Up && results_->currentRow() <= 0) {
      setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return QLineEdit::eventFilter(watched, event);
}

}  // namespace dz::app
