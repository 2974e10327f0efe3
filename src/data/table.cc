#include "data/table.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <map>

#include "data/codepage.h"
#include "data/errors.h"
#include "data/sqlite_statement.h"

namespace dz::data {
namespace {

constexpr std::string_view kNotOpen = "Die Tabelle ist nicht geöffnet.";
constexpr std::string_view kNotEditing = "Die Tabelle ist nicht im Bearbeitungs- oder Einfügemodus.";


bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int toInt(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

// A prepared statement, reset on destruction so that it can be reused.

// `text` as a field of kind `def` holds it: text and number fields cut to their width in
// characters, a date checked (ConversionError), memos and pictures unchanged.
std::string_view convertedForField(const FieldDef& def, std::string_view text, CodePage cp) {
  switch (def.kind) {
    case FieldKind::Text:
    case FieldKind::Number:
      return text.substr(0, bytesOfCharacters(text, static_cast<std::size_t>(def.width), cp));
    case FieldKind::Date:
      if (!text.empty() && !parseDate(text)) {
        throw ConversionError("'" + forMessage(text) + "' ist kein gültiges Datum");
      }
      return text;
    case FieldKind::Memo:
    case FieldKind::Picture:
      return text;
  }
  return text;
}

// Resets a statement when leaving a scope, also on an exception.
struct ResetGuard {
  sqlite3_stmt* stmt;
  ~ResetGuard() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

std::optional<Date> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!isDigits(y) || !isDigits(m) || !isDigits(d)) return std::nullopt;
  Date date{toInt(y), toInt(m), toInt(d)};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1) return std::nullopt;
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  const int days = kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
  if (date.day > days) return std::nullopt;
  return date;
}

std::string formatDate(const Date& date) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buffer;
}

struct Table::Db {
  sqlite3* handle = nullptr;
  std::string table;  // quoted SQL name of the table inside the file
  std::filesystem::path path;
  Statement selectRow, selectNextRow, selectFirst, selectNext, selectPrevious, selectAny;
  // The fields of Table::readOnlyFields: one row, and every row after a given one in order, a
  // statement that Next steps on while it stands on the current row.
  Statement selectSomeOfRow, scanSomeFrom;
  std::map<std::vector<int>, Statement> valueQueries;
  // INSERT and UPDATE statements by the set of columns they write (bit i: field i; bit 63: insert).
  std::map<std::uint64_t, Statement> writeQueries;
  // The SQL function of computeField, registered on first use; `pass` is the running pass.
  bool computeRegistered = false;
  RowValues::Pass* pass = nullptr;

  ~Db() {
    selectRow = {};
    selectNextRow = {};
    selectFirst = {};
    selectNext = {};
    selectPrevious = {};
    selectAny = {};
    selectSomeOfRow = {};
    scanSomeFrom = {};
    valueQueries.clear();
    writeQueries.clear();
    sqlite3_close_v2(handle);
  }

  [[noreturn]] void fail(std::string_view what) const {
    throw TableError(path.string() + ": " + std::string(what) + " (" + sqlite3_errmsg(handle) + ")");
  }

  void exec(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "unbekannter Fehler";
      sqlite3_free(error);
      throw TableError(path.string() + ": " + message);
    }
  }

  static std::unique_ptr<Db> open(const std::filesystem::path& file, int flags) {
    // No global memory statistics: they take a lock on every allocation. Must come before the
    // library initialises itself; later calls fail harmlessly.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)configured;
    auto db = std::make_unique<Db>();
    db->path = file;
    // A table object is used by one thread only: no locking inside SQLite.
    if (sqlite3_open_v2(file.c_str(), &db->handle, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      db->fail("Tabelle kann nicht geöffnet werden");
    }
    sqlite3_busy_timeout(db->handle, 2000);
    sqlite3_extended_result_codes(db->handle, 1);
    // Deleted content is overwritten, so that a deleted row leaves no bytes in the file's free
    // pages, whichever connection deletes it.
    db->exec("PRAGMA secure_delete=ON");
    return db;
  }
};

// Field

const FieldDef& Field::def() const { return table_->fields_[position_]; }

std::string_view Field::view() const {
  if (table_->state_ == TableState::Closed || position_ >= static_cast<int>(table_->row_.size())) return {};
  const Table::Value& value = table_->row_[position_];
  if (value.unread) throw TableError("Feld '" + std::string(def().name) + "' wurde nicht gelesen.");
  if (value.pending) table_->takeFromScan(position_);
  return value.borrowed ? value.text : std::string_view(value.bytes);
}

std::string Field::asString() const { return std::string(view()); }

bool Field::isNull() const {
  if (table_->state_ == TableState::Closed || position_ >= static_cast<int>(table_->row_.size())) return true;
  const Table::Value& value = table_->row_[position_];
  if (value.unread) throw TableError("Feld '" + std::string(def().name) + "' wurde nicht gelesen.");
  if (value.pending) table_->takeFromScan(position_);
  return value.null;
}

void Field::setAsString(std::string_view text) {
  Table& t = *table_;
  if (t.state_ != TableState::Editing && t.state_ != TableState::Inserting) throw TableError(std::string(kNotEditing));
  Table::Value value;
  value.bytes.assign(convertedForField(def(), text, systemCodePage()));
  value.null = value.bytes.empty();
  t.row_[position_] = std::move(value);
  t.changed_ |= std::uint64_t{1} << position_;
  t.modified_ = true;
  t.notify(TableEvent::FieldChanged, position_);
}

Date dateOfText(std::string_view text) {
  if (text.empty()) return {};
  if (auto date = parseDate(text)) return *date;
  throw ConversionError("'" + forMessage(text) + "' ist kein gültiges Datum");
}

Date Field::asDate() const { return dateOfText(view()); }

// Table

Table::Table(std::span<const FieldDef> fields) : fields_(fields) {
  if (fields.size() > 63) throw TableError("Zu viele Felder.");
}

Table::~Table() {
  if (inBatch_ && db_) {
    const std::string failure = commitBatch();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  }
}

void Table::createFile(const std::filesystem::path& file, std::span<const FieldDef> fields) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) throw TableError(file.string() + ": Die Tabelle existiert bereits.");
  auto db = Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE " + sqlName(file.stem().string()) + " (";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += sqlName(fields[i].name);
    sql += fields[i].kind == FieldKind::Picture ? " BLOB" : " TEXT";
  }
  sql += ")";
  db->exec(sql);
}

void Table::setLocation(const std::filesystem::path& directory, const std::string& tableName) {
  if (active()) throw TableError("Der Tabellenname kann nur bei geschlossener Tabelle geändert werden.");
  directory_ = directory;
  tableName_ = tableName;
}

std::filesystem::path Table::filePath() const { return directory_ / tableName_; }

std::string Table::tableNameInFile() const { return sqlName(std::filesystem::path(tableName_).stem().string()); }

void Table::open() {
  if (active()) return;
  const auto path = filePath();
  std::error_code ec;
  if (tableName_.empty() || !std::filesystem::is_regular_file(path, ec)) {
    throw TableError("Tabelle nicht gefunden: " + path.string());
  }
  auto db = Db::open(path, SQLITE_OPEN_READWRITE);
  db->table = tableNameInFile();
  // Durable commits; a larger page cache and memory-mapped reads keep passes over many rows fast.
  db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-16384; "
           "PRAGMA mmap_size=268435456");

  // Every field must be a column of the stored table.
  {
    Statement info(db->handle, "PRAGMA table_info(" + db->table + ")");
    std::vector<std::string> columns;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
      columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
    }
    if (columns.empty()) throw TableError(path.string() + ": Die Datei enthält keine Tabelle " + db->table + ".");
    for (const auto& f : fields_) {
      if (std::find(columns.begin(), columns.end(), f.name) == columns.end()) {
        throw TableError(path.string() + ": Feld '" + std::string(f.name) + "' nicht gefunden.");
      }
    }
  }
  std::string columns;
  for (const auto& f : fields_) columns += ", " + sqlName(f.name);
  try {
    db->selectRow = Statement(db->handle, "SELECT rowid" + columns + " FROM " + db->table + " WHERE rowid = ?");
    db->selectNextRow = Statement(
        db->handle, "SELECT rowid" + columns + " FROM " + db->table + " WHERE rowid > ? ORDER BY rowid LIMIT 1");
    db->selectFirst = Statement(db->handle, "SELECT rowid FROM " + db->table + " ORDER BY rowid LIMIT 1");
    db->selectNext =
        Statement(db->handle, "SELECT rowid FROM " + db->table + " WHERE rowid > ? ORDER BY rowid LIMIT 1");
    db->selectPrevious =
        Statement(db->handle, "SELECT rowid FROM " + db->table + " WHERE rowid < ? ORDER BY rowid DESC LIMIT 1");
    db->selectAny = Statement(db->handle, "SELECT EXISTS (SELECT 1 FROM " + db->table + ")");
  } catch (const TableError& e) {
    throw TableError(path.string() + ": " + e.what());
  }
  db_ = std::move(db);
  state_ = TableState::Browsing;
  modified_ = false;
  changed_ = 0;
  try {
    loadFirst();
  } catch (...) {
    db_.reset();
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
    failure = commitBatch();
    // Still in the transaction: stay open so that the posts can be committed later.
    if (inBatch_) throw TableError(failure);
  }
  endScan();
  db_.reset();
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

namespace {
std::optional<std::int64_t> stepRowId(sqlite3_stmt* stmt, sqlite3* db, const std::filesystem::path& path) {
  ResetGuard guard{stmt};
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt, 0);
  if (rc == SQLITE_DONE) return std::nullopt;
  throw TableError(path.string() + ": " + sqlite3_errmsg(db));
}

// Reads column `column` of the current result row as a field value into `bytes`. With `borrowed`,
// an ASCII text (the same in UTF-8 and the code page) is not copied: `*borrowed` is set to the
// statement's own bytes, valid until it steps or is reset, and true is returned.
bool readValue(sqlite3_value* value, const FieldDef& def, CodePage cp, bool& null, std::string& bytes,
               std::string_view* borrowed = nullptr) {
  const int type = sqlite3_value_type(value);
  bytes.clear();
  null = type == SQLITE_NULL;
  if (null) return false;
  if (type == SQLITE_BLOB || def.kind == FieldKind::Picture) {
    const void* data = sqlite3_value_blob(value);
    const int size = sqlite3_value_bytes(value);
    if (data != nullptr) bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
  } else {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    const std::string_view utf8(text != nullptr ? text : "", static_cast<std::size_t>(size));
    if (borrowed != nullptr && text != nullptr && asciiPrefix(utf8) == utf8.size()) {
      *borrowed = utf8;
      null = utf8.empty();
      return true;
    }
    if (!fromUtf8Into(utf8, cp, bytes)) bytes = fromUtf8Lossy(utf8, cp);
  }
  null = bytes.empty();
  return false;
}

bool readValue(sqlite3_stmt* stmt, int column, const FieldDef& def, CodePage cp, bool& null,
               std::string& bytes, std::string_view* borrowed = nullptr) {
  return readValue(sqlite3_column_value(stmt, column), def, cp, null, bytes, borrowed);
}

// Binds a field value for storing: text as UTF-8 (as raw bytes when the text is not valid in the
// system code page, so that nothing is lost), pictures as a BLOB, the empty value as NULL. Nothing
// is copied: `bytes`, or the UTF-8 text made in `utf8`, must stay as it is until `stmt` is reset.
void bindValue(sqlite3_stmt* stmt, int index, const FieldDef& def, CodePage cp, const std::string& bytes,
               std::string& utf8) {
  if (bytes.empty()) {
    sqlite3_bind_null(stmt, index);
    return;
  }
  if (def.kind == FieldKind::Picture) {
    sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    return;
  }
  // ASCII reads the same in every code page and in UTF-8.
  if (asciiPrefix(bytes) == bytes.size()) {
    sqlite3_bind_text64(stmt, index, bytes.data(), bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
    return;
  }
  if (auto converted = toUtf8(bytes, cp)) {
    utf8 = std::move(*converted);
    sqlite3_bind_text64(stmt, index, utf8.data(), utf8.size(), SQLITE_STATIC, SQLITE_UTF8);
  } else {
    sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
}
}  // namespace

void Table::loadRow(std::optional<std::int64_t> rowId) {
  row_.assign(fields_.size(), Value{});
  current_.reset();
  if (!rowId) return;
  sqlite3_stmt* stmt = readPositions_.empty() ? db_->selectRow.get() : db_->selectSomeOfRow.get();
  ResetGuard guard{stmt};
  sqlite3_bind_int64(stmt, 1, *rowId);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return;
  if (rc != SQLITE_ROW) db_->fail("Datensatz kann nicht gelesen werden");
  readCurrentRow(stmt);
}

void Table::readCurrentRow(sqlite3_stmt* stmt, bool fromScan) {
  if (row_.size() != fields_.size()) row_.assign(fields_.size(), Value{});
  const CodePage cp = systemCodePage();
  if (readPositions_.empty()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      readValue(stmt, static_cast<int>(i) + 1, fields_[i], cp, row_[i].null, row_[i].bytes);
      row_[i].unread = false;
      row_[i].pending = row_[i].borrowed = false;
    }
  } else {
    for (Value& value : row_) {
      value.unread = true;
      value.pending = value.borrowed = false;
    }
    for (std::size_t k = 0; k < readPositions_.size(); ++k) {
      Value& value = row_[static_cast<std::size_t>(readPositions_[k])];
      value.unread = false;
      // A row of the scan stays in its statement until the pass asks for a field.
      if (fromScan) {
        value.pending = true;
      } else {
        readValue(stmt, static_cast<int>(k) + 1, fields_[readPositions_[k]], cp, value.null, value.bytes);
      }
    }
  }
  current_ = sqlite3_column_int64(stmt, 0);
}

void Table::takeFromScan(int position) {
  Value& value = row_[static_cast<std::size_t>(position)];
  value.pending = false;
  value.borrowed = readValue(db_->scanSomeFrom.get(), scanColumns_[static_cast<std::size_t>(position)],
                             fields_[static_cast<std::size_t>(position)], systemCodePage(), value.null, value.bytes,
                             &value.text);
}

void Table::keepScanValues() {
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
  loadRow(stepRowId(db_->selectFirst.get(), db_->handle, db_->path));
  eof_ = !current_;
}

void Table::finishPending() {
  if (state_ != TableState::Editing && state_ != TableState::Inserting) return;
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
  if (!current_) {
    eof_ = true;
    return;
  }
  if (!readPositions_.empty()) {
    nextInScan();
    return;
  }
  sqlite3_stmt* stmt = db_->selectNextRow.get();
  ResetGuard guard{stmt};
  sqlite3_bind_int64(stmt, 1, *current_);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) {
    eof_ = true;
    return;
  }
  if (rc != SQLITE_ROW) db_->fail("Datensatz kann nicht gelesen werden");
  readCurrentRow(stmt);
  eof_ = false;
  notify(TableEvent::RecordChanged);
}

void Table::nextInScan() {
  // A pass that reads some fields steps one statement along the rows instead of looking up each
  // following row anew; it starts again when the cursor was moved some other way.
  sqlite3_stmt* scan = db_->scanSomeFrom.get();
  if (scanAt_ != current_) {
    endScan();
    sqlite3_bind_int64(scan, 1, *current_);
  }
  const int rc = sqlite3_step(scan);
  if (rc != SQLITE_ROW) {
    // The step freed the statement's row: the current row's values not yet kept are read again.
    const std::string error = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(db_->handle);
    scanAt_.reset();
    sqlite3_reset(scan);
    if (rc != SQLITE_DONE) {
      reloadScanValues();
      throw TableError(db_->path.string() + ": Datensatz kann nicht gelesen werden (" + error + ")");
    }
    eof_ = true;
    reloadScanValues();
    return;
  }
  readCurrentRow(scan, true);
  scanAt_ = current_;
  eof_ = false;
  notify(TableEvent::RecordChanged);
}

void Table::endScan() {
  if (scanAt_) keepScanValues();  // before the statement frees its row
  scanAt_.reset();
  if (db_ && db_->scanSomeFrom.get() != nullptr) sqlite3_reset(db_->scanSomeFrom.get());
}

void Table::reloadScanValues() {
  const auto lost = [](const Value& v) { return v.pending || v.borrowed; };
  if (current_ && std::any_of(row_.begin(), row_.end(), lost)) readAgain(db_->selectSomeOfRow.get(), true, lost);
}

void Table::readAgain(sqlite3_stmt* stmt, bool someFields, bool (*stale)(const Value&)) {
  ResetGuard guard{stmt};
  sqlite3_bind_int64(stmt, 1, *current_);
  const int rc = sqlite3_step(stmt);
  const CodePage cp = systemCodePage();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Value& value = row_[i];
    if (!stale(value)) continue;
    const int column = someFields ? scanColumns_[i] : static_cast<int>(i) + 1;
    if (rc == SQLITE_ROW && column > 0) {
      readValue(stmt, column, fields_[i], cp, value.null, value.bytes);
    } else {
      value = Value{};  // not readable: shown empty
    }
    value.unread = value.pending = value.borrowed = false;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) db_->fail("Datensatz kann nicht gelesen werden");
}

bool Table::eof() const { return !active() || eof_ || (!current_ && state_ != TableState::Inserting); }

bool Table::isEmpty() const {
  if (!active()) return true;
  sqlite3_stmt* stmt = db_->selectAny.get();
  ResetGuard guard{stmt};
  if (sqlite3_step(stmt) != SQLITE_ROW) db_->fail("Tabelle kann nicht gelesen werden");
  return sqlite3_column_int(stmt, 0) == 0;
}

void Table::edit() {
  requireOpen();
  if (state_ == TableState::Editing || state_ == TableState::Inserting) return;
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
  finishPending();
  state_ = TableState::Inserting;
  modified_ = false;
  changed_ = 0;
  row_.assign(fields_.size(), Value{});
  notify(TableEvent::RecordChanged);
}

void Table::post() {
  requireOpen();
  if (state_ != TableState::Editing && state_ != TableState::Inserting) throw TableError(std::string(kNotEditing));
  notify(TableEvent::UpdateRecord);
  writeRow();
}

void Table::takeOverPendingValues() {
  if (state_ == TableState::Editing || state_ == TableState::Inserting) notify(TableEvent::UpdateRecord);
}

void Table::writeRow() {
  const bool inserting = state_ == TableState::Inserting;
  std::vector<int>& columns = writeColumns_;
  columns.clear();
  const std::uint64_t written = inserting ? (std::uint64_t{1} << fields_.size()) - 1 : changed_;
  const std::uint64_t key = written | (inserting ? std::uint64_t{1} << 63 : 0);
  for (std::uint64_t rest = written; rest != 0; rest &= rest - 1) columns.push_back(std::countr_zero(rest));
  if (!columns.empty()) {
    auto query = db_->writeQueries.find(key);
    if (query == db_->writeQueries.end()) {
      query = db_->writeQueries.emplace(key, Statement(db_->handle, writeSql(inserting, columns))).first;
    }
    sqlite3_stmt* stmt = query->second.get();
    ResetGuard guard{stmt};
    const CodePage cp = systemCodePage();
    if (bindTexts_.size() < columns.size()) bindTexts_.resize(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      bindValue(stmt, static_cast<int>(k) + 1, fields_[columns[k]], cp, row_[columns[k]].bytes, bindTexts_[k]);
    }
    if (!inserting) sqlite3_bind_int64(stmt, static_cast<int>(columns.size()) + 1, *current_);
    if (sqlite3_step(stmt) != SQLITE_DONE) db_->fail("Datensatz kann nicht gespeichert werden");
    if (inserting) current_ = sqlite3_last_insert_rowid(db_->handle);
  }
  state_ = TableState::Browsing;
  modified_ = false;
  changed_ = 0;
  eof_ = false;
  if (inserting) notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
}

std::string Table::writeSql(bool inserting, const std::vector<int>& columns) const {
  std::string sql;
    if (inserting) {
      sql = "INSERT INTO " + db_->table + " (";
      std::string values;
      for (std::size_t k = 0; k < columns.size(); ++k) {
        sql += (k ? ", " : "") + sqlName(fields_[columns[k]].name);
        values += k ? ", ?" : "?";
      }
      sql += ") VALUES (" + values + ")";
    } else {
      sql = "UPDATE " + db_->table + " SET ";
      for (std::size_t k = 0; k < columns.size(); ++k) sql += (k ? ", " : "") + sqlName(fields_[columns[k]].name) + " = ?";
      sql += " WHERE rowid = ?";
    }
    return sql;
}

void Table::cancel() {
  if (state_ != TableState::Editing && state_ != TableState::Inserting) return;
  state_ = TableState::Browsing;
  modified_ = false;
  changed_ = 0;
  loadRow(current_);
  eof_ = !current_;
  notify(TableEvent::RecordChanged);
}

void Table::remove() {
  requireOpen();
  if (state_ == TableState::Inserting) {
    cancel();
    return;
  }
  if (state_ == TableState::Editing) cancel();
  if (!current_) return;
  const std::int64_t gone = *current_;
  {
    Statement del(db_->handle, "DELETE FROM " + db_->table + " WHERE rowid = ?");
    sqlite3_bind_int64(del.get(), 1, gone);
    if (sqlite3_step(del.get()) != SQLITE_DONE) db_->fail("Datensatz kann nicht gelöscht werden");
  }
  sqlite3_stmt* next = db_->selectNext.get();
  sqlite3_bind_int64(next, 1, gone);
  auto target = stepRowId(next, db_->handle, db_->path);
  if (!target) {
    sqlite3_stmt* previous = db_->selectPrevious.get();
    sqlite3_bind_int64(previous, 1, gone);
    target = stepRowId(previous, db_->handle, db_->path);
  }
  loadRow(target);
  eof_ = !current_;
  notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
}

void Table::emptyTable() {
  if (active()) throw TableError("Eine geöffnete Tabelle kann nicht geleert werden.");
  const auto path = filePath();
  std::error_code ec;
  if (tableName_.empty() || !std::filesystem::is_regular_file(path, ec)) {
    throw TableError("Tabelle nicht gefunden: " + path.string());
  }
  auto db = Db::open(path, SQLITE_OPEN_READWRITE);
  db->exec("DELETE FROM " + tableNameInFile());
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
  std::vector<std::int64_t> ids;
  if (!active()) return ids;
  Statement stmt(db_->handle, "SELECT rowid FROM " + db_->table + " ORDER BY rowid");
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt.get(), 0));
  if (rc != SQLITE_DONE) db_->fail("Tabelle kann nicht gelesen werden");
  return ids;
}

std::optional<std::int64_t> Table::currentRowId() const {
  if (state_ == TableState::Inserting || state_ == TableState::Closed) return std::nullopt;
  return current_;
}

std::vector<std::string> Table::storedValues(std::int64_t rowId, std::span<const int> positions) const {
  std::vector<std::string> values(positions.size());
  if (!active()) return values;
  std::vector<int> key(positions.begin(), positions.end());
  auto it = db_->valueQueries.find(key);
  if (it == db_->valueQueries.end()) {
    std::string sql = "SELECT ";
    for (std::size_t k = 0; k < key.size(); ++k) {
      if (key[k] < 0 || key[k] >= fieldCount()) throw FieldNotFound(std::to_string(key[k]));
      sql += (k ? ", " : "") + sqlName(fields_[key[k]].name);
    }
    if (key.empty()) sql += "1";
    sql += " FROM " + db_->table + " WHERE rowid = ?";
    it = db_->valueQueries.emplace(key, Statement(db_->handle, sql)).first;
  }
  sqlite3_stmt* stmt = it->second.get();
  ResetGuard guard{stmt};
  sqlite3_bind_int64(stmt, 1, rowId);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    bool null;
    const CodePage cp = systemCodePage();
    for (std::size_t k = 0; k < key.size(); ++k) {
      readValue(stmt, static_cast<int>(k), fields_[key[k]], cp, null, values[k]);
    }
  } else if (rc != SQLITE_DONE) {
    db_->fail("Datensatz kann nicht gelesen werden");
  }
  return values;
}

void Table::moveTo(std::int64_t rowId) {
  requireOpen();
  finishPending();
  loadRow(rowId);
  if (!current_) loadFirst();
  eof_ = !current_;
  notify(TableEvent::RecordChanged);
}

void Table::readOnlyFields(std::span<const int> positions) {
  requireOpen();
  std::string columns;
  for (const int position : positions) {
    if (position < 0 || position >= fieldCount()) throw FieldNotFound(std::to_string(position));
    columns += ", " + sqlName(fields_[position].name);
  }
  db_->selectSomeOfRow = Statement(db_->handle, "SELECT rowid" + columns + " FROM " + db_->table + " WHERE rowid = ?");
  endScan();
  db_->scanSomeFrom =
      Statement(db_->handle, "SELECT rowid" + columns + " FROM " + db_->table + " WHERE rowid > ? ORDER BY rowid");
  readPositions_.assign(positions.begin(), positions.end());
  scanColumns_.assign(fields_.size(), 0);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    scanColumns_[static_cast<std::size_t>(positions[k])] = static_cast<int>(k) + 1;
  }
}

void Table::readAllFields() {
  if (readPositions_.empty()) return;
  readPositions_.clear();
  endScan();
  db_->selectSomeOfRow = {};
  db_->scanSomeFrom = {};
  const auto unread = [](const Value& v) { return v.unread; };
  if (!std::any_of(row_.begin(), row_.end(), unread)) return;
  if (current_ && state_ != TableState::Inserting) readAgain(db_->selectRow.get(), false, unread);
  for (Value& value : row_) value.unread = false;
}

void Table::beginBatch() {
  requireOpen();
  if (inBatch_) throw TableError("Transaktionen können nicht verschachtelt werden.");
  db_->exec("BEGIN IMMEDIATE");
  inBatch_ = true;
}

void Table::finishBatch() {
  if (!inBatch_) return;  // the body closed the table, which committed
  if (std::string failure = commitBatch(); !failure.empty()) {
    if (inBatch_) abandonBatch();
    throw TableError(failure);
  }
}

void Table::runBatch(const std::function<void()>& body) {
  beginBatch();
  try {
    body();
  } catch (...) {
    if (!inBatch_) throw;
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
  endScan();  // no statement of the pass stays open over the commit
  if (sqlite3_exec(db_->handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    inBatch_ = false;
    return {};
  }
  const std::string failure =
      db_->path.string() + ": Die Transaktion kann nicht abgeschlossen werden (" + sqlite3_errmsg(db_->handle) + ")";
  // SQLite may have rolled the transaction back itself.
  if (sqlite3_get_autocommit(db_->handle) != 0) abandonBatch();
  return failure;
}

void Table::abandonBatch() {
  if (sqlite3_get_autocommit(db_->handle) == 0) sqlite3_exec(db_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
  inBatch_ = false;
  // The batch's posts are gone: show what the file holds. A pending edit stays pending.
  if (state_ == TableState::Browsing) {
    loadRow(current_);
    if (!current_) loadFirst();
    eof_ = !current_;
    notify(TableEvent::DataSetChanged);
    notify(TableEvent::RecordChanged);
  }
}

// computeField

// What the SQL function of one computeField pass works with.
struct RowValues::Pass {
  std::span<const FieldDef> fields;
  const FieldDef* output = nullptr;
  const std::function<std::string(const RowValues&)>* compute = nullptr;
  CodePage cp = CodePage::Windows1252;
  std::vector<int> argumentOf;  // by field position: the function's argument, 0 for none
  sqlite3_value** arguments = nullptr;
  std::vector<std::string> bytes;       // by field position: the value converted from UTF-8
  std::vector<std::string_view> views;  // by field position: the value, once read for this row
  std::vector<char> read;               // by field position: read for this row
  std::int64_t rows = 0;
  std::int64_t lastRowId = 0;
  std::exception_ptr error;  // what `compute` threw; SQLite only learns that the function failed
};

std::int64_t RowValues::rowNumber() const { return pass_->rows; }

std::string_view RowValues::text(int position) const {
  Pass& p = *pass_;
  if (position < 0 || position >= static_cast<int>(p.fields.size()) || p.argumentOf[position] == 0) {
    const std::string name = position >= 0 && position < static_cast<int>(p.fields.size())
                                 ? std::string(p.fields[position].name)
                                 : std::to_string(position);
    throw TableError("Feld '" + name + "' wurde nicht gelesen.");
  }
  const auto i = static_cast<std::size_t>(position);
  if (!p.read[i]) {
    bool null = true;
    std::string_view borrowed;
    if (readValue(p.arguments[p.argumentOf[i]], p.fields[i], p.cp, null, p.bytes[i], &borrowed)) {
      p.views[i] = borrowed;  // ASCII: SQLite's own bytes, valid during the call
    } else {
      p.views[i] = p.bytes[i];
    }
    p.read[i] = 1;
  }
  return p.views[i];
}

namespace {

// The SQL function that computeField's UPDATE calls for every row: arguments rowid, then the
// inputs; the result is the output field's new value in its stored form (as bindValue stores it).
void computeFieldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  RowValues::Pass* pass = *static_cast<RowValues::Pass**>(sqlite3_user_data(context));
  if (pass == nullptr) {
    sqlite3_result_error(context, "no pass is running", -1);
    return;
  }
  // No exception may cross SQLite's frames: it is kept and thrown again after the statement.
  try {
    ++pass->rows;
    pass->lastRowId = sqlite3_value_int64(arguments[0]);
    pass->arguments = arguments;
    std::fill(pass->read.begin(), pass->read.end(), 0);
    const std::string text = (*pass->compute)(RowValues(*pass));
    const std::string_view stored = convertedForField(*pass->output, text, pass->cp);
    if (stored.empty()) {
      sqlite3_result_null(context);
    } else if (pass->output->kind == FieldKind::Picture) {
      sqlite3_result_blob64(context, stored.data(), stored.size(), SQLITE_TRANSIENT);
    } else if (asciiPrefix(stored) == stored.size()) {
      sqlite3_result_text64(context, stored.data(), stored.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto converted = toUtf8(stored, pass->cp)) {
      sqlite3_result_text64(context, converted->data(), converted->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_result_blob64(context, stored.data(), stored.size(), SQLITE_TRANSIENT);
    }
  } catch (...) {
    pass->error = std::current_exception();
    sqlite3_result_error(context, "the computed value failed", -1);
  }
}

constexpr const char* kComputeFunction = "dz_compute_field";

}  // namespace

void Table::computeField(int output, std::span<const int> inputs,
                         const std::function<std::string(const RowValues&)>& compute) {
  requireOpen();
  if (output < 0 || output >= fieldCount()) throw FieldNotFound(std::to_string(output));
  finishPending();
  endScan();  // no statement of a pass stays open over the update

  RowValues::Pass pass;
  pass.fields = fields_;
  pass.output = &fields_[static_cast<std::size_t>(output)];
  pass.compute = &compute;
  pass.cp = systemCodePage();
  pass.argumentOf.assign(fields_.size(), 0);
  pass.bytes.resize(fields_.size());
  pass.views.resize(fields_.size());
  pass.read.assign(fields_.size(), 0);
  std::string arguments = "rowid";
  int argument = 1;
  for (const int position : inputs) {
    if (position < 0 || position >= fieldCount()) throw FieldNotFound(std::to_string(position));
    if (pass.argumentOf[static_cast<std::size_t>(position)] != 0) continue;
    pass.argumentOf[static_cast<std::size_t>(position)] = argument++;
    arguments += ", " + sqlName(fields_[static_cast<std::size_t>(position)].name);
  }

  if (!db_->computeRegistered) {
    // The function finds the running pass through the Db, which outlives every statement.
    if (sqlite3_create_function_v2(db_->handle, kComputeFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   &db_->pass, computeFieldFunction, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      db_->fail("Datensätze können nicht geändert werden");
    }
    db_->computeRegistered = true;
  }
  // One statement walks the rows in natural (rowid) order, reads each once and writes it back with
  // the computed field: no statement per row, and no scan kept open beside the writes.
  Statement update(db_->handle, "UPDATE " + db_->table + " SET " + sqlName(pass.output->name) + " = " +
                                    kComputeFunction + "(" + arguments + ")");
  db_->pass = &pass;
  const int rc = sqlite3_step(update.get());
  db_->pass = nullptr;
  if (rc != SQLITE_DONE) {
    const std::string message = sqlite3_errmsg(db_->handle);
    update = {};
    if (pass.error) std::rethrow_exception(pass.error);
    throw TableError(db_->path.string() + ": Datensätze können nicht geändert werden (" + message + ")");
  }
  update = {};
  if (pass.rows == 0) return;
  loadRow(pass.lastRowId);
  eof_ = true;
  notify(TableEvent::DataSetChanged);
  notify(TableEvent::RecordChanged);
}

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
  std::vector<std::string> keys;
  {
    Statement known(db_->handle, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    sqlite3_bind_text(known.get(), 1, sideTable.data(), static_cast<int>(sideTable.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(known.get());
    if (rc == SQLITE_DONE) return keys;
    if (rc != SQLITE_ROW) db_->fail("Tabelle kann nicht gelesen werden");
  }
  Statement select(db_->handle, "SELECT key FROM " + sqlName(sideTable) + " ORDER BY key");
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
    keys.emplace_back(data != nullptr ? data : "",
                      static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
  }
  if (rc != SQLITE_DONE) db_->fail("Tabelle kann nicht gelesen werden");
  return keys;
}

void Table::addSideKey(std::string_view sideTable, std::string_view key) {
  requireOpen();
  db_->exec("CREATE TABLE IF NOT EXISTS " + sqlName(sideTable) + " (key BLOB PRIMARY KEY)");
  Statement insert(db_->handle, "INSERT OR IGNORE INTO " + sqlName(sideTable) + " (key) VALUES (?)");
  sqlite3_bind_blob(insert.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) db_->fail("Datensatz kann nicht gespeichert werden");
}

void Table::removeSideKey(std::string_view sideTable, std::string_view key) {
  if (sideKeys(sideTable).empty()) return;
  Statement remove(db_->handle, "DELETE FROM " + sqlName(sideTable) + " WHERE key = ?");
  sqlite3_bind_blob(remove.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(remove.get()) != SQLITE_DONE) db_->fail("Datensatz kann nicht gelöscht werden");
}

void Table::truncateJournal() {
  requireOpen();
  if (inBatch_) throw TableError("Transaktionen können nicht verschachtelt werden.");
  endScan();
  Statement checkpoint(db_->handle, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (sqlite3_step(checkpoint.get()) != SQLITE_ROW) db_->fail("Protokoll kann nicht geschrieben werden");
  // The first column is 1 when another connection kept the log from being copied in full.
  if (sqlite3_column_int(checkpoint.get(), 0) != 0) {
    throw TableError(db_->path.string() + ": the write-ahead log could not be emptied (another program uses the file)");
  }
}

void Table::disableControls() { ++controlsDisabled_; }

void Table::enableControls() {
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
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->tableEvent(event, position);
  }
}

}  // namespace dz::data
