#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/table.h"

namespace dz::data {

/// The model behind a control bound to one field of a table (an edit field, a choice field).
///
/// It shows the current row's field and follows every change of the current row. Text the user
/// types (`setText`) puts the table into edit mode and stays pending in the binding until the
/// table posts it (Post, Insert, a move of the cursor) or drops it (Close, Cancel). Texts are
/// bytes in the system code page. The table must outlive the binding. Not thread-safe.
class FieldBinding : public TableObserver {
 public:
  /// Binds to `fieldName` of `table`. Throws FieldNotFound when the table lacks the field.
  FieldBinding(Table& table, std::string_view fieldName);
  ~FieldBinding() override;
  FieldBinding(const FieldBinding&) = delete;
  FieldBinding& operator=(const FieldBinding&) = delete;

  Table& table() const { return *table_; }
  std::string_view fieldName() const;
  int fieldPosition() const { return position_; }

  /// The text shown: the pending text while modified, else the field of the current row.
  const std::string& text() const { return text_; }
  /// The user typed or picked `text`: Edit on the table (which may start a new row on an empty
  /// table), then `text` is pending. Throws what Edit throws (e.g. a closed table).
  void setText(std::string text);
  /// True while the binding holds a pending text.
  bool modified() const { return modified_; }
  /// The control is left: a pending text goes into the field of the row being edited (not yet
  /// posted). Throws what writing the field throws (e.g. ConversionError); the text stays pending.
  void updateField();

  /// Called after the shown text changed because the table moved or changed (not after setText).
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  void tableEvent(TableEvent event, int position) override;

 protected:
  /// Shows the field of the current row again and drops a pending text.
  void reload();
  /// Rebinds to another field of the same table and shows it at once. Throws FieldNotFound.
  void rebind(std::string_view fieldName);
  std::string& mutableText() { return text_; }
  /// Tells the control that the shown text changed.
  void changed() {
    if (onChange_) onChange_();
  }
  void markModified() { modified_ = true; }
  virtual void shown() {}

 private:
  Table* table_;
  int position_;
  std::string text_;
  bool modified_ = false;
  std::function<void()> onChange_;
};

/// The model behind a multi-line text control bound to a memo field: the field as a list of lines
/// (text_list.h rules). Clear and AddLine change the control's text; while the table is editing or
/// inserting they also mark the control as changed so that the next Post writes its whole text into
/// the field; in browse mode they change only what is shown.
class MemoBinding : public FieldBinding {
 public:
  MemoBinding(Table& table, std::string_view fieldName) : FieldBinding(table, fieldName) {}

  int count() const;
  /// Line `index`, cut to 4096 bytes; the empty text outside the lines.
  std::string line(int index) const;
  std::vector<std::string> lines() const;
  void clear();
  void addLine(std::string_view line);
  /// Binds the control to another field of the same table; it shows that field of the current row
  /// at once. Throws FieldNotFound when the table lacks it.
  void setField(std::string_view fieldName) { rebind(fieldName); }
};

/// The model behind a picture control: the bound picture field's bitmap file of the current row.
/// On every change of the current row it drops its picture and decodes the field (picture.h);
/// a field that fails to decode leaves it empty with `error()` set to the message, and the move
/// that caused it stands.
class PictureBinding : public FieldBinding {
 public:
  PictureBinding(Table& table, std::string_view fieldName);

  /// The BMP file bytes; empty for no picture or after an error.
  const std::string& bitmap() const { return bitmap_; }
  /// The decode failure message ("Stream-Lesefehler", "Bitmap ist ungültig"), empty when none.
  const std::string& error() const { return error_; }

 protected:
  void shown() override;

 private:
  std::string bitmap_;
  std::string error_;
};

/// The model behind a read-only list (grid) of a table's rows in natural order, with chosen
/// columns. Selecting a row makes it the table's current row after posting pending changes.
class RowList : public TableObserver {
 public:
  /// `columns` are field positions of `table`. The table must outlive the list.
  RowList(Table& table, std::vector<int> columns);
  ~RowList() override;
  RowList(const RowList&) = delete;
  RowList& operator=(const RowList&) = delete;

  Table& table() const { return *table_; }
  int rowCount() const { return static_cast<int>(rowIds_.size()); }
  /// The table's row id of `row` (0 <= row < rowCount()).
  std::int64_t rowId(int row) const { return rowIds_[static_cast<std::size_t>(row)]; }
  int columnCount() const { return static_cast<int>(columns_.size()); }
  /// The field name of a column (the column title).
  std::string_view title(int column) const;
  /// The text of a cell; the current row shows its pending values.
  std::string text(int row, int column) const;
  /// The index of the current row, -1 when none.
  int currentRow() const;
  /// Makes `row` the table's current row (posting pending changes first). Throws what the table
  /// throws; nothing for an index outside the rows.
  void select(int row);

  /// Called after rows were added, removed or changed (reset the view).
  void setOnReset(std::function<void()> onReset) { onReset_ = std::move(onReset); }
  /// Called after the current row moved or its values changed.
  void setOnCurrentChanged(std::function<void()> onCurrent) { onCurrent_ = std::move(onCurrent); }

  void tableEvent(TableEvent event, int position) override;

 private:
  void refresh();

  Table* table_;
  std::vector<int> columns_;
  std::vector<std::int64_t> rowIds_;
  mutable std::int64_t cachedRow_ = -1;
  mutable std::vector<std::string> cachedValues_;
  std::function<void()> onReset_;
  std::function<void()> onCurrent_;
};

}  // namespace dz::data
