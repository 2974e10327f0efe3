#pragma once

#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/candidate_search.h"

class QListWidget;
class QListWidgetItem;

namespace dz::app {

/// The search box above the candidate list: each change of its text shows the candidates found,
/// best first, in a result list laid over the top of the candidate list; Enter or a click on a
/// result chooses it, the Down key moves into the results, Escape clears the box and hides them.
///
/// The search runs on a worker thread, so that typing never waits for it: one search at a time,
/// and when the text changed while it ran, the latest text is searched next and what the old one
/// found is dropped. Enter pressed before the results of the text are there chooses the first of
/// them when they come. The search and what choosing does are the window's functions. The box
/// itself is used on the GUI thread only.
class CandidateSearchBox : public QLineEdit {
  Q_OBJECT

 public:
  struct Result {
    std::int64_t rowId;
    QString text;  ///< one line: name, field and snippet
  };
  /// Finds the candidates for a text (system code page); runs on a worker thread, never two at once.
  /// May throw: the error is shown, the results stay empty.
  using Search = std::function<std::vector<data::SearchHit>(const std::string&)>;
  /// Makes the lines to show from what Search found; runs on the GUI thread.
  using Present = std::function<std::vector<Result>(const std::vector<data::SearchHit>&)>;

  /// A box on `page` whose results cover the top of `list`. `onChosen` is called with the chosen
  /// result's row id; `onLeft` when Escape cleared the box (to put the focus back into the list).
  CandidateSearchBox(QWidget* page, QWidget* list, Search search, Present present,
                     std::function<void(std::int64_t)> onChosen, std::function<void()> onLeft);

  /// The result list (object name "SearchResults"); hidden while there is nothing to show.
  QListWidget* results() const { return results_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void searchNow();
  /// Starts the search of the box's text on a worker thread.
  void start();
  /// What the search of `generation` found (or the error that stopped it), on the GUI thread.
  void finished(int generation, const std::vector<data::SearchHit>& hits, const std::string& error);
  void show(const std::vector<Result>& found);
  void choose(QListWidgetItem* item);
  void clearAndLeave();

  QWidget* list_;
  QListWidget* results_;
  Search search_;
  Present present_;
  int generation_ = 0;        // counts the changes of the text
  bool running_ = false;      // a search runs on the worker thread
  bool chooseWhenDone_ = false;  // Enter was pressed before the results of the text were there
  std::function<void(std::int64_t)> choose_;
  std::function<void()> leave_;
};

}  // namespace dz::app
