#pragma once

#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <vector>

class QListWidget;
class QListWidgetItem;

namespace dz::app {

/// The search box above the candidate list: each change of its text shows the candidates found,
/// best first, in a result list laid over the top of the candidate list; Enter or a click on a
/// result chooses it, the Down key moves into the results, Escape clears the box and hides them.
/// The search and what choosing does are the window's functions. GUI thread only.
class CandidateSearchBox : public QLineEdit {
  Q_OBJECT

 public:
  struct Result {
    std::int64_t rowId;
    QString text;  ///< one line: name, field and snippet
  };
  /// Finds the candidates for a text; may throw (the error is shown, the results stay empty).
  using Search = std::function<std::vector<Result>(const QString&)>;

  /// A box on `page` whose results cover the top of `list`. `onChosen` is called with the chosen
  /// result's row id; `onLeft` when Escape cleared the box (to put the focus back into the list).
  CandidateSearchBox(QWidget* page, QWidget* list, Search search, std::function<void(std::int64_t)> onChosen,
                     std::function<void()> onLeft);

  /// The result list (object name "SearchResults"); hidden while there is nothing to show.
  QListWidget* results() const { return results_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void searchNow();
  void choose(QListWidgetItem* item);
  void clearAndLeave();

  QWidget* list_;
  QListWidget* results_;
  Search search_;
  std::function<void(std::int64_t)> choose_;
  std::function<void()> leave_;
};

}  // namespace dz::app
