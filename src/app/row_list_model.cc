#include "app/row_list_model.h"

#include "app/text_conversion.h"

namespace dz::app {

RowListModel::RowListModel(data::RowList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), rows_(list.rowCount()) {
  list_.setOnReset([this] { rowsReplaced(); });
  list_.setOnCurrentChanged([this] { currentChanged(); });
}

RowListModel::~RowListModel() {
  list_.setOnReset(nullptr);
  list_.setOnCurrentChanged(nullptr);
}

int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int RowListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_.columnCount();
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_) return {};
  return fromCore(list_.text(index.row(), index.column()));
}

QVariant RowListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= list_.columnCount()) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return fromCore(list_.title(section));
}

Qt::ItemFlags RowListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void RowListModel::rowsReplaced() {
  // The list has already read the new rows; the model's own count changes inside the reset.
  beginResetModel();
  rows_ = list_.rowCount();
  endResetModel();
  emit currentMoved(list_.currentRow());
}

void RowListModel::currentChanged() {
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1), {Qt::DisplayRole});
  emit currentMoved(list_.currentRow());
}

}  // namespace dz::app
