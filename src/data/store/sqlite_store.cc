#include "data/store/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "data/sqlite_statement.h"

namespace dz::data::store {
namespace {

// Resets a statement when leaving a scope, also on an exception.
struct ResetGuard {
  sqlite3_stmt* stmt;
  ~ResetGuard() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

StoredValue valueOf(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return StoredValue::null();
    case SQLITE_BLOB: {
      const void* data = sqlite3_value_blob(value);
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      return StoredValue::bytes(std::string_view(data != nullptr ? static_cast<const char*>(data) : "", size));
    }
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      return StoredValue::text(std::string_view(text != nullptr ? text : "", size));
    }
  }
}

// A value for storing: text as UTF-8, bytes as a BLOB, nothing as NULL. Nothing is copied: the
// value's bytes must stay as they are until `stmt` is reset.
void bindValue(sqlite3_stmt* stmt, int index, const StoredValue& value) {
  switch (value.kind) {
    case StoredValue::Kind::Null:
      sqlite3_bind_null(stmt, index);
      break;
    case StoredValue::Kind::Text:
      sqlite3_bind_text64(stmt, index, value.data.data(), value.data.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    case StoredValue::Kind::Bytes:
      sqlite3_bind_blob64(stmt, index, value.data.data(), value.data.size(), SQLITE_STATIC);
      break;
  }
}

// A row standing in a statement: column 0 is the row id, the fields asked for follow.
class StatementRow final : public RowView {
 public:
  sqlite3_stmt* stmt = nullptr;
  std::int64_t rowId() const override { return sqlite3_column_int64(stmt, 0); }
  std::int64_t version() const override { return 0; }
  StoredValue value(int k) const override { return valueOf(sqlite3_column_value(stmt, k + 1)); }
};

// A row copied out of its statement, so that no statement stays open (and no read transaction
// with it) while the row is looked at.
class CopiedRow final : public RowView {
 public:
  std::int64_t id = 0;
  std::vector<StoredValue::Kind> kinds;
  std::vector<std::string> data;
  std::int64_t rowId() const override { return id; }
  std::int64_t version() const override { return 0; }
  StoredValue value(int k) const override {
    const auto i = static_cast<std::size_t>(k);
    return {kinds[i], data[i]};
  }
  void copy(sqlite3_stmt* stmt, std::size_t columns) {
    id = sqlite3_column_int64(stmt, 0);
    kinds.resize(columns);
    data.resize(columns);
    for (std::size_t i = 0; i < columns; ++i) {
      const StoredValue v = valueOf(sqlite3_column_value(stmt, static_cast<int>(i) + 1));
      kinds[i] = v.kind;
      data[i].assign(v.data);
    }
  }
};

// The inputs of one row of computeColumn: the SQL function's arguments after the row id.
class ArgumentRow final : public RowView {
 public:
  sqlite3_value** arguments = nullptr;
  std::int64_t rowId() const override { return sqlite3_value_int64(arguments[0]); }
  std::int64_t version() const override { return 0; }
  StoredValue value(int k) const override { return valueOf(arguments[k + 1]); }
};

struct ComputePass {
  const Store::ComputeRow* compute = nullptr;
  ArgumentRow row;
  std::string storage;
  Store::ComputeResult result;
  std::exception_ptr error;  // what `compute` threw; SQLite only learns that the function failed
};

// The SQL function that computeColumn's UPDATE calls for every row: arguments row id, then the
// inputs; the result is the output field's new stored value.
void computeFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  ComputePass* pass = *static_cast<ComputePass**>(sqlite3_user_data(context));
  if (pass == nullptr) {
    sqlite3_result_error(context, "no pass is running", -1);
    return;
  }
  // No exception may cross SQLite's frames: it is kept and thrown again after the statement.
  try {
    pass->row.arguments = arguments;
    ++pass->result.rows;
    pass->result.lastRowId = sqlite3_value_int64(arguments[0]);
    const StoredValue value = (*pass->compute)(pass->row, pass->storage);
    switch (value.kind) {
      case StoredValue::Kind::Null:
        sqlite3_result_null(context);
        break;
      case StoredValue::Kind::Text:
        sqlite3_result_text64(context, value.data.data(), value.data.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case StoredValue::Kind::Bytes:
        sqlite3_result_blob64(context, value.data.data(), value.data.size(), SQLITE_TRANSIENT);
        break;
    }
  } catch (...) {
    pass->error = std::current_exception();
    sqlite3_result_error(context, "the computed value failed", -1);
  }
}

constexpr const char* kComputeFunction = "dz_compute_field";

class SqliteStore final : public Store {
 public:
  SqliteStore(const std::filesystem::path& file, int flags) : path_(file.string()) {
    // No global memory statistics: they take a lock on every allocation. Must come before the
    // library initialises itself; later calls fail harmlessly.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)configured;
    // A table object is used by one thread only: no locking inside SQLite.
    if (sqlite3_open_v2(file.c_str(), &handle_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      fail("Tabelle kann nicht geöffnet werden");
    }
    sqlite3_busy_timeout(handle_, 2000);
    sqlite3_extended_result_codes(handle_, 1);
    // Deleted content is overwritten, so that a deleted row leaves no bytes in the file's free
    // pages, whichever connection deletes it.
    exec("PRAGMA secure_delete=ON");
    table_ = sqlName(file.stem().string());
  }

  ~SqliteStore() override {
    selectFirst_ = {};
    selectNext_ = {};
    selectPrevious_ = {};
    selectAny_ = {};
    scan_ = {};
    reads_.clear();
    writes_.clear();
    sqlite3_close_v2(handle_);
  }

  void exec(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "unbekannter Fehler";
      sqlite3_free(error);
      throw TableError(path_ + ": " + message);
    }
  }

  void createTable(std::span<const FieldDef> fields) {
    std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE " + table_ + " (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += sqlName(fields[i].name);
      sql += fields[i].kind == FieldKind::Picture ? " BLOB" : " TEXT";
    }
    sql += ")";
    exec(sql);
  }

  void openTable(std::span<const FieldDef> fields) {
    fields_ = fields;
    // Durable commits; a larger page cache and memory-mapped reads keep passes over many rows fast.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-16384; "
         "PRAGMA mmap_size=268435456");
    // Every field must be a column of the stored table.
    {
      Statement info(handle_, "PRAGMA table_info(" + table_ + ")");
      std::vector<std::string> columns;
      while (sqlite3_step(info.get()) == SQLITE_ROW) {
        columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
      }
      if (columns.empty()) throw TableError(path_ + ": Die Datei enthält keine Tabelle " + table_ + ".");
      for (const auto& f : fields) {
        if (std::find(columns.begin(), columns.end(), f.name) == columns.end()) {
          throw TableError(path_ + ": Feld '" + std::string(f.name) + "' nicht gefunden.");
        }
      }
    }
    try {
      selectFirst_ = Statement(handle_, "SELECT rowid FROM " + table_ + " ORDER BY rowid LIMIT 1");
      selectNext_ = Statement(handle_, "SELECT rowid FROM " + table_ + " WHERE rowid > ? ORDER BY rowid LIMIT 1");
      selectPrevious_ =
          Statement(handle_, "SELECT rowid FROM " + table_ + " WHERE rowid < ? ORDER BY rowid DESC LIMIT 1");
      selectAny_ = Statement(handle_, "SELECT EXISTS (SELECT 1 FROM " + table_ + ")");
    } catch (const TableError& e) {
      throw TableError(path_ + ": " + e.what());
    }
  }

  const std::string& name() const override { return path_; }

  std::optional<std::int64_t> firstRowId() override { return stepRowId(selectFirst_.get()); }

  std::optional<std::int64_t> neighbourRowId(std::int64_t id, bool after) override {
    sqlite3_stmt* stmt = after ? selectNext_.get() : selectPrevious_.get();
    sqlite3_bind_int64(stmt, 1, id);
    return stepRowId(stmt);
  }

  bool hasRows() override {
    sqlite3_stmt* stmt = selectAny_.get();
    ResetGuard guard{stmt};
    if (sqlite3_step(stmt) != SQLITE_ROW) fail("Tabelle kann nicht gelesen werden");
    return sqlite3_column_int(stmt, 0) != 0;
  }

  std::vector<std::int64_t> rowIds() override {
    std::vector<std::int64_t> ids;
    Statement stmt(handle_, "SELECT rowid FROM " + table_ + " ORDER BY rowid");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt.get(), 0));
    if (rc != SQLITE_DONE) fail("Tabelle kann nicht gelesen werden");
    return ids;
  }

  const RowView* readRow(std::int64_t id, std::span<const int> positions, bool after) override {
    std::pair<std::vector<int>, bool> key{std::vector<int>(positions.begin(), positions.end()), after};
    auto it = reads_.find(key);
    if (it == reads_.end()) {
      const std::string sql = "SELECT rowid" + columnList(positions) + " FROM " + table_ +
                              (after ? " WHERE rowid > ? ORDER BY rowid LIMIT 1" : " WHERE rowid = ?");
      it = reads_.emplace(std::move(key), Statement(handle_, sql)).first;
    }
    sqlite3_stmt* stmt = it->second.get();
    ResetGuard guard{stmt};
    sqlite3_bind_int64(stmt, 1, id);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return nullptr;
    if (rc != SQLITE_ROW) fail("Datensatz kann nicht gelesen werden");
    read_.copy(stmt, positions.size());
    return &read_;
  }

  void readRows(std::span<const int> positions, const std::function<void(const RowView&)>& visit) override {
    Statement all(handle_, "SELECT rowid" + columnList(positions) + " FROM " + table_ + " ORDER BY rowid");
    StatementRow row;
    row.stmt = all.get();
    int rc;
    while ((rc = sqlite3_step(all.get())) == SQLITE_ROW) visit(row);
    if (rc != SQLITE_DONE) fail("Tabelle kann nicht gelesen werden");
  }

  const RowView* scanNext(std::int64_t after, std::span<const int> positions) override {
    if (scan_.get() == nullptr || !std::equal(positions.begin(), positions.end(), scanPositions_.begin(),
                                              scanPositions_.end())) {
      endScan();
      scan_ = Statement(handle_, "SELECT rowid" + columnList(positions) + " FROM " + table_ +
                                     " WHERE rowid > ? ORDER BY rowid");
      scanPositions_.assign(positions.begin(), positions.end());
    }
    sqlite3_stmt* scan = scan_.get();
    // A pass steps one statement along the rows instead of looking up each following row anew; it
    // starts again when asked for another place.
    if (scanAt_ != after) {
      sqlite3_reset(scan);
      sqlite3_bind_int64(scan, 1, after);
    }
    const int rc = sqlite3_step(scan);
    if (rc != SQLITE_ROW) {
      const std::string error = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(handle_);
      scanAt_.reset();
      sqlite3_reset(scan);
      if (rc != SQLITE_DONE) throw TableError(path_ + ": Datensatz kann nicht gelesen werden (" + error + ")");
      return nullptr;
    }
    scanRow_.stmt = scan;
    scanAt_ = scanRow_.rowId();
    return &scanRow_;
  }

  void endScan() override {
    scanAt_.reset();
    if (scan_.get() != nullptr) sqlite3_reset(scan_.get());
  }

  Inserted insertRow(std::span<const int> positions, std::span<const StoredValue> values) override {
    if (positions.empty()) {
      exec("INSERT INTO " + table_ + " DEFAULT VALUES");
    } else {
      write(true, 0, positions, values);
    }
    return {sqlite3_last_insert_rowid(handle_), 0};
  }

  std::int64_t updateRow(std::int64_t id, std::int64_t, std::span<const int> positions,
                         std::span<const StoredValue> values) override {
    if (!positions.empty()) write(false, id, positions, values);
    return 0;
  }

  void deleteRow(std::int64_t id) override {
    Statement del(handle_, "DELETE FROM " + table_ + " WHERE rowid = ?");
    sqlite3_bind_int64(del.get(), 1, id);
    if (sqlite3_step(del.get()) != SQLITE_DONE) fail("Datensatz kann nicht gelöscht werden");
  }

  void deleteAllRows() override { exec("DELETE FROM " + table_); }

  ComputeResult computeColumn(int output, std::span<const int> inputs, const ComputeRow& compute) override {
    endScan();  // no statement of a pass stays open over the update
    std::string arguments = "rowid" + columnList(inputs);
    if (!computeRegistered_) {
      // The function finds the running pass through the store, which outlives every statement.
      if (sqlite3_create_function_v2(handle_, kComputeFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, &pass_,
                                     computeFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("Datensätze können nicht geändert werden");
      }
      computeRegistered_ = true;
    }
    // One statement walks the rows in natural (rowid) order, reads each once and writes it back
    // with the computed field: no statement per row, and no scan kept open beside the writes.
    Statement update(handle_, "UPDATE " + table_ + " SET " + sqlName(fields_[static_cast<std::size_t>(output)].name) +
                                  " = " + kComputeFunction + "(" + arguments + ")");
    ComputePass pass;
    pass.compute = &compute;
    pass_ = &pass;
    const int rc = sqlite3_step(update.get());
    pass_ = nullptr;
    if (rc != SQLITE_DONE) {
      const std::string message = sqlite3_errmsg(handle_);
      update = {};
      if (pass.error) std::rethrow_exception(pass.error);
      throw TableError(path_ + ": Datensätze können nicht geändert werden (" + message + ")");
    }
    return pass.result;
  }

  void begin() override {
    endScan();
    exec("BEGIN IMMEDIATE");
  }

  std::string commit() override {
    endScan();  // no statement of a pass stays open over the commit
    if (sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return {};
    return path_ + ": Die Transaktion kann nicht abgeschlossen werden (" + sqlite3_errmsg(handle_) + ")";
  }

  void rollback() override {
    endScan();
    if (inTransaction()) sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool inTransaction() const override { return sqlite3_get_autocommit(handle_) == 0; }

  std::vector<std::string> sideKeys(std::string_view sideTable) override {
    std::vector<std::string> keys;
    if (!hasSideTable(sideTable)) return keys;
    Statement select(handle_, "SELECT key FROM " + sqlName(sideTable) + " ORDER BY key");
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
      keys.emplace_back(data != nullptr ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
    }
    if (rc != SQLITE_DONE) fail("Tabelle kann nicht gelesen werden");
    return keys;
  }

  void addSideKey(std::string_view sideTable, std::string_view key) override {
    exec("CREATE TABLE IF NOT EXISTS " + sqlName(sideTable) + " (key BLOB PRIMARY KEY)");
    Statement insert(handle_, "INSERT OR IGNORE INTO " + sqlName(sideTable) + " (key) VALUES (?)");
    sqlite3_bind_blob(insert.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) fail("Datensatz kann nicht gespeichert werden");
  }

  void removeSideKey(std::string_view sideTable, std::string_view key) override {
    if (!hasSideTable(sideTable)) return;
    Statement remove(handle_, "DELETE FROM " + sqlName(sideTable) + " WHERE key = ?");
    sqlite3_bind_blob(remove.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) fail("Datensatz kann nicht gelöscht werden");
  }

  void truncateJournal() override {
    endScan();
    Statement checkpoint(handle_, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (sqlite3_step(checkpoint.get()) != SQLITE_ROW) fail("Protokoll kann nicht geschrieben werden");
    // The first column is 1 when another connection kept the log from being copied in full.
    if (sqlite3_column_int(checkpoint.get(), 0) != 0) {
      throw TableError(path_ + ": the write-ahead log could not be emptied (another program uses the file)");
    }
  }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw TableError(path_ + ": " + std::string(what) + " (" + sqlite3_errmsg(handle_) + ")");
  }

  std::optional<std::int64_t> stepRowId(sqlite3_stmt* stmt) const {
    ResetGuard guard{stmt};
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt, 0);
    if (rc == SQLITE_DONE) return std::nullopt;
    throw TableError(path_ + ": " + sqlite3_errmsg(handle_));
  }

  std::string columnList(std::span<const int> positions) const {
    std::string columns;
    for (const int position : positions) columns += ", " + sqlName(fields_[static_cast<std::size_t>(position)].name);
    return columns;
  }

  bool hasSideTable(std::string_view sideTable) const {
    Statement known(handle_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    sqlite3_bind_text(known.get(), 1, sideTable.data(), static_cast<int>(sideTable.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(known.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("Tabelle kann nicht gelesen werden");
    return rc == SQLITE_ROW;
  }

  // INSERT or UPDATE of the fields at `positions`, prepared once per set of fields.
  void write(bool inserting, std::int64_t id, std::span<const int> positions, std::span<const StoredValue> values) {
    std::uint64_t key = inserting ? std::uint64_t{1} << 63 : 0;
    for (const int position : positions) key |= std::uint64_t{1} << position;
    auto query = writes_.find(key);
    if (query == writes_.end()) query = writes_.emplace(key, Statement(handle_, writeSql(inserting, positions))).first;
    sqlite3_stmt* stmt = query->second.get();
    ResetGuard guard{stmt};
    for (std::size_t k = 0; k < positions.size(); ++k) bindValue(stmt, static_cast<int>(k) + 1, values[k]);
    if (!inserting) sqlite3_bind_int64(stmt, static_cast<int>(positions.size()) + 1, id);
    if (sqlite3_step(stmt) != SQLITE_DONE) fail("Datensatz kann nicht gespeichert werden");
  }

  std::string writeSql(bool inserting, std::span<const int> positions) const {
    std::string sql;
    if (inserting) {
      sql = "INSERT INTO " + table_ + " (";
      std::string values;
      for (std::size_t k = 0; k < positions.size(); ++k) {
        sql += (k ? ", " : "") + sqlName(fields_[static_cast<std::size_t>(positions[k])].name);
        values += k ? ", ?" : "?";
      }
      sql += ") VALUES (" + values + ")";
    } else {
      sql = "UPDATE " + table_ + " SET ";
      for (std::size_t k = 0; k < positions.size(); ++k) {
        sql += (k ? ", " : "") + sqlName(fields_[static_cast<std::size_t>(positions[k])].name) + " = ?";
      }
      sql += " WHERE rowid = ?";
    }
    return sql;
  }

  sqlite3* handle_ = nullptr;
  std::string path_;
  std::string table_;  // quoted SQL name of the table inside the file
  std::span<const FieldDef> fields_;
  Statement selectFirst_, selectNext_, selectPrevious_, selectAny_;
  std::map<std::pair<std::vector<int>, bool>, Statement> reads_;
  CopiedRow read_;
  // The pass of scanNext: its statement, the fields it reads and the row it stands on.
  Statement scan_;
  std::vector<int> scanPositions_;
  std::optional<std::int64_t> scanAt_;
  StatementRow scanRow_;
  // INSERT and UPDATE statements by the set of columns they write (bit i: field i; bit 63: insert).
  std::map<std::uint64_t, Statement> writes_;
  bool computeRegistered_ = false;
  ComputePass* pass_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::filesystem::path& file, std::span<const FieldDef> fields) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw TableError("Tabelle nicht gefunden: " + file.string());
  auto store = std::make_unique<SqliteStore>(file, SQLITE_OPEN_READWRITE);
  store->openTable(fields);
  return store;
}

void createSqliteFile(const std::filesystem::path& file, std::span<const FieldDef> fields) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) throw TableError(file.string() + ": Die Tabelle existiert bereits.");
  SqliteStore(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).createTable(fields);
}

}  // namespace dz::data::store
