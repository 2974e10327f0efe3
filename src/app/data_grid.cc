#include "app/data_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "app/error_box.h"

namespace dz::app {

DataGrid::DataGrid(data::RowList& list, QWidget* parent)
    : QTableView(parent), model_(new RowListModel(list, this)) {
  setModel(model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab and Backtab leave the list for the next control; only the arrow keys move the row.
  setTabKeyNavigation(false);
  setAlternatingRowColors(false);
  verticalHeader()->setDefaultSectionSize(18);
  verticalHeader()->hide();
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultSectionSize(150);
  horizontalHeader()->setStretchLastSection(true);
  connect(model_, &RowListModel::currentMoved, this, &DataGrid::showCurrent);
  // The selection model is replaced only by setModel; it lives as long as the view.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { userSelected(current); });
  showCurrent(list.currentRow());
}

void DataGrid::showCurrent(int row) {
  syncing_ = true;
  if (row < 0) {
    selectionModel()->clear();
  } else {
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    selectionModel()->setCurrentIndex(model_->index(row, column),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  syncing_ = false;
}

void DataGrid::userSelected(const QModelIndex& current) {
  if (syncing_ || !current.isValid()) return;
  runHandler([&] { model_->list().select(current.row()); });
  // On success the table's move has already moved the selection; after an error it goes back.
  if (model_->list().currentRow() != current.row()) showCurrent(model_->list().currentRow());
}

}  // namespace dz::app
