#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "privacy/retention.h"

class QLabel;
class QTableWidget;

namespace dz::app {

class MainWindow;

/// The "Data protection…" window: the candidates due for erasure under the retention policy, with
/// Erase selected, Erase all due, Keep until… and Export…. Keep until… and Export… act on the
/// selected line of the list, or on the candidate the main window shows when none is selected.
/// Erasing asks for confirmation (a Warning box, whose default answer is No). A child of the main
/// window, whose workspace it uses. GUI thread only.
class PrivacyWindow : public QDialog {
  Q_OBJECT

 public:
  explicit PrivacyWindow(MainWindow& main);

  /// Reads the due list again and shows it.
  void refresh();

  /// Asks for a date "YYYY-MM-DD"; none when the user cancels. Tests replace it.
  std::function<std::optional<QString>(const QString& prompt)> askDate;
  /// Asks for the export file's name; none when the user cancels. Tests replace it.
  std::function<std::optional<QString>(const QString& suggested)> askExportFile;

  /// The due candidates as shown, in list order.
  const std::vector<privacy::DueCandidate>& due() const { return due_; }

 private:
  void eraseSelected();
  void eraseAllDue();
  void keepUntil();
  void exportCandidate();
  /// Erases `rows` after the user confirmed; shows what was done in the window's status line.
  void erase(const std::vector<std::int64_t>& rows);
  /// The row id Keep until… and Export… act on; none when there is no candidate.
  std::optional<std::int64_t> targetRow() const;
  void runHandler(const std::function<void()>& handler);

  MainWindow& main_;
  std::vector<privacy::DueCandidate> due_;
  QLabel* summary_ = nullptr;
  QLabel* mailNote_ = nullptr;
  QLabel* status_ = nullptr;
  QTableWidget* list_ = nullptr;
};

/// How many candidates are due, for the status bar at start-up: "3 candidates are due for erasure
/// (File > Data protection…)"; empty when none is.
QString dueCountText(std::size_t count);

/// Whether the mail account in `dataDir` leaves received applications on the server.
bool mailsStayOnServer(const std::filesystem::path& dataDir);

}  // namespace dz::app
