#pragma once

#include <QAbstractTableModel>

#include "data/bindings.h"

namespace dz::app {

/// A read-only item model over a RowList: one row per table row in natural order, one column per
/// field, the column titles being the field names. The current row shows its pending values.
/// It follows the table: rows added or removed reset the model, a move or change of the current row
/// refreshes the cells and emits `currentMoved`. `list` must outlive the model.
class RowListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  RowListModel(data::RowList& list, QObject* parent);
  ~RowListModel() override;

  data::RowList& list() const { return list_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  /// The table's current row moved or changed; `row` is its index, -1 when none.
  void currentMoved(int row);

 private:
  void rowsReplaced();
  void currentChanged();

  data::RowList& list_;
  int rows_ = 0;
};

}  // namespace dz::app
