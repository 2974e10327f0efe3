#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <vector>

#include "data/bindings.h"

namespace dz::app {

/// A read-only item model over a RowList: one row per table row in natural order, one column per
/// field, the column titles being the field names. The current row shows its pending values; a cell
/// whose value differs from the stored one is shown as not saved yet (italic, its text followed by
/// " *", a tool tip saying so) until the row is posted or the change dropped.
/// It follows the table: rows added or removed reset the model, a move or change of the current row
/// refreshes the cells and emits `currentMoved`. `list` must outlive the model.
class RowListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  RowListModel(data::RowList& list, QObject* parent);
  ~RowListModel() override;

  data::RowList& list() const { return list_; }

  /// Rows for which `marked` (given the row id) holds are shown with a tinted background and the
  /// tool tip `tip` (where no unsaved value has its own). The window refreshes what it marks.
  void setRowMark(std::function<bool(std::int64_t)> marked, QString tip) {
    marked_ = std::move(marked);
    markTip_ = std::move(tip);
  }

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

  /// True for a cell of a row that `marked_` marks.
  bool marked(const QModelIndex& index) const;
  /// True for a cell of the current row that shows a value no Post has stored.
  bool unsaved(const QModelIndex& index) const;

  data::RowList& list_;
  int rows_ = 0;
  int current_ = -1;                // the row `unsaved_` belongs to
  std::vector<bool> unsaved_;       // per column
  std::function<bool(std::int64_t)> marked_;
  QString markTip_;
};

}  // namespace dz::app
