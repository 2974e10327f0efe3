/*
 * Keeps control models in step with a table through its observer events. Each FieldBinding and
 * RowList registers itself on construction and removes itself on destruction, and tableEvent is
 * the only way table changes reach them. A FieldBinding holds the shown text and a pending flag:
 * setText starts an edit, UpdateRecord writes the pending text into the field, and FieldChanged
 * for its own field, RecordChanged or DataSetChanged reload from the table, run the shown() hook
 * and then the change callback. MemoBinding and PictureBinding read that text as lines or as a
 * decoded bitmap, and RowList caches the row ids and one row's stored values.
 */
#include "data/bindings.h"

#include <algorithm>

#include "data/errors.h"
#include "data/picture.h"
#include "data/text_list.h"

namespace dz::data {

// FieldBinding

FieldBinding::FieldBinding(Table& table, std::string_view fieldName)
    : table_(&table), position_(table.fieldPosition(fieldName)) {
  // Checked before registering, so a throw leaves no observer behind on the table.
  if (position_ < 0) throw FieldNotFound(std::string(fieldName));
  table_->addObserver(this);
  text_ = table_->field(position_).asString();
}

FieldBinding::~FieldBinding() { table_->removeObserver(this); }

std::string_view FieldBinding::fieldName() const { return table_->fields()[position_].name; }

void FieldBinding::setText(std::string text) {
  // Edit comes first: when it throws, the shown text and the pending flag stay as they were.
  table_->edit();
  text_ = std::move(text);
  modified_ = true;
}

void FieldBinding::updateField() {
  if (!modified_) return;
  const TableState state = table_->state();
  // Outside edit or insert mode there is no row to write into, so the text stays pending.
  if (state != TableState::Editing && state != TableState::Inserting) return;
  // Writing the field sends FieldChanged for it, which shows the field's text and ends `modified_`.
  const std::string pending = text_;
  // `pending` is a copy because the reload triggered by this write reassigns `text_` during the
  // write; when the write throws, `modified_` is still set.
  table_->field(position_).setAsString(pending);
  modified_ = false;
}

void FieldBinding::reload() {
  text_.assign(table_->field(position_).view());  // reuses the text's buffer
  modified_ = false;
  // shown() runs before the callback, so a subclass's derived state such as the picture is current
  // when the control redraws.
  shown();
  if (onChange_) onChange_();
}

void FieldBinding::rebind(std::string_view fieldName) {
  const int position = table_->fieldPosition(fieldName);
  if (position < 0) throw FieldNotFound(std::string(fieldName));
  position_ = position;
  reload();
}

// UpdateRecord comes before the table writes the row, so the pending text is flushed into it; a
// FieldChanged for another field leaves this binding's text alone.
void FieldBinding::tableEvent(TableEvent event, int position) {
  switch (event) {
    case TableEvent::UpdateRecord:
      updateField();
      break;
    case TableEvent::FieldChanged:
      if (position == position_) reload();
      break;
    case TableEvent::RecordChanged:
    case TableEvent::DataSetChanged:
      reload();
      break;
  }
}

// MemoBinding

int MemoBinding::count() const { return text_list::count(text()); }

std::string MemoBinding::line(int index) const { return text_list::line(text(), index); }

std::vector<std::string> MemoBinding::lines() const { return text_list::split(text()); }

void MemoBinding::clear() {
  mutableText().clear();
  const auto state = table().state();
  // In browse mode the change stays only in what is shown, and the next reload drops it.
  if (state == TableState::Editing || state == TableState::Inserting) markModified();
  changed();
}

void MemoBinding::addLine(std::string_view newLine) {
  text_list::addLine(mutableText(), newLine);
  const auto state = table().state();
  if (state == TableState::Editing || state == TableState::Inserting) markModified();
  changed();
}

// PictureBinding

PictureBinding::PictureBinding(Table& table, std::string_view fieldName) : FieldBinding(table, fieldName) {
  // The base constructor only reads the text, so the first picture is decoded here.
  shown();
}

void PictureBinding::shown() {
  // Both are cleared first, so a failed decode never leaves the previous row's picture.
  bitmap_.clear();
  error_.clear();
  try {
    bitmap_.assign(picture::bitmapOf(text()));
  } catch (const PictureError& e) {
    error_ = e.what();
  }
}

// RowList

RowList::RowList(Table& table, std::vector<int> columns) : table_(&table), columns_(std::move(columns)) {
  for (const int c : columns_) {
    if (c < 0 || c >= table.fieldCount()) throw FieldNotFound(std::to_string(c));
  }
  table_->addObserver(this);
  // currentRow searches this copy with lower_bound, so it relies on the ids arriving in ascending
  // order.
  rowIds_ = table_->rowIds();
}

RowList::~RowList() { table_->removeObserver(this); }

std::string_view RowList::title(int column) const { return table_->fields()[columns_.at(column)].name; }

std::string RowList::text(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
  const std::int64_t id = rowIds_[row];
  const auto current = table_->currentRowId();
  // The current row is read from the live field, so its unposted edits show; other rows come from
  // stored values, cached one row at a time.
  if (current && *current == id) return table_->field(columns_[column]).asString();
  if (cachedRow_ != id) {
    cachedValues_ = table_->storedValues(id, columns_);
    cachedRow_ = id;
  }
  return cachedValues_[column];
}

int RowList::currentRow() const {
  const auto current = table_->currentRowId();
  if (!current) return -1;
  const auto it = std::lower_bound(rowIds_.begin(), rowIds_.end(), *current);
  return it != rowIds_.end() && *it == *current ? static_cast<int>(it - rowIds_.begin()) : -1;
}

void RowList::select(int row) {
  if (row < 0 || row >= rowCount()) return;
  table_->moveTo(rowIds_[row]);
}

void RowList::refresh() {
  rowIds_ = table_->rowIds();
  // -1 matches no row id, which forces the next text() to read stored values again.
  cachedRow_ = -1;
  if (onReset_) onReset_();
}

void RowList::tableEvent(TableEvent event, int) {
  switch (event) {
    case TableEvent::DataSetChanged:
      refresh();
      break;
    case TableEvent::RecordChanged:
    case TableEvent::FieldChanged:
      // A post or a move can change stored values, so the cached row is dropped.
      cachedRow_ = -1;
      if (onCurrent_) onCurrent_();
      break;
    case TableEvent::UpdateRecord:
      break;
  }
}

}  // namespace dz::data
