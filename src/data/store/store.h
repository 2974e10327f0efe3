#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/errors.h"
#include "data/field_lists.h"

namespace dz::data::store {

/// One value as a store keeps it: UTF-8 text, raw bytes (pictures, and texts that are not valid in
/// the system code page, kept so that nothing is lost), or nothing.
struct StoredValue {
  enum class Kind : std::uint8_t { Null, Text, Bytes };
  Kind kind = Kind::Null;
  std::string_view data;  ///< the UTF-8 text or the bytes; empty for Null

  static StoredValue null() { return {}; }
  static StoredValue text(std::string_view utf8) { return {Kind::Text, utf8}; }
  static StoredValue bytes(std::string_view raw) { return {Kind::Bytes, raw}; }
};

/// A row that a store has read, with the values of the fields it was asked for, in the order asked.
/// Valid until the call named where it is handed out.
class RowView {
 public:
  virtual ~RowView() = default;
  virtual std::int64_t rowId() const = 0;
  /// The row's version: changes with every write of the row, by any desk. 0 for stores with one
  /// desk only (SQLite).
  virtual std::int64_t version() const = 0;
  /// The value of the `k`-th field asked for.
  virtual StoredValue value(int k) const = 0;
};

/// A row written at another desk since it was read (the post checks the version it read).
class RowChangedElsewhere : public TableError {
 public:
  using TableError::TableError;
};

/// A row deleted at another desk since it was read.
class RowDeletedElsewhere : public TableError {
 public:
  using TableError::TableError;
};

/// What other desks changed since the last look.
struct OutsideChanges {
  std::vector<std::int64_t> rowIds;  ///< rows written, added or deleted elsewhere
  bool everything = false;           ///< the connection was lost or too much changed: read all again
};

/// Where one table of the program is kept, and the rows in it: an SQLite file (one desk) or a table
/// on a PostgreSQL server (several desks). Rows have ids that give their natural order (insertion
/// order). Text is UTF-8 here; the table engine converts to and from the system code page.
///
/// Every failure is a TableError whose text names the file or the server. Not thread-safe.
class Store {
 public:
  virtual ~Store() = default;

  /// The file or server that messages name.
  virtual const std::string& name() const = 0;

  // Row ids in natural order.
  virtual std::optional<std::int64_t> firstRowId() = 0;
  /// The row after (or, with `after` false, before) row `id`, whether or not `id` still exists.
  virtual std::optional<std::int64_t> neighbourRowId(std::int64_t id, bool after) = 0;
  virtual bool hasRows() = 0;
  virtual std::vector<std::int64_t> rowIds() = 0;

  /// Reads row `id` (with `after`, the first row after `id`) with the fields at `positions`; null
  /// when there is none. The row is valid until the next readRow.
  virtual const RowView* readRow(std::int64_t id, std::span<const int> positions, bool after = false) = 0;

  /// Calls `visit` for every row in natural order with the fields at `positions`, read in pages
  /// (never the whole table at once) by a statement of its own: the pass of scanNext and the rows
  /// of readRow stay as they are. Each row is valid during its call; `visit` must not use the store.
  virtual void readRows(std::span<const int> positions, const std::function<void(const RowView&)>& visit) = 0;

  /// A pass along the rows: the first row after `after` with the fields at `positions`, null at the
  /// end. Called again with the id of the row it gave last and the same positions, it goes on where
  /// it stood (a store reads ahead in pages, never the whole table). The row is valid until the
  /// next scanNext or endScan.
  virtual const RowView* scanNext(std::int64_t after, std::span<const int> positions) = 0;
  /// Ends a pass; nothing when none runs.
  virtual void endScan() = 0;

  struct Inserted {
    std::int64_t rowId = 0;
    std::int64_t version = 0;
  };
  /// Adds a row with `values` for the fields at `positions` (the others null); gives its id and
  /// version.
  virtual Inserted insertRow(std::span<const int> positions, std::span<const StoredValue> values) = 0;
  /// Writes `values` into the fields at `positions` of row `id`, read at `version`. Throws
  /// RowChangedElsewhere when the row has another version now, RowDeletedElsewhere when it is gone
  /// (stores with several desks only). Returns the row's new version.
  virtual std::int64_t updateRow(std::int64_t id, std::int64_t version, std::span<const int> positions,
                                 std::span<const StoredValue> values) = 0;
  virtual void deleteRow(std::int64_t id) = 0;
  virtual void deleteAllRows() = 0;

  /// The function of computeColumn: the value of the output field for one row, whose inputs are
  /// `row`'s values (in the order of `inputs`). A value that is not in `row` is kept in `storage`.
  using ComputeRow = std::function<StoredValue(const RowView& row, std::string& storage)>;
  struct ComputeResult {
    std::int64_t rows = 0;
    std::int64_t lastRowId = 0;
  };
  /// Sets the field at `output` of every row, in natural order, to what `compute` gives for it.
  /// All or nothing: when `compute` throws, no row changes and the exception is passed on as it
  /// is. Other desks cannot write the rows while it runs.
  virtual ComputeResult computeColumn(int output, std::span<const int> inputs, const ComputeRow& compute) = 0;

  // Transactions.
  virtual void begin() = 0;
  /// Commits; on failure returns the message (the transaction may still be open: inTransaction).
  virtual std::string commit() = 0;
  virtual void rollback() = 0;
  virtual bool inTransaction() const = 0;

  // Side tables: sets of byte-string keys beside the table, made on first use.
  virtual std::vector<std::string> sideKeys(std::string_view sideTable) = 0;
  virtual void addSideKey(std::string_view sideTable, std::string_view key) = 0;
  virtual void removeSideKey(std::string_view sideTable, std::string_view key) = 0;

  /// Makes sure that no byte of deleted rows stays in the store's files (SQLite: empties the
  /// write-ahead log into the file).
  virtual void truncateJournal() = 0;

  // Several desks.

  /// A descriptor that becomes readable when other desks changed rows; -1 when there are none.
  virtual int changeDescriptor() const { return -1; }
  /// The rows changed elsewhere since the last call.
  virtual OutsideChanges takeOutsideChanges() { return {}; }
  /// Takes the lock named `name` for the whole program (all desks) until releaseLock, and returns
  /// the empty text; when another desk holds it, returns who ("Anna at desk-2 since 10:15").
  virtual std::string tryLock(std::string_view name) {
    (void)name;
    return {};
  }
  virtual void releaseLock(std::string_view name) { (void)name; }
};

/// The PostgreSQL connection URI that the tables in `directory` are kept on:
/// $DIREZAVUZEDIDOZ_DATABASE when set and not empty, else the first line of `directory`/database.txt
/// when that file exists (blanks around it ignored); none for the SQLite files in `directory`.
std::optional<std::string> databaseUri(const std::filesystem::path& directory);

/// Opens the store of the table `tableName` ("resumetotal.db") in `directory` with `fields`: the
/// SQLite file there, or the table of that name ("resumetotal") on the server of databaseUri,
/// where the program's tables are made on first connection. Every field must be a column of the
/// stored table. Throws TableError naming the file or server.
std::unique_ptr<Store> openStore(const std::filesystem::path& directory, const std::string& tableName,
                                 std::span<const FieldDef> fields);

}  // namespace dz::data::store
