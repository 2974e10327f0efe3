#pragma once

#include <QTableView>

#include "app/row_list_model.h"
#include "data/bindings.h"

namespace dz::app {

/// A read-only list (grid) of a table's rows over a RowList. The table's current row is the
/// selected line. Clicking a line (or moving to it with the keys) makes it the current row, after
/// the table posts pending changes of the row that was current; when that fails, the error box
/// shows the table's message and the selection returns to the current row. Tab and Backtab move
/// the focus to the next or previous control and never change the row. The list cannot edit or
/// delete rows. `list` must outlive the control.
class DataGrid : public QTableView {
  Q_OBJECT

 public:
  DataGrid(data::RowList& list, QWidget* parent);

  RowListModel& rowModel() const { return *model_; }

 private:
  void showCurrent(int row);
  void userSelected(const QModelIndex& current);

  RowListModel* model_;
  bool syncing_ = false;
};

}  // namespace dz::app
