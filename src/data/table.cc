/*
 * Keeps a cursor over one stored table, opened through store::openStore, and converts between
 * field bytes in the system code page and the store's UTF-8 text or raw bytes. The current row
 * lives in row_, one Value per field, whose flags say whether it was left out (unread), is still
 * waiting in the store's scan row (pending), or points into the store's bytes (borrowed). The
 * state moves from Closed to Browsing on open, and to Editing or Inserting on edit or insert;
 * writeRow binds only the fields marked in changed_ and checks the row version so that a write
 * from another desk is noticed. Navigation first saves or drops a pending edit through
 * finishPending, batches wrap store transactions, and every change reaches observers through
 * notify unless controls are disabled.
 */
#include "data/table.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>

#include "data/codepage.h"
#include "data/errors.h"
#include "data/store/sqlite_store.h"

namespace dz::data {
namespace {

using store::StoredValue;

constexpr std::string_view kNotOpen = "Die Tabelle ist nicht geöffnet.";
constexpr std::string_view kNotEditing = "Die Tabelle ist nicht im Bearbeitungs- oder Einfügemodus.";

// An empty piece is rejected, and only ASCII digits pass, so toInt never sees a sign or a space.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits that isDigits has already checked; "2024" gives 2024, and parseDate passes at
// most four digits, so the sum stays small.
int toInt(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

// `text` as a field of kind `def` holds it: text and number fields cut to their width in
// characters, a date checked (ConversionError), memos and pictures unchanged.
std::string_view convertedForField(const FieldDef& def, std::string_view text, CodePage cp) {
  // For text and number fields the cut is counted in characters, so a multi-byte code page may
  // keep more bytes than the width.
  switch (def.kind) {
    case FieldKind::Text:
    case FieldKind::Number:
      return text.substr(0, bytesOfCharacters(text, static_cast<std::size_t>(def.width), cp));
    case FieldKind::Date:
      // Empty text passes unchecked, so a date field can be cleared.
      if (!text.empty() && !parseDate(text)) {
        throw ConversionError("'" + forMessage(text) + "' ist kein gültiges Datum");
      }
      return text;
    case FieldKind::Memo:
    case FieldKind::Picture:
      return text;
  }
  // Reached only by a kind outside the listed enumerators.
  return text;
}

// Reads a stored value as a field value into `bytes`. With `borrowed`, an ASCII text (the same in
// UTF-8 and the code page) is not copied: `*borrowed` is set to the store's own bytes, valid as
// long as the row they came from, and true is returned.
bool readValue(const StoredValue& value, const FieldDef& def, CodePage cp, bool& null, std::string& bytes,
               std::string_view* borrowed = nullptr) {
  bytes.clear();
  // A stored null leaves bytes empty and is never borrowed.
  null = value.kind == StoredValue::Kind::Null;
  if (null) return false;
  // Bytes are what storedValue writes for text it could not convert, and pictures are never text,
  // so both come back without conversion.
  if (value.kind == StoredValue::Kind::Bytes || def.kind == FieldKind::Picture) {
    bytes.assign(value.data);
  } else {
    const std::string_view utf8 = value.data;
    // An all-ASCII text needs no conversion, so the caller may point straight at it.
    if (borrowed != nullptr && asciiPrefix(utf8) == utf8.size()) {
      *borrowed = utf8;
      // An empty text reads as null, the same as the rule at the end.
      null = utf8.empty();
      return true;
    }
    // When the text has no exact form in the code page, a lossy conversion still gives a value
    // instead of an error.
    if (!fromUtf8Into(utf8, cp, bytes)) bytes = fromUtf8Lossy(utf8, cp);
  }
  // A stored empty value reads as null, which matches storedValue writing empty field bytes as
  // Null.
  null = bytes.empty();
  return false;
}

// A field value for storing: text as UTF-8 (as raw bytes when the text is not valid in the system
// code page, so that nothing is lost), pictures as bytes, the empty value as nothing. Nothing is
// copied: `bytes`, or the UTF-8 text made in `utf8`, must stay as it is while the value is used.
StoredValue storedValue(const FieldDef& def, CodePage cp, const std::string& bytes, std::string& utf8) {
  // Null and empty are one value in a field, so the round trip through readValue gives null again.
  if (bytes.empty()) return StoredValue::null();
  if (def.kind == FieldKind::Picture) return StoredValue::bytes(bytes);
  // ASCII reads the same in every code page and in UTF-8.
  if (asciiPrefix(bytes) == bytes.size()) return StoredValue::text(bytes);
  // The conversion fails for bytes that are not valid in `cp`; these are stored as Bytes and
  // readValue copies them back unchanged.
  if (auto converted = toUtf8(bytes, cp)) {
    utf8 = std::move(*converted);
    return StoredValue::text(utf8);
  }
  return StoredValue::bytes(bytes);
}

}  // namespace

// Accepts only the exact form YYYY-MM-DD with ten characters and a hyphen at index 4 and at index
// 7.
std::optional<Date> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!isDigits(y) || !isDigits(m) || !isDigits(d)) return std::nullopt;
  Date date{toInt(y), toInt(m), toInt(d)};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Year 0 and month 0 are rejected, and checking the month here keeps the kDays index within
  // 0..11.
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1) return std::nullopt;
  // Gregorian rule: 2000 is a leap year and 1900 is not, so "2000-02-29" passes while "1900-02-29"
  // returns nullopt.
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  const int days = kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
  if (date.day > days) return std::nullopt;
  return date;
}

std::string formatDate(const Date& date) {
  char buffer[40];
  // The widths are minimums: {5, 3, 7} gives "0005-03-07", while a year above 9999 prints more
  // digits and parseDate would not read it back. Forty bytes hold three ints of any value.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buffer;
}

// Field

const FieldDef& Field::def() const { return table_->fields_[position_]; }

// A closed table, or a row_ cleared by close, shows an empty value instead of failing.
std::string_view Field::view() const {
  if (table_->state_ == TableState::Closed || position_ >= static_cast<int>(table_->row_.size())) return {};
  const Table::Value& value = table_->row_[position_];
  // A field left out by readOnlyFields throws, so a value from an earlier row is never shown in
  // its place.
  if (value.unread) throw TableError("Feld '" + std::string(def().name) + "' wurde nicht gelesen.");
  // A value waiting in the scan row is converted on its first access only. When it is borrowed,
  // the view points into the store's row, so asString is the form to keep.
  if (value.pending) table_->takeFromScan(position_);
  return value.borrowed ? value.text : std::string_view(value.bytes);
}

std::string Field::asString() const { return std::string(view()); }

// Follows view's rules, but reports a closed table as null.
bool Field::isNull() const {
  if (table_->state_ == TableState::Closed || position_ >= static_cast<int>(table_->row_.size())) return true;
  const Table::Value& value = table_->row_[position_];
  if (value.unread) throw TableError("Feld '" + std::string(def().name) + "' wurde nicht gelesen.");
  if (value.pending) table_->takeFromScan(position_);
  return value.null;
}

void Field::setAsString(std::string_view text) {
  Table& t = *table_;
  // Setting a value needs edit or insert first; convertedForField can throw ConversionError before
  // anything in the row changes.
  if (t.state_ != TableState::Editing && t.state_ != TableState::Inserting) throw TableError(std::string(kNotEditing));
  Table::Value value;
  value.bytes.assign(convertedForField(def(), text, systemCodePage()));
  value.null = value.bytes.empty();
  t.row_[position_] = std::move(value);
  // One bit per field position; the limit of 63 fields in the constructor keeps the shift within
  // the 64-bit mask.
  t.changed_ |= std::uint64_t{1} << position_;
  t.modified_ = true;
  // Only the value is told to observers here; nothing reaches the store until post or navigation
  // writes the row.
  t.notify(TableEvent::FieldChanged, position_);
}

// Empty text gives a default-constructed Date instead of an error, the same as an empty date field
// passing convertedForField.
Date dateOfText(std::string_view text) {
  if (text.empty()) return {};
  if (auto date = parseDate(text)) return *date;
  throw ConversionError("'" + forMessage(text) + "' ist kein gültiges Datum");
}

Date Field::asDate() const { return dateOfText(view()); }

// Table

Table::Table(std::span<const FieldDef> fields) : fields_(fields) {
  // changed_ is a 64-bit mask, and writeRow builds (1 << count) - 1 for inserts, which needs a
  // count below 64.
  if (fields.size() > 63) throw TableError("Zu viele Felder.");
  // Positions 0..n-1, used wherever all fields are read.
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) allPositions_.push_back(i);
}

Table::~Table() {
  // A destructor cannot throw, so an open batch is committed and a failure only goes to stderr.
  if (inBatch_ && store_) {
    const std::string failure = commitBatch();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  }
}

void Table::createFile(const std::filesystem::path& file, std::span<const FieldDef> fields) {
  store::createSqliteFile(file, fields);
}

void Table::setLocation(const std::filesystem::path& directory, const std::string& tableName) {
  if (active()) throw TableError("Der Tabellenname kann nur bei geschlossener Tabelle geändert werden.");
  directory_ = directory;
  tableName_ = tableName;
}

std::filesystem::path Table::filePath() const { return directory_ / tableName_; }

void Table::open() {
  // Opening an open table does nothing and keeps its cursor.
  if (active()) return;
  if (tableName_.empty()) throw TableError("Tabelle nicht gefunden: " + filePath().string());
  store_ = store::openStore(directory_, tableName_, fields_);
  state_ = TableState::Browsing;
  modified_ = false;
  changed_ = 0;
  // If reading the first row fails, the store is dropped again so the table stays Closed.
  try {
    loadFirst();
  } catch (...) {
    store_.reset();
    state_ = TableState::Closed;
    throw;
  }
  notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
}

void Table::close() {
  if (!active()) return;
  std::string failure;
  if (inBatch_) {
    // A failed commit that the store rolled back itself has already ended the batch, so closing
    // goes on and the failure is thrown at the end.
    failure = commitBatch();
    // Still in the transaction: stay open so that the posts can be committed later.
    if (inBatch_) throw TableError(failure);
  }
  // The scan belongs to the store, so it ends before the store is released.
  endScan();
  store_.reset();  // a lock still held ends with the connection
  // The lock names go with the connection; keeping them would make releaseLock on the next open
  // skip the store.
  locks_.clear();
  readPositions_.clear();
  state_ = TableState::Closed;
  current_.reset();
  eof_ = true;
  modified_ = false;
  row_.clear();
  changed_ = 0;
  notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
  if (!failure.empty()) throw TableError(failure);
}

void Table::requireOpen() const {
  if (!active()) throw TableError(std::string(kNotOpen));
}

std::span<const int> Table::readPositions() const {
  // An empty readPositions_ means that every field is read.
  if (readPositions_.empty()) return allPositions_;
  return readPositions_;
}

void Table::loadRow(std::optional<std::int64_t> rowId) {
  // Every field starts blank and current_ is cleared, so a row that readRow cannot find leaves no
  // current row.
  row_.assign(fields_.size(), Value{});
  current_.reset();
  if (!rowId) return;
  // Values in the result are ordered as the requested positions, not by field position.
  const store::RowView* row = store_->readRow(*rowId, readPositions());
  if (row != nullptr) readCurrentRow(*row);
}

void Table::readCurrentRow(const store::RowView& row, bool fromScan) {
  // A row_ emptied by close is sized again before fields are written by index.
  if (row_.size() != fields_.size()) row_.assign(fields_.size(), Value{});
  const CodePage cp = systemCodePage();
  // In a full read, column i is field i.
  if (readPositions_.empty()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      readValue(row.value(static_cast<int>(i)), fields_[i], cp, row_[i].null, row_[i].bytes);
      row_[i].unread = false;
      row_[i].pending = row_[i].borrowed = false;
    }
  } else {
    // Fields outside readPositions_ become unread, so Field::view throws for them until
    // readAllFields.
    for (Value& value : row_) {
      value.unread = true;
      value.pending = value.borrowed = false;
    }
    for (std::size_t k = 0; k < readPositions_.size(); ++k) {
      Value& value = row_[static_cast<std::size_t>(readPositions_[k])];
      value.unread = false;
      // A row of the scan stays in the store until the pass asks for a field.
      if (fromScan) {
        value.pending = true;
      } else {
        // Column k of the row holds readPositions_[k].
        readValue(row.value(static_cast<int>(k)), fields_[readPositions_[k]], cp, value.null, value.bytes);
      }
    }
  }
  current_ = row.rowId();
  // The version read here is what updateRow later compares against.
  version_ = row.version();
}

void Table::takeFromScan(int position) {
  Value& value = row_[static_cast<std::size_t>(position)];
  value.pending = false;
  // scanColumns_ holds index + 1 for read fields; pending is set only on those, so the column is
  // never -1. A borrowed ASCII value points into the scan row.
  value.borrowed = readValue(scanRow_->value(scanColumns_[static_cast<std::size_t>(position)] - 1),
                             fields_[static_cast<std::size_t>(position)], systemCodePage(), value.null, value.bytes,
                             &value.text);
}

void Table::keepScanValues() {
  // Converts what is still pending and copies borrowed bytes into the Value, so the row survives
  // the store freeing its scan row.
  for (std::size_t i = 0; i < row_.size(); ++i) {
    Value& value = row_[i];
    if (value.pending) takeFromScan(static_cast<int>(i));
    if (value.borrowed) {
      value.bytes.assign(value.text);
      value.borrowed = false;
    }
  }
}

void Table::loadFirst() {
  loadRow(store_->firstRowId());
  // No first row means an empty table, which is reported as eof.
  eof_ = !current_;
}

void Table::finishPending() {
  if (state_ != TableState::Editing && state_ != TableState::Inserting) return;
  // UpdateRecord lets observers move values from their editors into the fields before deciding;
  // moving away then saves a change without an explicit post.
  notify(TableEvent::UpdateRecord);
  if (modified_) {
    writeRow();
  } else {
    cancel();
  }
}

void Table::first() {
  requireOpen();
  finishPending();
  loadFirst();
  notify(TableEvent::RecordChanged);
}

void Table::next() {
  requireOpen();
  finishPending();
  // With no current row there is nothing to step from.
  if (!current_) {
    eof_ = true;
    return;
  }
  if (!readPositions_.empty()) {
    nextInScan();
    return;
  }
  // The result is taken as the row after the current one; a null result ends the walk and keeps
  // the cursor where it is.
  const store::RowView* row = store_->readRow(*current_, allPositions_, true);
  if (row == nullptr) {
    eof_ = true;
    return;
  }
  readCurrentRow(*row);
  eof_ = false;
  notify(TableEvent::RecordChanged);
}

void Table::nextInScan() {
  // A pass that reads some fields steps along the rows instead of looking up each following row
  // anew; it starts again when the cursor was moved some other way.
  if (scanAt_ != current_) endScan();
  const store::RowView* row = nullptr;
  try {
    // The store is asked for the row after *current_ with only the read positions.
    row = store_->scanNext(*current_, readPositions_);
  } catch (const TableError&) {
    // The step freed the scan's row: the current row's values not yet kept are read again.
    scanAt_.reset();
    scanRow_ = nullptr;
    reloadScanValues();
    throw;
  }
  if (row == nullptr) {
    // At the end the cursor stays on the last row; its values that pointed into the freed scan row
    // are read again by row id.
    scanAt_.reset();
    scanRow_ = nullptr;
    eof_ = true;
    reloadScanValues();
    return;
  }
  // scanRow_ stays set for takeFromScan, and scanAt_ marks where the next call can simply
  // continue.
  scanRow_ = row;
  readCurrentRow(*row, true);
  scanAt_ = current_;
  eof_ = false;
  notify(TableEvent::RecordChanged);
}

void Table::endScan() {
  if (scanAt_ && scanRow_ != nullptr) keepScanValues();  // before the store frees its row
  scanAt_.reset();
  scanRow_ = nullptr;
  // store_ can be absent when the table is closed.
  if (store_) store_->endScan();
}

void Table::reloadScanValues() {
  // Only values that still depend on the scan row need reading again.
  const auto lost = [](const Value& v) { return v.pending || v.borrowed; };
  if (current_ && std::any_of(row_.begin(), row_.end(), lost)) readAgain(true, lost);
}

void Table::readAgain(bool someFields, bool (*stale)(const Value&)) {
  // The lookup asks either for the read positions or for every field; the column mapping below
  // follows the same choice.
  const store::RowView* row = store_->readRow(*current_, someFields ? std::span<const int>(readPositions_)
                                                                    : std::span<const int>(allPositions_));
  const CodePage cp = systemCodePage();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Value& value = row_[i];
    if (!stale(value)) continue;
    // With readPositions_ {4, 1}, scanColumns_[4] is 1 and scanColumns_[1] is 2, so field 1 is
    // column 1 of this row and field 0 gives -1 and is blanked.
    const int column = someFields ? scanColumns_[i] - 1 : static_cast<int>(i);
    if (row != nullptr && column >= 0) {
      readValue(row->value(column), fields_[i], cp, value.null, value.bytes);
    } else {
      value = Value{};  // not readable: shown empty
    }
    value.unread = value.pending = value.borrowed = false;
  }
}

// A new row that is not yet stored still counts as a record, so the table is not at eof while
// inserting.
bool Table::eof() const { return !active() || eof_ || (!current_ && state_ != TableState::Inserting); }

bool Table::isEmpty() const {
  if (!active()) return true;
  // Asks the store, so this holds even when the cursor has no row.
  return !store_->hasRows();
}

void Table::edit() {
  requireOpen();
  // Calling edit again keeps the edits made so far.
  if (state_ == TableState::Editing || state_ == TableState::Inserting) return;
  // With no current row, editing becomes inserting.
  if (!current_) {
    insert();
    return;
  }
  state_ = TableState::Editing;
  modified_ = false;
  changed_ = 0;
}

void Table::insert() {
  requireOpen();
  // A pending edit is saved or dropped before the new row starts. current_ is kept, so cancel
  // returns to the row shown before.
  finishPending();
  state_ = TableState::Inserting;
  modified_ = false;
  changed_ = 0;
  row_.assign(fields_.size(), Value{});
  notify(TableEvent::RecordChanged);
}

void Table::post() {
  requireOpen();
  // Unlike finishPending, post writes even when nothing was modified; an insert then still stores
  // a row.
  if (state_ != TableState::Editing && state_ != TableState::Inserting) throw TableError(std::string(kNotEditing));
  notify(TableEvent::UpdateRecord);
  writeRow();
}

void Table::takeOverPendingValues() {
  // Only lets observers push editor values into the fields; nothing is written.
  if (state_ == TableState::Editing || state_ == TableState::Inserting) notify(TableEvent::UpdateRecord);
}

void Table::writeRow() {
  const bool inserting = state_ == TableState::Inserting;
  std::vector<int>& columns = writeColumns_;
  columns.clear();
  // An insert writes every field: with 3 fields the mask is 0b111. An edit writes only the changed
  // bits.
  const std::uint64_t written = inserting ? (std::uint64_t{1} << fields_.size()) - 1 : changed_;
  // Clearing the lowest set bit each round lists the positions from lowest to highest: 0b1010
  // gives {1, 3}.
  for (std::uint64_t rest = written; rest != 0; rest &= rest - 1) columns.push_back(std::countr_zero(rest));
  // An edit with no changed field skips the store, but still returns to Browsing below.
  if (!columns.empty() || inserting) {
    const CodePage cp = systemCodePage();
    // Grown before filling, so the strings that bindValues_ point into are not moved while the
    // loop runs; the values also point into row_, which stays untouched until the call returns.
    if (bindTexts_.size() < columns.size()) bindTexts_.resize(columns.size());
    bindValues_.resize(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      bindValues_[k] = storedValue(fields_[columns[k]], cp, row_[columns[k]].bytes, bindTexts_[k]);
    }
    if (inserting) {
      // The new row becomes current with the id and version the store gives it.
      const auto inserted = store_->insertRow(columns, bindValues_);
      current_ = inserted.rowId;
      version_ = inserted.version;
    } else {
      try {
        // The version read with the row goes along, and the store returns the new one on success.
        version_ = store_->updateRow(*current_, version_, columns, bindValues_);
      } catch (const store::RowChangedElsewhere&) {
        // Show the row as it is now with the pending values on top, still being edited, so that
        // the next Post applies them to what the other desk wrote.
        std::vector<Value> pending = std::move(row_);
        const std::uint64_t changed = changed_;
        const std::int64_t id = *current_;
        loadRow(id);
        // The row was deleted elsewhere: all pending values and the old id stay, so the row is
        // still shown as being edited.
        if (!current_) {
          row_ = std::move(pending);
          current_ = id;
        } else {
          // Only the changed fields are laid over the freshly read row.
          for (std::uint64_t rest = changed; rest != 0; rest &= rest - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(rest));
            row_[i] = std::move(pending[i]);
          }
        }
        changed_ = changed;
        modified_ = true;
        notify(TableEvent::RecordChanged);
        // The state stays Editing and the error reaches the caller.
        throw;
      }
    }
  }
  state_ = TableState::Browsing;
  modified_ = false;
  changed_ = 0;
  eof_ = false;
  // Only an insert changes which rows exist.
  if (inserting) notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
}

void Table::cancel() {
  if (state_ != TableState::Editing && state_ != TableState::Inserting) return;
  state_ = TableState::Browsing;
  modified_ = false;
  changed_ = 0;
  // Reading current_ again drops the edits; after a cancelled insert this returns to the row that
  // was current before insert.
  loadRow(current_);
  eof_ = !current_;
  notify(TableEvent::RecordChanged);
}

void Table::remove() {
  requireOpen();
  // An unsaved new row has nothing in the store to delete.
  if (state_ == TableState::Inserting) {
    cancel();
    return;
  }
  if (state_ == TableState::Editing) cancel();
  if (!current_) return;
  const std::int64_t gone = *current_;
  // The scan's values are kept and its statement ended before the store deletes.
  endScan();
  store_->deleteRow(gone);
  // The following row, else the preceding one: with rows 3, 7 and 9, deleting 9 moves to 7.
  auto target = store_->neighbourRowId(gone, true);
  if (!target) target = store_->neighbourRowId(gone, false);
  loadRow(target);
  eof_ = !current_;
  notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
}

void Table::emptyTable() {
  if (active()) throw TableError("Eine geöffnete Tabelle kann nicht geleert werden.");
  if (tableName_.empty()) throw TableError("Tabelle nicht gefunden: " + filePath().string());
  // The store opened here lives only for this statement.
  store::openStore(directory_, tableName_, fields_)->deleteAllRows();
  notify(TableEvent::DataSetChanged);
}

Field Table::field(int position) {
  if (position < 0 || position >= fieldCount()) throw FieldNotFound(std::to_string(position));
  return Field(*this, position);
}

Field Table::fieldByName(std::string_view name) {
  const int position = fieldPosition(name);
  if (position < 0) throw FieldNotFound(std::string(name));
  return Field(*this, position);
}

int Table::fieldPosition(std::string_view name) const { return dz::data::fieldPosition(fields_, name); }

std::vector<std::int64_t> Table::rowIds() const {
  if (!active()) return {};
  return store_->rowIds();
}

std::optional<std::int64_t> Table::currentRowId() const {
  // A new row has no id until it is posted.
  if (state_ == TableState::Inserting || state_ == TableState::Closed) return std::nullopt;
  return current_;
}

std::vector<std::string> Table::storedValues(std::int64_t rowId, std::span<const int> positions) const {
  // Returns one empty string per position when closed or when the row is missing; null and empty
  // both read as empty. The cursor does not move.
  std::vector<std::string> values(positions.size());
  if (!active()) return values;
  for (const int position : positions) {
    // All positions are checked before anything is read.
    if (position < 0 || position >= fieldCount()) throw FieldNotFound(std::to_string(position));
  }
  if (const store::RowView* row = store_->readRow(rowId, positions)) {
    bool null;
    const CodePage cp = systemCodePage();
    for (std::size_t k = 0; k < positions.size(); ++k) {
      readValue(row->value(static_cast<int>(k)), fields_[static_cast<std::size_t>(positions[k])], cp, null,
                values[k]);
    }
  }
  return values;
}

// The cursor is not moved. The values vector is reused for every row, so visit must copy what it
// keeps.
void Table::forEachStoredRow(
    std::span<const int> positions,
    const std::function<void(std::int64_t rowId, const std::vector<std::string>& values)>& visit) const {
  if (!active()) return;
  for (const int position : positions) {
    if (position < 0 || position >= fieldCount()) throw FieldNotFound(std::to_string(position));
  }
  std::vector<std::string> values(positions.size());
  const CodePage cp = systemCodePage();
  store_->readRows(positions, [&](const store::RowView& row) {
    bool null;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      readValue(row.value(static_cast<int>(k)), fields_[static_cast<std::size_t>(positions[k])], cp, null, values[k]);
    }
    visit(row.rowId(), values);
  });
}

void Table::moveTo(std::int64_t rowId) {
  requireOpen();
  finishPending();
  loadRow(rowId);
  // An id that is no longer there falls back to the first row.
  if (!current_) loadFirst();
  eof_ = !current_;
  notify(TableEvent::RecordChanged);
}

// scanColumns_ holds index + 1 per field and 0 for fields not read: positions {4, 1} on six fields
// give {0, 2, 0, 0, 1, 0}. The current row_ keeps its values until the next load.
void Table::readOnlyFields(std::span<const int> positions) {
  requireOpen();
  for (const int position : positions) {
    if (position < 0 || position >= fieldCount()) throw FieldNotFound(std::to_string(position));
  }
  // Pending values refer to the old columns, so the scan ends before they change.
  endScan();
  readPositions_.assign(positions.begin(), positions.end());
  scanColumns_.assign(fields_.size(), 0);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    scanColumns_[static_cast<std::size_t>(positions[k])] = static_cast<int>(k) + 1;
  }
}

void Table::readAllFields() {
  if (readPositions_.empty()) return;
  endScan();
  readPositions_.clear();
  const auto unread = [](const Value& v) { return v.unread; };
  // Nothing is unread, so no lookup is needed.
  if (!std::any_of(row_.begin(), row_.end(), unread)) return;
  // While inserting, the blank values are already right, so they are only marked read.
  if (current_ && state_ != TableState::Inserting) readAgain(false, unread);
  for (Value& value : row_) value.unread = false;
}

void Table::beginBatch() {
  requireOpen();
  // The store gets one transaction at a time.
  if (inBatch_) throw TableError("Transaktionen können nicht verschachtelt werden.");
  endScan();
  store_->begin();
  inBatch_ = true;
}

void Table::finishBatch() {
  if (!inBatch_) return;  // the body closed the table, which committed
  if (std::string failure = commitBatch(); !failure.empty()) {
    // Rolled back so the table does not stay in a transaction that cannot commit.
    if (inBatch_) abandonBatch();
    throw TableError(failure);
  }
}

void Table::runBatch(const std::function<void()>& body) {
  beginBatch();
  try {
    body();
  } catch (...) {
    // The body closed the table, which already committed.
    if (!inBatch_) throw;
    // Even when the body fails, the posts it made before failing are committed; only a failed
    // commit rolls back.
    const std::string failure = commitBatch();
    if (failure.empty()) throw;
    if (inBatch_) abandonBatch();
    // Report the error that stopped the batch together with the failed commit.
    try {
      throw;
    } catch (const std::exception& e) {
      throw TableError(e.what() + std::string("\r\n") + failure);
    } catch (...) {
      throw TableError(failure);
    }
  }
  finishBatch();
}

std::string Table::commitBatch() {
  endScan();  // no statement of a pass stays open over the commit
  // The store reports a failed commit as a message, so the destructor and close can use it without
  // catching.
  std::string failure = store_->commit();
  if (failure.empty()) {
    inBatch_ = false;
    return {};
  }
  // The store may have rolled the transaction back itself.
  if (!store_->inTransaction()) abandonBatch();
  return failure;
}

void Table::abandonBatch() {
  endScan();
  store_->rollback();
  inBatch_ = false;
  // The batch's posts are gone: show what the store holds. A pending edit stays pending.
  if (state_ == TableState::Browsing) {
    loadRow(current_);
    if (!current_) loadFirst();
    eof_ = !current_;
    notify(TableEvent::DataSetChanged);
    notify(TableEvent::RecordChanged);
  }
}

// computeField

// What one computeField pass works with.
struct RowValues::Pass {
  // The field definitions of the table, indexed by position.
  std::span<const FieldDef> fields;
  const std::function<std::string(const RowValues&)>* compute = nullptr;
  CodePage cp = CodePage::Windows1252;
  std::vector<int> argumentOf;  // by field position: the input's index + 1, 0 for none
  // The row being computed, set before each call of compute.
  const store::RowView* row = nullptr;
  std::vector<std::string> bytes;       // by field position: the value converted from UTF-8
  std::vector<std::string_view> views;  // by field position: the value, once read for this row
  std::vector<char> read;               // by field position: read for this row
  // Counted before compute runs, so the first row reports 1.
  std::int64_t rows = 0;
};

std::int64_t RowValues::rowNumber() const { return pass_->rows; }

std::string_view RowValues::text(int position) const {
  Pass& p = *pass_;
  // Only fields named as inputs were read by computeColumn; any other position throws with the
  // field's name or the number.
  if (position < 0 || position >= static_cast<int>(p.fields.size()) || p.argumentOf[position] == 0) {
    const std::string name = position >= 0 && position < static_cast<int>(p.fields.size())
                                 ? std::string(p.fields[position].name)
                                 : std::to_string(position);
    throw TableError("Feld '" + name + "' wurde nicht gelesen.");
  }
  const auto i = static_cast<std::size_t>(position);
  // A field is converted once per row; read is cleared before each row.
  if (!p.read[i]) {
    bool null = true;
    std::string_view borrowed;
    if (readValue(p.row->value(p.argumentOf[i] - 1), p.fields[i], p.cp, null, p.bytes[i], &borrowed)) {
      p.views[i] = borrowed;  // ASCII: the store's own bytes, valid during the call
    } else {
      p.views[i] = p.bytes[i];
    }
    p.read[i] = 1;
  }
  return p.views[i];
}

void Table::computeField(int output, std::span<const int> inputs,
                         const std::function<std::string(const RowValues&)>& compute) {
  requireOpen();
  if (output < 0 || output >= fieldCount()) throw FieldNotFound(std::to_string(output));
  // A pending edit is stored first, so the pass sees it.
  finishPending();
  endScan();  // no pass stays open over the update

  RowValues::Pass pass;
  pass.fields = fields_;
  pass.compute = &compute;
  pass.cp = systemCodePage();
  pass.argumentOf.assign(fields_.size(), 0);
  pass.bytes.resize(fields_.size());
  pass.views.resize(fields_.size());
  pass.read.assign(fields_.size(), 0);
  std::vector<int> read;
  for (const int position : inputs) {
    if (position < 0 || position >= fieldCount()) throw FieldNotFound(std::to_string(position));
    // Repeated inputs are read once: inputs {3, 1, 3} give read {3, 1} with argumentOf[3] = 1 and
    // argumentOf[1] = 2.
    if (pass.argumentOf[static_cast<std::size_t>(position)] != 0) continue;
    read.push_back(position);
    pass.argumentOf[static_cast<std::size_t>(position)] = static_cast<int>(read.size());
  }
  const FieldDef& out = fields_[static_cast<std::size_t>(output)];
  // storage keeps the bytes that the returned value points to for as long as the store needs them.
  const auto computeRow = [&](const store::RowView& row, std::string& storage) -> StoredValue {
    ++pass.rows;
    pass.row = &row;
    std::fill(pass.read.begin(), pass.read.end(), 0);
    std::string text = compute(RowValues(pass));
    const std::string_view converted = convertedForField(out, text, pass.cp);
    // The result is cut like a value set by hand, to the output field's width.
    if (converted.size() != text.size()) text.resize(converted.size());
    storage = std::move(text);
    std::string utf8;
    const StoredValue value = storedValue(out, pass.cp, storage, utf8);
    // The UTF-8 text was built in the local utf8, which ends with this call. It is moved into
    // storage, and the value is made again because moving a string may change where its characters
    // are.
    if (value.kind == StoredValue::Kind::Text && value.data.data() == utf8.data()) {
      storage = std::move(utf8);
      return StoredValue::text(storage);
    }
    return value;
  };
  const auto result = store_->computeColumn(output, read, computeRow);
  // No row computed: the cursor and observers are left alone.
  if (result.rows == 0) return;
  // The cursor ends on the last row computed, at eof.
  loadRow(result.lastRowId);
  eof_ = true;
  notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
}

// Unlike runBatch, any failure of the body rolls back everything it posted.
void Table::runAtomically(const std::function<void()>& body) {
  beginBatch();
  try {
    body();
  } catch (...) {
    if (inBatch_) abandonBatch();
    throw;
  }
  finishBatch();
}

std::vector<std::string> Table::sideKeys(std::string_view sideTable) const {
  requireOpen();
  // Side keys go to the store unchanged; the table only checks that it is open.
  return store_->sideKeys(sideTable);
}

void Table::addSideKey(std::string_view sideTable, std::string_view key) {
  requireOpen();
  store_->addSideKey(sideTable, key);
}

void Table::removeSideKey(std::string_view sideTable, std::string_view key) {
  requireOpen();
  store_->removeSideKey(sideTable, key);
}

void Table::truncateJournal() {
  requireOpen();
  // Refused inside a batch.
  if (inBatch_) throw TableError("Transaktionen können nicht verschachtelt werden.");
  endScan();
  store_->truncateJournal();
}

// -1 stands for a closed table.
int Table::changeDescriptor() const { return active() ? store_->changeDescriptor() : -1; }

store::OutsideChanges Table::takeOutsideChanges() {
  if (!active()) return {};
  store::OutsideChanges changes = store_->takeOutsideChanges();
  // Nothing changed: no reload and no events.
  if (!changes.everything && changes.rowIds.empty()) return changes;
  // An edit, an insert or an open batch keeps its row as it is; only the events below are sent.
  if (state_ == TableState::Browsing && !inBatch_) {
    const bool currentChanged =
        changes.everything || (current_ && std::find(changes.rowIds.begin(), changes.rowIds.end(), *current_) !=
                                               changes.rowIds.end());
    // Without a current row, rows added elsewhere may now give the table a first row.
    if (currentChanged || !current_) {
      endScan();
      const std::optional<std::int64_t> was = current_;
      loadRow(current_);
      if (!current_ && was) {
        // Deleted elsewhere: the following row, else the preceding one, as after a delete here.
        auto target = store_->neighbourRowId(*was, true);
        if (!target) target = store_->neighbourRowId(*was, false);
        loadRow(target);
      }
      if (!current_) loadFirst();
      eof_ = !current_;
    }
  }
  // Sent even without a reload, so views refresh the other rows.
  notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
  return changes;
}

std::string Table::tryLock(std::string_view name) {
  requireOpen();
  // Taken again by the same table (an import inside a receive run): counted, held until the last release.
  if (std::find(locks_.begin(), locks_.end(), name) == locks_.end()) {
    std::string holder = store_->tryLock(name);
    if (!holder.empty()) return holder;
  }
  // Each take adds an entry, so releases must match takes.
  locks_.emplace_back(name);
  return {};
}

void Table::releaseLock(std::string_view name) {
  if (!active()) return;
  const auto it = std::find(locks_.begin(), locks_.end(), name);
  if (it == locks_.end()) return;
  // Removes one entry; the store's lock ends only with the last entry.
  locks_.erase(it);
  if (std::find(locks_.begin(), locks_.end(), name) == locks_.end()) store_->releaseLock(name);
}

ScopedTableLock::ScopedTableLock(Table& table, std::string_view name, std::string_view work)
    : table_(table), name_(name) {
  const std::string holder = table.tryLock(name);
  if (!holder.empty()) {
    // The holder comes from the store's tryLock.
    throw TableError("Another desk is " + std::string(work) + " (" + holder +
                     "). Try again when it has finished.");
  }
}

ScopedTableLock::~ScopedTableLock() {
  try {
    table_.releaseLock(name_);
  } catch (const std::exception& e) {
    // The destructor must not throw.
    std::fprintf(stderr, "%s\n", e.what());  // the lock ends with the connection at the latest
  }
}

// Calls nest; each needs a matching enableControls.
void Table::disableControls() { ++controlsDisabled_; }

void Table::enableControls() {
  // Reaching zero sends both events, for everything that was suppressed meanwhile.
  if (controlsDisabled_ > 0 && --controlsDisabled_ == 0) {
    notify(TableEvent::DataSetChanged);
    notify(TableEvent::RecordChanged);
  }
}

void Table::addObserver(TableObserver* observer) { observers_.push_back(observer); }

void Table::removeObserver(TableObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Table::notify(TableEvent event, int position) {
  // UpdateRecord still goes out because it gathers editor values before a write.
  if (controlsDisabled_ > 0 && event != TableEvent::UpdateRecord) return;
  // Observers may add or remove observers while being told; work on a copy (on the stack for the
  // usual few observers, as this runs for every Post of a long pass).
  constexpr std::size_t kOnStack = 32;
  TableObserver* onStack[kOnStack];
  std::vector<TableObserver*> onHeap;
  std::span<TableObserver*> observers;
  if (observers_.size() <= kOnStack) {
    std::copy(observers_.begin(), observers_.end(), onStack);
    observers = std::span<TableObserver*>(onStack, observers_.size());
  } else {
    onHeap = observers_;
    observers = onHeap;
  }
  for (TableObserver* o : observers) {
    // An observer removed by an earlier call in this round is skipped.
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->tableEvent(event, position);
  }
}

}  // namespace dz::data
