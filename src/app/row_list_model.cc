/*
 * Adapts a RowList to Qt's table model. The list's reset and current-row callbacks run
 * rowsReplaced and currentChanged, which cache the row count, the current row and a per-column
 * unsaved flag; data() turns these into text, italics, tool tips and the mark colour. The view
 * sees a new row count only inside a model reset, because rowCount reads the cache.
 */
#include "app/row_list_model.h"

#include <QColor>
#include <QFont>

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
  if (!index.isValid() || index.row() >= rows_) return {};
  switch (role) {
    case Qt::DisplayRole: {
      const QString text = fromCore(list_.text(index.row(), index.column()));
      return unsaved(index) ? text + QStringLiteral(" *") : text;
    }
    case Qt::FontRole:
      if (unsaved(index)) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return {};
    case Qt::ToolTipRole:
      if (unsaved(index)) return QStringLiteral("Not saved yet");
      // An unsaved cell's own tool tip wins over the row mark's tip.
      return marked(index) ? QVariant(markTip_) : QVariant();
    case Qt::BackgroundRole:
      return marked(index) ? QVariant(QColor(255, 226, 190)) : QVariant();
    default:
      return {};
  }
}

bool RowListModel::marked(const QModelIndex& index) const {
  // With no mark function set, no row is marked.
  return marked_ && marked_(list_.rowId(index.row()));
}

bool RowListModel::unsaved(const QModelIndex& index) const {
  // Only cells of current_ can be unsaved; after a reset unsaved_ is empty, so no cell is.
  return index.row() == current_ && static_cast<std::size_t>(index.column()) < unsaved_.size() &&
         unsaved_[static_cast<std::size_t>(index.column())];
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
  // No cell shows as unsaved until the list reports a current row again.
  current_ = -1;
  unsaved_.clear();
  endResetModel();
  emit currentMoved(list_.currentRow());
}

void RowListModel::currentChanged() {
  // Which cells of the current row show a value that differs from the stored row.
  current_ = list_.currentRow();
  unsaved_.assign(static_cast<std::size_t>(list_.columnCount()), false);
  const data::Table& table = list_.table();
  const auto row = table.currentRowId();
  // Flags are compared only while the table is editing and modified; otherwise all stay false.
  // Example: with columns Code and Status and only Status retyped, the flags are false, true.
  if (current_ >= 0 && row && table.state() == data::TableState::Editing && table.modified()) {
    std::vector<int> positions;
    for (int c = 0; c < list_.columnCount(); ++c) positions.push_back(table.fieldPosition(list_.title(c)));
    const std::vector<std::string> stored = table.storedValues(*row, positions);
    for (int c = 0; c < list_.columnCount(); ++c)
      unsaved_[static_cast<std::size_t>(c)] = list_.text(current_, c) != stored[static_cast<std::size_t>(c)];
  }
  // Every cell is announced as changed, since the previous current row may have to lose its marks.
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1), {Qt::DisplayRole});
  emit currentMoved(list_.currentRow());
}

}  // namespace dz::app
