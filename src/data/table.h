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

#include "data/field_lists.h"
#include "data/store/store.h"

namespace dz::data {

class Table;

/// The states of a table object.
enum class TableState {
  Closed,     ///< not open; no rows, no fields to read
  Browsing,   ///< open, a current row (or none when the table has no rows)
  Editing,    ///< the current row has pending changes
  Inserting,  ///< a new blank row is current and pending
};

/// What a table tells the controls bound to it.
enum class TableEvent {
  RecordChanged,   ///< the current row, its values or the table's state changed: show it again
  DataSetChanged,  ///< rows were added, removed or the table opened, closed or emptied
  FieldChanged,    ///< one field of the current row was written (its position is given)
  UpdateRecord,    ///< a Post is about to write the row: hand over pending values now
};

/// Something bound to a table (a control's model, a grid). Registered with `Table::addObserver`;
/// it must unregister before it is destroyed, and the table must outlive it.
class TableObserver {
 public:
  virtual ~TableObserver() = default;
  /// `position` is the field's position for FieldChanged, -1 otherwise.
  virtual void tableEvent(TableEvent event, int position) = 0;
};

/// A calendar date.
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

/// Parses "YYYY-MM-DD" (a valid Gregorian date); `std::nullopt` otherwise.
std::optional<Date> parseDate(std::string_view text);

/// "YYYY-MM-DD".
std::string formatDate(const Date& date);

/// As Field::asDate for a field holding `text`: the empty text gives the zero Date; a text that is
/// no date throws ConversionError "'<text>' ist kein gültiges Datum".
Date dateOfText(std::string_view text);

/// The fields of one row that Table::computeField hands to its function, valid during that call.
class RowValues {
 public:
  /// The text of the field at `position`, as Field::view gives it (system code page, picture bytes
  /// unchanged, the empty text for null); valid during the call. Throws TableError for a field that
  /// is not one of the pass's inputs.
  std::string_view text(int position) const;
  /// The row's number in natural order, counted from 1.
  std::int64_t rowNumber() const;

  /// The table engine's own state of a running pass (defined where the pass runs).
  struct Pass;
  explicit RowValues(Pass& pass) : pass_(&pass) {}

 private:
  Pass* pass_;
};

/// One field of the current row of a table: a light handle, valid while its table lives.
///
/// Texts are bytes in the system code page (codepage.h); picture fields give and take their bytes
/// unchanged. Reading a closed table, or a table without a current row, gives the empty text.
class Field {
 public:
  Field(Table& table, int position) : table_(&table), position_(position) {}

  const FieldDef& def() const;
  int position() const { return position_; }
  std::string_view name() const { return def().name; }

  /// The field's value as text: text and memo as they are, a date as "YYYY-MM-DD", a picture as
  /// its bytes; the empty text for a null field. Throws TableError for a field the table did not
  /// read (Table::readOnlyFields).
  std::string asString() const;
  /// As `asString`, without a copy; valid until the current row or this field changes, and in a
  /// pass that reads only some fields (Table::readOnlyFields) until the table next moves, commits a
  /// batch or reads all fields again.
  std::string_view view() const;

  /// Writes `text`, converted to the field's type: text and number fields are cut to their width
  /// in characters (a two-byte character is never split) without an error; a date field parses "YYYY-MM-DD" (empty means null) and throws
  /// ConversionError "'<text>' ist kein gültiges Datum" otherwise. Throws TableError when the
  /// table is not in edit or insert mode.
  void setAsString(std::string_view text);

  /// The value as a date: a date field's value, a text field's content parsed. Throws
  /// ConversionError for a text that is no date; a null value gives the zero Date.
  Date asDate() const;

  bool isNull() const;

 private:
  Table* table_;
  int position_;
};

/// A table object over one table of a store (store/store.h): an SQLite file holding one table of
/// the given fields, or a table on a PostgreSQL server that several desks share.
///
/// It keeps a cursor on one current row, in the table's natural order (insertion order), and the
/// four states Closed, Browsing, Editing and Inserting. A pending edit or insert is finished by
/// Insert, First, Next and moves to another row: posted when any field was written, else cancelled.
/// Each Post is durable when it returns (one committed transaction), unless a Batch is active.
/// Errors are exceptions (TableError and its subclasses) carrying the message the error box shows;
/// an operation that fails leaves the state it had (a failed Post keeps the pending row).
/// Not thread-safe: one thread (the GUI thread) uses it.
class Table {
 public:
  /// A table object for tables with `fields` (which must outlive it). Closed, with no file set.
  explicit Table(std::span<const FieldDef> fields);
  /// Commits a batch still running; a failed commit is written to standard error, as a destructor
  /// cannot throw.
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  /// Creates an empty table file with `fields` at `file`. Throws TableError when it exists or
  /// cannot be created.
  static void createFile(const std::filesystem::path& file, std::span<const FieldDef> fields);

  /// Sets the directory and the table (file) name. Throws TableError while the table is open.
  void setLocation(const std::filesystem::path& directory, const std::string& tableName);
  std::filesystem::path filePath() const;

  /// Opens the table file; the first row becomes current (none when the table is empty). Throws
  /// TableError naming the file when it is missing, not a table, locked, or lacks a field.
  void open();
  /// Closes the table; a pending edit or insert is discarded. Nothing when closed. Called inside
  /// `runBatch`, it commits the batch first; when that commit fails it throws TableError: after
  /// closing when SQLite rolled the batch back, else without closing, the posts still pending.
  void close();
  bool active() const { return state_ != TableState::Closed; }
  TableState state() const { return state_; }

  /// Makes the first row current, after finishing a pending edit.
  void first();
  /// Makes the following row current, after finishing a pending edit; on the last row the row stays
  /// current and `eof()` becomes true.
  void next();
  /// True after `next()` found no following row, and when the table has no rows.
  bool eof() const;
  /// True when the table has no rows (or is closed).
  bool isEmpty() const;

  /// Puts the current row into edit mode; nothing when already editing or inserting; on an empty
  /// table starts inserting a new blank row (as `insert()`).
  void edit();
  /// Finishes a pending edit, then starts a new blank row, which becomes current.
  void insert();
  /// Asks the bound controls for their pending values, then writes the edited or inserted row.
  /// Throws TableError when the table is not editing or inserting.
  void post();
  /// Asks the bound controls to hand over their pending values into the row being edited or
  /// inserted, as Post does before it writes, without writing: for a check of the values before a
  /// Post. Nothing in the other states. Throws what a control's handover throws (ConversionError).
  void takeOverPendingValues();
  /// Drops a pending edit or insert; nothing in the other states.
  void cancel();
  /// Cancels a pending insert; otherwise deletes the current row (nothing on an empty table).
  /// Afterwards the following row, or else the preceding one, is current.
  void remove();
  /// Removes every row of the table file. Precondition: the table is closed (throws otherwise).
  void emptyTable();

  /// True when a field has been written since the last Edit or Insert.
  bool modified() const { return modified_; }

  int fieldCount() const { return static_cast<int>(fields_.size()); }
  std::span<const FieldDef> fields() const { return fields_; }
  /// The field at `position` of the table's field list. Throws FieldNotFound for a bad position.
  Field field(int position);
  /// The field named `name` (exact). Throws FieldNotFound when the table lacks it.
  Field fieldByName(std::string_view name);
  /// Position of `name`, or -1.
  int fieldPosition(std::string_view name) const;

  // Rows in natural order, for lists (grids).

  /// Row ids of all rows in natural order. Empty when closed.
  std::vector<std::int64_t> rowIds() const;
  /// The row id of the current row; none when there is no current row or a new row is pending.
  std::optional<std::int64_t> currentRowId() const;
  /// The text of the fields at `positions` of the stored row `rowId` (not the pending values).
  std::vector<std::string> storedValues(std::int64_t rowId, std::span<const int> positions) const;
  /// Calls `visit` with each stored row's id and the text of its fields at `positions` (as
  /// storedValues gives them), in natural order, without moving the cursor: for passes over every
  /// row that must leave the current row alone. Reads in pages, never the whole table at once.
  /// `visit` must not use this table. Nothing when closed; FieldNotFound for a bad position.
  void forEachStoredRow(std::span<const int> positions,
                        const std::function<void(std::int64_t rowId, const std::vector<std::string>& values)>& visit) const;
  /// Makes the row `rowId` current after finishing a pending edit (as a click in a list does).
  void moveTo(std::int64_t rowId);

  /// For a pass over many rows that needs few fields: until `readAllFields()` (or `close()`), a row
  /// is read with the fields at `positions` only, and reading any other field throws TableError.
  /// `next()` steps one statement along the rows and takes a field from it (converted from UTF-8,
  /// ASCII not even copied) only when the field is read. Writing and posting work as always. For
  /// passes with the controls disabled, which would read every field. Throws FieldNotFound for a
  /// bad position, TableError when the table is closed.
  void readOnlyFields(std::span<const int> positions);
  /// Ends `readOnlyFields`: the fields of the current row that were not read are read now (pending
  /// values stay). Throws TableError when the row cannot be read.
  void readAllFields();

  /// For a pass that sets one field of every row from a few others (a score): calls `compute` for
  /// each row in natural order with the fields at `inputs`, and writes the text it returns into the
  /// field at `output`, converted as Field::setAsString converts (text and number fields cut to
  /// their width; a date field takes a date or the empty text, else ConversionError). A pending
  /// edit or insert is finished first, as by First. All rows are written by one statement that
  /// reads each row once, which is all or nothing: when `compute` throws, no row changes and its
  /// exception is passed on as it is (inside runAtomically the transaction is rolled back). On
  /// success the last row is current and `eof()` is true, and the controls are told DataSetChanged
  /// and RecordChanged. Nothing is called and nothing changes on an empty table. Durable when it
  /// returns unless a batch runs. Throws TableError when the table is closed or the store fails,
  /// FieldNotFound for a bad position. `compute` must not use this table.
  void computeField(int output, std::span<const int> inputs,
                    const std::function<std::string(const RowValues&)>& compute);

  /// Runs `body` with the posts it makes grouped into one transaction, committed when `body`
  /// returns or throws, so that an operation that stops on an error keeps what it posted before.
  /// A failed commit never passes silently: the batch's posts are rolled back, the current row is
  /// read again, and TableError is thrown naming the commit's failure; when `body` threw, the
  /// TableError's message is that error's message, CR LF, then the commit's. Otherwise an error of
  /// `body` is passed on as it is. Batches do not nest; the table must be open (TableError).
  void runBatch(const std::function<void()>& body);

  /// Runs `body` as one transaction that is all or nothing: committed when `body` returns, rolled
  /// back (the current row read again) when it throws, and the error passed on. For a post that must
  /// land together with other writes, e.g. side keys. A failed commit rolls back and throws
  /// TableError. Does not nest with itself or runBatch; the table must be open (TableError).
  void runAtomically(const std::function<void()>& body);

  /// Keys kept in the side table `sideTable` of the same file, which holds nothing but them and is
  /// made on first use: marks that must be committed together with rows (write both inside one
  /// runAtomically). Keys are byte strings, compared exactly. The table must be open; TableError otherwise
  /// and when the file cannot be read or written.
  std::vector<std::string> sideKeys(std::string_view sideTable) const;
  /// Adds `key` (nothing when it is there).
  void addSideKey(std::string_view sideTable, std::string_view key);
  /// Removes `key` (nothing when it is not there).
  void removeSideKey(std::string_view sideTable, std::string_view key);

  /// Copies the write-ahead log into the table file and empties the log file, so that the pages
  /// it held (old versions of rows, with their bytes) are gone from the disk. Deleted content is
  /// overwritten in the file itself (the file deletes securely). Throws TableError when the table
  /// is closed, inside a batch, or when another connection to the file keeps the log in use.
  void truncateJournal();

  // Several desks (a table on a database server; with an SQLite file there are no other desks).

  /// A descriptor that becomes readable when other desks changed rows of this table; -1 when there
  /// are no other desks or the table is closed. For a window's event loop.
  int changeDescriptor() const;
  /// Takes in what other desks changed since the last call: the current row is read again when it
  /// changed and no edit is pending (another row becomes current when it was deleted), and the
  /// controls are told DataSetChanged and RecordChanged when anything changed. Returns the rows
  /// that changed (or `everything`), for lists that show many rows. Nothing when closed.
  store::OutsideChanges takeOutsideChanges();
  /// Takes the program-wide lock `name` (for work that only one desk may do at a time, such as
  /// receiving mail) and returns the empty text, or names who holds it. Taken again by the same
  /// table it is counted; released by as many releaseLock calls, by close, and when the program
  /// ends. Throws TableError when the table is closed.
  std::string tryLock(std::string_view name);
  void releaseLock(std::string_view name);

  /// While controls are disabled (calls nest), the table sends no events but UpdateRecord; enabling
  /// them again sends DataSetChanged and RecordChanged once. For long passes over many rows.
  void disableControls();
  void enableControls();

  void addObserver(TableObserver* observer);
  void removeObserver(TableObserver* observer);

 private:
  friend class Field;
  struct Value {
    bool null = true;
    bool unread = false;    // not read by a pass that reads only some fields
    bool pending = false;   // read by such a pass, but still in its scan statement (takeFromScan)
    bool borrowed = false;  // the value is `text`, the scan statement's own ASCII bytes
    std::string bytes;      // system code page text, or picture bytes
    std::string_view text;  // while borrowed
  };

  void requireOpen() const;
  void finishPending();
  void loadRow(std::optional<std::int64_t> rowId);
  void loadFirst();
  void notify(TableEvent event, int position = -1);
  void writeRow();
  std::string writeSql(bool inserting, const std::vector<int>& columns) const;
  /// Reads `row` as the current row; `fromScan`: the row of `nextInScan`, whose fields are taken
  /// when asked for.
  void readCurrentRow(const store::RowView& row, bool fromScan = false);
  /// Takes the field at `position` from the scan statement's row.
  void takeFromScan(int position);
  /// Copies the values still in the scan statement's row into the row, before the statement moves.
  void keepScanValues();
  /// After the scan moved on: reads the values that were still in its row again.
  void reloadScanValues();
  /// Reads the current row's values for which `stale` holds again, all fields or (`someFields`)
  /// those of readOnlyFields; a row that cannot be read leaves them empty. Throws TableError when
  /// the read fails.
  void readAgain(bool someFields, bool (*stale)(const Value&));
  /// The positions a row is read with: those of readOnlyFields, else all.
  std::span<const int> readPositions() const;
  /// Opens the transaction of runBatch and runAtomically (TableError when closed or nested).
  void beginBatch();
  /// Commits an open batch; a failed commit rolls back and throws TableError.
  void finishBatch();
  /// Commits the running batch and returns the failure's text (empty on success). After a failure
  /// the batch is still running unless SQLite rolled it back itself.
  std::string commitBatch();
  /// Ends the running batch without keeping its posts (rolled back).
  void abandonBatch();
  /// `next()` while only some fields are read.
  void nextInScan();
  /// Resets the statement that `nextInScan` steps on.
  void endScan();

  std::span<const FieldDef> fields_;
  std::filesystem::path directory_;
  std::string tableName_;
  std::unique_ptr<store::Store> store_;
  TableState state_ = TableState::Closed;
  std::optional<std::int64_t> current_;  // row id of the current stored row
  std::int64_t version_ = 0;             // the current row's version as it was read
  bool eof_ = true;
  bool modified_ = false;
  std::vector<Value> row_;           // values of the current row (pending ones while editing)
  std::uint64_t changed_ = 0;        // fields written since Edit/Insert (bit i: field i)
  std::vector<int> writeColumns_;    // reused by writeRow
  std::vector<std::string> bindTexts_;  // UTF-8 texts written by writeRow, reused
  std::vector<store::StoredValue> bindValues_;  // the values written by writeRow, reused
  std::vector<int> allPositions_;       // 0 .. fieldCount - 1
  std::vector<TableObserver*> observers_;
  bool inBatch_ = false;
  int controlsDisabled_ = 0;
  std::vector<int> readPositions_;       // the fields read while only some are (empty: all)
  std::vector<int> scanColumns_;         // their result columns by field position
  std::optional<std::int64_t> scanAt_;   // the row the scan of `nextInScan` stands on
  const store::RowView* scanRow_ = nullptr;  // that row, while the scan stands on it
  std::vector<std::string> locks_;       // the program-wide locks this table holds
};

/// Holds the program-wide lock `name` of a table for a scope (Table::tryLock). When another desk
/// holds it, throws TableError "Another desk is <work> (<who>). Try again when it has finished.".
class ScopedTableLock {
 public:
  ScopedTableLock(Table& table, std::string_view name, std::string_view work);
  ~ScopedTableLock();
  ScopedTableLock(const ScopedTableLock&) = delete;
  ScopedTableLock& operator=(const ScopedTableLock&) = delete;

 private:
  Table& table_;
  std::string name_;
};

/// The lock of taking in applications (receiving mail and importing CV tables), and of sending
/// letters: one desk at a time each.
inline constexpr std::string_view kIntakeLock = "intake";
inline constexpr std::string_view kSendLock = "send";

}  // namespace dz::data
