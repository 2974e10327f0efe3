/*
 * Implements Store over one table on a PostgreSQL server through libpq. The constructor connects,
 * creates the shared schema under an advisory lock, checks every field's column type and LISTENs
 * for the notifications that the statement triggers send, which takeOutsideChanges turns into row
 * ids. Every statement goes through exec: ready first repairs a connection dropped outside a
 * transaction, then the SQL is prepared once per session and run with binary parameters and
 * results. Rows carry a version that updateRow compares, and session advisory locks recorded in
 * dz_locks let desks see who holds a lock.
 */
#include "data/store/postgres_store.h"

#include <libpq-fe.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dz::data::store {
namespace {

// makeSchema creates the schema objects when dz_schema holds a lower number and refuses to work
// when it holds a higher one.
constexpr int kSchemaVersion = 1;
// Key of the transaction-scoped advisory lock under which tables are made.
constexpr std::int64_t kSchemaLockKey = 0x447a5363686d61LL;  // "DzSchma"
// First key of the program-wide locks of tryLock (the second is a hash of the name).
constexpr std::int32_t kLockNamespace = 0x447a4c6b;  // "DzLk"
// Rows a pass reads ahead, and rows computeColumn reads and writes per statement.
constexpr int kScanPage = 256;
// Rows per page of readRows, a pass that reads few fields of every row.
constexpr int kReadPage = 5000;
// computeColumn pages by this value: that many rows per locked SELECT and per batched UPDATE.
constexpr int kComputePage = 2000;
// tryLock's answer when the lock is held but no holder name was found; tryLock compares against it
// to decide on a second attempt.
constexpr std::string_view kSomeoneElse = "another desk";
constexpr std::string_view kNested = "Transaktionen können nicht verschachtelt werden.";
constexpr std::string_view kChangedElsewhere =
    "This candidate was changed at another desk; it has been reloaded";
constexpr std::string_view kDeletedElsewhere =
    "This candidate was deleted at another desk; the changes were not saved.";

// makeSchema creates these up front; any other side table name is created on its first addSideKey.
constexpr const char* kKnownSideTables[] = {"imported_content",  "imported_tables",      "letters_in_flight",
                                            "candidate_history", "candidate_kept_until", "erasure_audit",
                                            "privacy_schema"};

// Type oids of the values exchanged in binary form.
constexpr Oid kInt8Oid = 20, kTextOid = 25, kByteaOid = 17;

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// e.g. a"b becomes "a""b", so table and field names go into SQL as identifiers and never as
// values.
std::string quoteIdent(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Most significant byte first, the order of PostgreSQL's binary format; e.g. value 1 with 4 bytes
// gives 00 00 00 01.
void putBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The column must arrive as a binary int8, which is why the queries cast ids and counts with
// ::int8.
std::int64_t readInt8(const PGresult* res, int row, int column) {
  const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(res, row, column));
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

// Rejects truncated sequences, overlong forms, surrogates and code points above U+10FFFF; e.g. C3
// A9 decodes to U+00E9 and passes, C0 80 decodes to 0, below the two-byte minimum 0x80, and fails.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte needs `extra` bytes after it, the last at i + extra, which must still be
    // inside the string.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    const std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Parameters of one statement, all sent in binary form.
class Params {
 public:
  void int8(std::int64_t v) {
    std::string s;
    putBigEndian(s, static_cast<std::uint64_t>(v), 8);
    own(std::move(s));
  }
  void int4(std::int32_t v) {
    std::string s;
    putBigEndian(s, static_cast<std::uint32_t>(v), 4);
    own(std::move(s));
  }
  // Only points at v, which must outlive the statement; an empty view with null data is pointed at
  // an empty literal so it goes out as an empty value, since a null pointer would mean SQL NULL.
  void bytes(std::string_view v) { add(v.data() != nullptr ? v.data() : "", static_cast<int>(v.size())); }
  // A deque keeps its earlier strings in place when one is added, so the pointers already in
  // values_ stay valid.
  void own(std::string v) {
    storage_.push_back(std::move(v));
    bytes(storage_.back());
  }
  void null() { add(nullptr, 0); }

  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  // Format 1 sends every parameter in binary; for the text and bytea types used here that form is
  // the raw bytes.
  void add(const char* p, int n) {
    values_.push_back(p);
    lengths_.push_back(n);
    formats_.push_back(1);
  }
  std::deque<std::string> storage_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// A one-dimensional array in PostgreSQL's binary array format.
class BinaryArray {
 public:
  explicit BinaryArray(Oid element) : element_(element) {}
  // Each element is its byte length (8 for int8) then its bytes; the element oid given to the
  // constructor must match what is added.
  void add(std::int64_t v) {
    putBigEndian(body_, 8, 4);
    putBigEndian(body_, static_cast<std::uint64_t>(v), 8);
    ++count_;
  }
  void add(std::string_view v) {
    putBigEndian(body_, v.size(), 4);
    body_.append(v);
    ++count_;
  }
  void addNull() {
    putBigEndian(body_, 0xffffffffu, 4);
    hasNull_ = true;
    ++count_;
  }
  void clear() {
    body_.clear();
    count_ = 0;
    hasNull_ = false;
  }
  // Five 4-byte header words (one dimension, the has-null flag, the element oid, the count, lower
  // bound 1), then the elements; e.g. two int8 ids take 20 + 2 × 12 bytes.
  std::string encoded() const {
    std::string out;
    putBigEndian(out, 1, 4);  // dimensions
    putBigEndian(out, hasNull_ ? 1 : 0, 4);
    putBigEndian(out, element_, 4);
    putBigEndian(out, static_cast<std::uint64_t>(count_), 4);
    putBigEndian(out, 1, 4);  // lower bound
    return out + body_;
  }

 private:
  Oid element_;
  std::string body_;
  std::int64_t count_ = 0;
  bool hasNull_ = false;
};

// One row of a binary result: column 0 the id, 1 the version, then the fields asked for.
class ResultRow : public RowView {
 public:
  // Points into a result owned elsewhere, so a row is valid only while that PGresult lives;
  // readRow and scanNext keep theirs in members for that reason.
  void set(const PGresult* res, int row, const std::vector<bool>* bytes) {
    res_ = res;
    row_ = row;
    bytes_ = bytes;
  }
  std::int64_t rowId() const override { return readInt8(res_, row_, 0); }
  std::int64_t version() const override { return readInt8(res_, row_, 1); }
  // Field k is column k + 2 because every SELECT behind a ResultRow begins with dz_row_id and
  // dz_row_version; picture fields come back as bytes, all others as text.
  StoredValue value(int k) const override {
    if (PQgetisnull(res_, row_, k + 2)) return StoredValue::null();
    std::string_view data(PQgetvalue(res_, row_, k + 2),
                          static_cast<std::size_t>(PQgetlength(res_, row_, k + 2)));
    return (*bytes_)[static_cast<std::size_t>(k)] ? StoredValue::bytes(data) : StoredValue::text(data);
  }

 private:
  const PGresult* res_ = nullptr;
  int row_ = 0;
  const std::vector<bool>* bytes_ = nullptr;
};

// Builds user@host for application_name, which tryLock reads back from pg_stat_activity to name a
// lock's holder; the passwd entry wins over $USER, and a name that cannot be found becomes ?.
std::string localUserAndHost() {
  std::string user;
  if (const passwd* pw = getpwuid(geteuid())) user = pw->pw_name;
  if (user.empty()) {
    const char* env = getenv("USER");
    user = env != nullptr ? env : "?";
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
  return user + "@" + host;
}

}  // namespace

// Used for the store's name in messages. A key=value string is parsed by libpq and rebuilt from
// the options that carry a value, minus password; a string libpq cannot parse is shown as a fixed
// placeholder.
std::string uriWithoutPassword(const std::string& uri) {
  std::string_view u = uri;
  const bool isUri = u.starts_with("postgresql://") || u.starts_with("postgres://");
  if (!isUri) {
    // key=value form: rebuild it without the password.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
      PQfreemem(error);
      return "(connection string)";
    }
    std::string out;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr || std::strcmp(o->keyword, "password") == 0) continue;
      if (!out.empty()) out += ' ';
      out += std::string(o->keyword) + "=" + o->val;
    }
    PQconninfoFree(options);
    return out;
  }
  std::string out = uri;
  const std::size_t start = out.find("://") + 3;
  std::size_t end = out.find_first_of("/?", start);
  if (end == std::string::npos) end = out.size();
  const std::size_t at = out.rfind('@', end);
  if (at != std::string::npos && at >= start) {
    const std::size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
  }
  // A password among the parameters.
  const std::size_t query = out.find('?');
  if (query != std::string::npos) {
    std::string kept;
    std::size_t pos = query + 1;
    // Drops password= and empty parameters; e.g. ?sslmode=require&password=x keeps
    // ?sslmode=require, and a query holding only a password loses its ? too.
    while (pos <= out.size()) {
      std::size_t amp = out.find('&', pos);
      if (amp == std::string::npos) amp = out.size();
      const std::string param = out.substr(pos, amp - pos);
      if (!param.starts_with("password=") && !param.empty()) kept += (kept.empty() ? "" : "&") + param;
      pos = amp + 1;
    }
    out = out.substr(0, query) + (kept.empty() ? "" : "?" + kept);
  }
  return out;
}

/// A table of the program on a PostgreSQL server. Not thread-safe.
class PostgresStore : public Store {
 public:
  // If anything fails after connecting, the catch below closes the connection, since the
  // destructor does not run when a constructor throws.
  PostgresStore(const std::string& uri, const std::string& table, std::span<const FieldDef> fields)
      : server_(uriWithoutPassword(uri)),
        name_(server_ + " (" + table + ")"),
        table_(table),
        tableSql_(quoteIdent(table)),
        fields_(fields.begin(), fields.end()) {
    connect(uri);
    try {
      makeSchema();
      checkFields();
      execSimple("LISTEN dz_changes");
    } catch (...) {
      PQfinish(conn_);
      throw;
    }
  }

  ~PostgresStore() override {
    scanPage_.reset();
    readResult_.reset();
    if (conn_ != nullptr) PQfinish(conn_);
  }

  const std::string& name() const override { return name_; }

  std::optional<std::int64_t> firstRowId() override {
    Params p;
    return singleId(exec("SELECT dz_row_id FROM " + tableSql_ + " ORDER BY dz_row_id LIMIT 1", p));
  }

  // The given id need not exist any more, so moving on from a row deleted at another desk still
  // finds its neighbour.
  std::optional<std::int64_t> neighbourRowId(std::int64_t id, bool after) override {
    Params p;
    p.int8(id);
    return singleId(exec(
        after
            ? "SELECT dz_row_id FROM " + tableSql_ + " WHERE dz_row_id > $1 ORDER BY dz_row_id LIMIT 1"
            : "SELECT dz_row_id FROM " + tableSql_ + " WHERE dz_row_id < $1 ORDER BY dz_row_id DESC LIMIT 1",
        p));
  }

  bool hasRows() override { return firstRowId().has_value(); }

  std::vector<std::int64_t> rowIds() override {
    Params p;
    Result r = exec("SELECT dz_row_id FROM " + tableSql_ + " ORDER BY dz_row_id", p);
    std::vector<std::int64_t> ids;
    ids.reserve(static_cast<std::size_t>(PQntuples(r.get())));
    for (int i = 0; i < PQntuples(r.get()); ++i) ids.push_back(readInt8(r.get(), i, 0));
    return ids;
  }

  // The view points into readResult_ and stays valid until the next readRow; with `after` it is
  // the first row past id rather than row id itself, and no such row gives nullptr.
  const RowView* readRow(std::int64_t id, std::span<const int> positions, bool after) override {
    const std::string columns = columnList(positions);
    Params p;
    p.int8(id);
    Result r =
        exec("SELECT dz_row_id, dz_row_version" + columns + " FROM " + tableSql_ +
                 (after ? " WHERE dz_row_id > $1 ORDER BY dz_row_id LIMIT 1" : " WHERE dz_row_id = $1"),
             p);
    readResult_ = std::move(r);
    readBytes_ = bytesFlags(positions);
    if (PQntuples(readResult_.get()) == 0) return nullptr;
    readRow_.set(readResult_.get(), 0, &readBytes_);
    return &readRow_;
  }

  // Keyset paging by dz_row_id, kReadPage rows per query, each page freed before the next; the
  // view passed to visit is valid only during that call.
  void readRows(std::span<const int> positions, const std::function<void(const RowView&)>& visit) override {
    const std::string sql = "SELECT dz_row_id, dz_row_version" + columnList(positions) + " FROM " + tableSql_ +
                            " WHERE dz_row_id > $1 ORDER BY dz_row_id LIMIT " + std::to_string(kReadPage);
    const std::vector<bool> bytes = bytesFlags(positions);
    ResultRow row;
    for (std::int64_t after = 0;;) {
      Params p;
      p.int8(after);
      const Result page = exec(sql, p);
      const int rows = PQntuples(page.get());
      for (int i = 0; i < rows; ++i) {
        row.set(page.get(), i, &bytes);
        visit(row);
      }
      // e.g. 12000 rows take pages of 5000, 5000 and 2000, and the short last page ends the pass;
      // exactly 10000 rows need a third query that returns none.
      if (rows < kReadPage) return;
      after = readInt8(page.get(), rows - 1, 0);
    }
  }

  // A pass calls this with the id of the row it just got. The cached page serves the next row
  // while that id is its current row, the positions match, this store wrote nothing since
  // (scanStale_) and rows remain; otherwise a new page after `after` is read, so rows written
  // meanwhile are seen.
  const RowView* scanNext(std::int64_t after, std::span<const int> positions) override {
    const bool goesOn =
        scanPage_ != nullptr && scanIndex_ < PQntuples(scanPage_.get()) &&
        readInt8(scanPage_.get(), scanIndex_, 0) == after &&
        std::equal(positions.begin(), positions.end(), scanPositions_.begin(), scanPositions_.end());
    if (goesOn && !scanStale_ && scanIndex_ + 1 < PQntuples(scanPage_.get())) {
      ++scanIndex_;
      scanRow_.set(scanPage_.get(), scanIndex_, &scanBytes_);
      return &scanRow_;
    }
    // Read the next page after `after` (a new pass, the end of a page, or rows written meanwhile).
    const std::string columns = columnList(positions);
    Params p;
    p.int8(after);
    Result r = exec("SELECT dz_row_id, dz_row_version" + columns + " FROM " + tableSql_ +
                        " WHERE dz_row_id > $1 ORDER BY dz_row_id LIMIT " + std::to_string(kScanPage),
                    p);
    scanPage_ = std::move(r);
    scanPositions_.assign(positions.begin(), positions.end());
    scanBytes_ = bytesFlags(positions);
    scanStale_ = false;
    scanIndex_ = 0;
    // An empty page ends the pass and frees the cache, so the next call starts with a fresh query.
    if (PQntuples(scanPage_.get()) == 0) {
      scanPage_.reset();
      return nullptr;
    }
    scanRow_.set(scanPage_.get(), 0, &scanBytes_);
    return &scanRow_;
  }

  void endScan() override {
    scanPage_.reset();
    scanPositions_.clear();
  }

  // With no positions the row gets only defaults: NULL fields, a new identity id and version 1.
  // RETURNING gives back id and version without a second query.
  Inserted insertRow(std::span<const int> positions, std::span<const StoredValue> values) override {
    requireSameSize(positions, values);
    Params p;
    std::string sql = "INSERT INTO " + tableSql_;
    if (positions.empty()) {
      sql += " DEFAULT VALUES";
    } else {
      std::string columns, placeholders;
      for (std::size_t i = 0; i < positions.size(); ++i) {
        columns += (i ? ", " : "") + quoteIdent(field(positions[i]).name);
        placeholders += (i ? ", $" : "$") + std::to_string(i + 1);
        addValue(p, positions[i], values[i]);
      }
      sql += " (" + columns + ") VALUES (" + placeholders + ")";
    }
    sql += " RETURNING dz_row_id, dz_row_version";
    Result r = exec(sql, p);
    scanStale_ = true;
    return {readInt8(r.get(), 0, 0), readInt8(r.get(), 0, 1)};
  }

  // Optimistic update: the row changes only while its version is still `version`, and the same
  // statement raises the version by one. E.g. a row read at version 3 is saved as 4; if another
  // desk saved first, the version is already 4, no row matches, and the existence check tells a
  // change from a deletion.
  std::int64_t updateRow(std::int64_t id, std::int64_t version, std::span<const int> positions,
                         std::span<const StoredValue> values) override {
    requireSameSize(positions, values);
    Params p;
    p.int8(id);
    p.int8(version);
    std::string sql = "UPDATE " + tableSql_ + " SET ";
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // $1 and $2 are the id and version, so field values start at $3; the trailing comma is
      // closed by the version assignment.
      sql += quoteIdent(field(positions[i]).name) + " = $" + std::to_string(i + 3) + ", ";
      addValue(p, positions[i], values[i]);
    }
    sql +=
        "dz_row_version = dz_row_version + 1 WHERE dz_row_id = $1 AND dz_row_version = $2 "
        "RETURNING dz_row_version";
    Result r = exec(sql, p);
    scanStale_ = true;
    if (PQntuples(r.get()) == 1) return readInt8(r.get(), 0, 0);
    Params q;
    q.int8(id);
    Result exists = exec("SELECT dz_row_id FROM " + tableSql_ + " WHERE dz_row_id = $1", q);
    if (PQntuples(exists.get()) > 0) throw RowChangedElsewhere(std::string(kChangedElsewhere));
    throw RowDeletedElsewhere(std::string(kDeletedElsewhere));
  }

  void deleteRow(std::int64_t id) override {
    Params p;
    p.int8(id);
    exec("DELETE FROM " + tableSql_ + " WHERE dz_row_id = $1", p);
    scanStale_ = true;
  }

  void deleteAllRows() override {
    Params p;
    exec("DELETE FROM " + tableSql_, p);
    scanStale_ = true;
  }

  // Rewrites field `output` of every row from `compute` applied to that row's `inputs`, as one
  // atomic step: in its own transaction, or in a savepoint when the caller has one open, so a
  // failure leaves the column as it was. Rows are locked FOR UPDATE page by page in id order, and
  // each page goes back in one UPDATE joined to unnest of two binary arrays.
  ComputeResult computeColumn(int output, std::span<const int> inputs, const ComputeRow& compute) override {
    const FieldDef& out = field(output);
    for (int position : inputs) field(position);
    scanStale_ = true;  // a pass that goes on afterwards reads the new values
    const bool ownTransaction = !inTx_;
    if (ownTransaction) {
      begin();
    } else {
      execSimple("SAVEPOINT dz_compute");
    }
    ComputeResult result;
    try {
      const bool outBytes = out.kind == FieldKind::Picture;
      const std::string select = "SELECT dz_row_id, dz_row_version" + columnList(inputs) + " FROM " +
                                 tableSql_ + " WHERE dz_row_id > $1 ORDER BY dz_row_id LIMIT " +
                                 std::to_string(kComputePage) + " FOR UPDATE";
      const std::string update =
          "UPDATE " + tableSql_ + " AS t SET " + quoteIdent(out.name) +
          " = v.val, dz_row_version = t.dz_row_version + 1 FROM unnest($1::bigint[], $2::" +
          (outBytes ? "bytea" : "text") + "[]) AS v(id, val) WHERE t.dz_row_id = v.id";
      const std::vector<bool> bytes = bytesFlags(inputs);
      BinaryArray ids(kInt8Oid), vals(outBytes ? kByteaOid : kTextOid);
      std::int64_t after = 0;
      bool first = true;
      ResultRow row;
      std::string storage;
      for (;;) {
        Params p;
        // The first page starts at the lowest int8 so no id is skipped; later pages go on after
        // the last id written.
        p.int8(first ? std::numeric_limits<std::int64_t>::min() : after);
        first = false;
        Result page = exec(select, p);
        const int n = PQntuples(page.get());
        if (n == 0) break;
        ids.clear();
        vals.clear();
        for (int i = 0; i < n; ++i) {
          row.set(page.get(), i, &bytes);
          // compute may put its result in `storage`; the value is copied into vals before the next
          // row clears it, so one buffer serves the whole pass.
          storage.clear();
          const StoredValue v = compute(row, storage);
          ids.add(row.rowId());
          if (v.kind == StoredValue::Kind::Null) {
            vals.addNull();
          } else {
            // A bad text value throws here, and the catch below rolls back every page already
            // written.
            checkValue(out, v);
            vals.add(v.data);
          }
        }
        after = readInt8(page.get(), n - 1, 0);
        result.rows += n;
        result.lastRowId = after;
        Params u;
        u.own(ids.encoded());
        u.own(vals.encoded());
        exec(update, u);
        // A short page is the last; e.g. 4500 rows take pages of 2000, 2000 and 500.
        if (n < kComputePage) break;
      }
      if (ownTransaction) {
        // commit reports failure as text, so it is thrown here to reach the cleanup below.
        const std::string failure = commit();
        if (!failure.empty()) throw TableError(failure);
      } else {
        execSimple("RELEASE SAVEPOINT dz_compute");
      }
    } catch (...) {
      // Cleanup errors are swallowed so the original exception is the one rethrown; with the
      // connection gone there is no savepoint left to roll back.
      try {
        if (ownTransaction) {
          if (inTx_) rollback();
        } else if (PQstatus(conn_) == CONNECTION_OK) {
          execSimple("ROLLBACK TO SAVEPOINT dz_compute");
          execSimple("RELEASE SAVEPOINT dz_compute");
        }
      } catch (const TableError&) {
        // The failure being passed on is the one that matters; the transaction is lost anyway.
      }
      throw;
    }
    return result;
  }

  // ready runs before BEGIN so a connection that dropped while idle is reset first.
  void begin() override {
    if (inTx_) throw TableError(std::string(kNested));
    ready();
    execSimple("BEGIN");
    inTx_ = true;
    txLost_.clear();
  }

  // Returns failure as text instead of throwing. A transaction lost with its connection is only
  // closed here, and side tables made in it are forgotten.
  std::string commit() override {
    if (!inTx_) return {};
    if (!txLost_.empty()) {
      inTx_ = false;
      knownSideTables_.clear();
      return txLost_ + " The changes were not saved.";
    }
    Result r(PQexec(conn_, "COMMIT"));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    std::string failure;
    if (status != PGRES_COMMAND_OK) {
      failure = failureText(r.get());
    } else if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) {
      // A statement of the transaction failed earlier: the server rolled it back instead.
      failure =
          name_ + ": the transaction was rolled back after a failed statement; the changes were not saved.";
    }
    const PGTransactionStatusType tx = PQtransactionStatus(conn_);
    // inTx_ follows what the server reports, so a failed COMMIT that leaves the transaction open
    // can still be rolled back.
    inTx_ = tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR;
    if (!failure.empty()) knownSideTables_.clear();
    return failure;
  }

  // Local state is cleared first, so even a throw below leaves the store outside a transaction;
  // scanStale_ keeps a pass from serving rows read inside the rolled-back transaction.
  void rollback() override {
    if (!inTx_) return;
    inTx_ = false;
    knownSideTables_.clear();
    scanStale_ = true;
    if (!txLost_.empty() || PQstatus(conn_) != CONNECTION_OK) {
      txLost_.clear();
      return;  // the server has dropped the transaction with the connection
    }
    Result r(PQexec(conn_, "ROLLBACK"));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      if (PQstatus(conn_) != CONNECTION_OK) return;
      throw TableError(failureText(r.get()));
    }
  }

  bool inTransaction() const override { return inTx_; }

  // A side table that does not exist yet counts as empty and is not created, so reading never
  // changes the schema.
  std::vector<std::string> sideKeys(std::string_view sideTable) override {
    std::vector<std::string> keys;
    if (!sideTableExists(sideTable)) return keys;
    Params p;
    Result r = exec("SELECT key FROM " + quoteIdent(sideTable) + " ORDER BY key", p);
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      keys.emplace_back(PQgetvalue(r.get(), i, 0), static_cast<std::size_t>(PQgetlength(r.get(), i, 0)));
    }
    return keys;
  }

  void addSideKey(std::string_view sideTable, std::string_view key) override {
    if (!sideTableExists(sideTable)) makeSideTable(sideTable);
    Params p;
    p.bytes(key);
    exec("INSERT INTO " + quoteIdent(sideTable) + " (key) VALUES ($1::bytea) ON CONFLICT DO NOTHING", p);
  }

  void removeSideKey(std::string_view sideTable, std::string_view key) override {
    if (!sideTableExists(sideTable)) return;
    Params p;
    p.bytes(key);
    exec("DELETE FROM " + quoteIdent(sideTable) + " WHERE key = $1::bytea", p);
  }

  /// The server keeps its own write-ahead log and recycles it; nothing of it is ours to empty.
  /// Outside a transaction a plain VACUUM of the table frees the space of deleted rows in its
  /// pages for reuse (cheap on tables of this size, and it blocks no other desk); it does not
  /// overwrite them at once, nor the server's log, backups or replicas.
  void truncateJournal() override {
    if (inTx_) throw TableError(std::string(kNested));
    endScan();
    ready();
    execSimple("VACUUM " + tableSql_);
  }

  int changeDescriptor() const override { return PQsocket(conn_); }

  // Gathers what other desks changed since the last call: ids from payloads of the form
  // table:id,id,... for this table, or everything for a * payload or when notifications may have
  // been missed. Outside a transaction it also tries to reconnect a dropped connection.
  OutsideChanges takeOutsideChanges() override {
    OutsideChanges changes;
    if (PQstatus(conn_) == CONNECTION_OK) PQconsumeInput(conn_);
    if (PQstatus(conn_) != CONNECTION_OK && !inTx_) {
      try {
        reconnect();
      } catch (const TableError&) {
        // Down for now: the next action reconnects or reports it.
      }
    }
    if (PQstatus(conn_) != CONNECTION_OK) lostTouch_ = true;
    const int ownPid = PQbackendPID(conn_);
    std::set<std::int64_t> ids;
    while (PGnotify* n = PQnotifies(conn_)) {
      const std::string_view payload = n->extra != nullptr ? n->extra : "";
      // Own notifications are skipped by backend pid; the colon check keeps a payload for one
      // table from matching another whose name begins the same way.
      if (n->be_pid != ownPid && payload.size() > table_.size() && payload.starts_with(table_) &&
          payload[table_.size()] == ':') {
        std::string_view list = payload.substr(table_.size() + 1);
        if (list == "*") changes.everything = true;
        while (!list.empty()) {
          const std::size_t comma = list.find(',');
          const std::string_view item = list.substr(0, comma);
          std::int64_t id = 0;
          bool digits = !item.empty();
          for (char c : item) {
            if (c < '0' || c > '9')
              digits = false;
            else
              id = id * 10 + (c - '0');
          }
          if (digits) ids.insert(id);
          list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
      }
      PQfreemem(n);
    }
    changes.rowIds.assign(ids.begin(), ids.end());
    // lostTouch_ stays set until a look finds the connection up, so every call made while it is
    // down reports everything.
    if (lostTouch_) {
      changes.everything = true;
      if (PQstatus(conn_) == CONNECTION_OK) lostTouch_ = false;
    }
    return changes;
  }

  std::string tryLock(std::string_view lockName) override {
    std::string holder = tryLockOnce(lockName);
    // The holder went between the two looks: try once more.
    if (holder.empty() || holder != kSomeoneElse) return holder;
    return tryLockOnce(lockName);
  }

  std::string tryLockOnce(std::string_view lockName) {
    const std::string key(lockName);
    // Advisory locks stack within a session, so answering from heldLocks_ keeps each name held
    // once, and one releaseLock frees it.
    if (heldLocks_.count(key) != 0) return {};
    const std::uint32_t hash = lockHash(lockName);
    Params p;
    p.int4(kLockNamespace);
    p.int4(static_cast<std::int32_t>(hash));
    Result r = exec("SELECT 1::int8 WHERE pg_try_advisory_lock($1::int4, $2::int4)", p);
    if (PQntuples(r.get()) == 1) {
      heldLocks_.insert(key);
      Params q;
      q.bytes(lockName);
      exec(
          "INSERT INTO dz_locks (name, pid, since) VALUES ($1::text, pg_backend_pid(), now()) "
          "ON CONFLICT (name) DO UPDATE SET pid = EXCLUDED.pid, since = EXCLUDED.since",
          q);
      return {};
    }
    // pg_locks keeps the two keys of a two-key advisory lock in classid and objid, with objsubid
    // 2; both are oids, so the keys are passed as their unsigned 32-bit values. The holder's
    // application_name names the desk, and dz_locks.since, or else its backend start, gives the
    // time.
    Params q;
    q.int8(static_cast<std::uint32_t>(kLockNamespace));
    q.int8(hash);
    q.bytes(lockName);
    Result holder = exec(
        "SELECT a.application_name, floor(extract(epoch FROM coalesce(k.since, a.backend_start)))::int8 "
        "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "LEFT JOIN dz_locks k ON k.name = $3::text AND k.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 "
        "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
        "AND l.classid = ($1::int8)::oid AND l.objid = ($2::int8)::oid LIMIT 1",
        q);
    if (PQntuples(holder.get()) == 0) return std::string(kSomeoneElse);
    std::string who = std::string(kSomeoneElse);
    if (!PQgetisnull(holder.get(), 0, 0) && PQgetlength(holder.get(), 0, 0) > 0) {
      who.assign(PQgetvalue(holder.get(), 0, 0), static_cast<std::size_t>(PQgetlength(holder.get(), 0, 0)));
    }
    if (!PQgetisnull(holder.get(), 0, 1)) {
      const std::time_t since = readInt8(holder.get(), 0, 1);
      std::tm local{};
      char hhmm[16];
      if (localtime_r(&since, &local) != nullptr && std::strftime(hhmm, sizeof hhmm, "%H:%M", &local) > 0) {
        who += std::string(" since ") + hhmm;
      }
    }
    return who;
  }

  // Does nothing for a name this store does not hold; the dz_locks row goes only if this backend
  // wrote it.
  void releaseLock(std::string_view lockName) override {
    const auto it = heldLocks_.find(std::string(lockName));
    if (it == heldLocks_.end()) return;
    heldLocks_.erase(it);
    Params p;
    p.int4(kLockNamespace);
    p.int4(static_cast<std::int32_t>(lockHash(lockName)));
    exec("SELECT pg_advisory_unlock($1::int4, $2::int4)", p);
    Params q;
    q.bytes(lockName);
    exec("DELETE FROM dz_locks WHERE name = $1::text AND pid = pg_backend_pid()", q);
  }

 private:
  // The same 32 bits are passed as int4 to the lock functions and as their unsigned value to the
  // pg_locks lookup, both naming one key.
  static std::uint32_t lockHash(std::string_view s) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  }

  std::string unreachable(const char* message) const {
    return "The database server " + server_ + " cannot be reached: " + trimmed(message);
  }

  // Prefers the result's own message over the connection's; a dropped connection is reported as
  // the server being unreachable rather than as an error of this table.
  std::string failureText(const PGresult* r) const {
    if (PQstatus(conn_) != CONNECTION_OK) {
      return unreachable(r != nullptr && *PQresultErrorMessage(r) ? PQresultErrorMessage(r)
                                                                  : PQerrorMessage(conn_));
    }
    const char* message =
        r != nullptr && *PQresultErrorMessage(r) ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
    return name_ + ": " + trimmed(message);
  }

  void connect(const std::string& uri) {
    // Keywords are taken in order, a later one overriding an earlier: the defaults come before
    // the URI (which may set them), the settings the program relies on after it.
    const std::string application = "direzavuzedidoz " + localUserAndHost();
    const char* keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "dbname",
                          "client_encoding",     "application_name", nullptr};
    // dbname carries the whole URI or key=value string, which libpq expands because expand_dbname
    // is 1; client_encoding UTF8 is the text encoding checkValue relies on.
    const char* values[] = {"10", "1", "60", "10", "6", uri.c_str(), "UTF8", application.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr) throw TableError(unreachable("out of memory"));
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = unreachable(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      throw TableError(message);
    }
    // An empty processor keeps server notices, such as those of CREATE TABLE IF NOT EXISTS, off
    // stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }

  // Before each statement: outside a transaction, a connection found broken is reset once.
  void ready() {
    // Inside a transaction a reset would silently lose it, so the loss is recorded in txLost_ and
    // every later statement fails with that text until commit or rollback.
    if (inTx_) {
      if (!txLost_.empty()) throw TableError(txLost_);
      if (PQstatus(conn_) != CONNECTION_OK) loseTransaction(PQerrorMessage(conn_));
      return;
    }
    // Reading what has arrived notices a connection that the server has closed while it was idle:
    // a server that shut down sends its farewell and then the end of the stream, which takes a
    // second read to see. (A failed read that leaves the connection open is left to the statement
    // to report.)
    for (int reads = 0; reads < 4 && PQstatus(conn_) == CONNECTION_OK; ++reads) {
      pollfd waiting{PQsocket(conn_), POLLIN, 0};
      if (poll(&waiting, 1, 0) <= 0 || PQconsumeInput(conn_) == 0) break;
    }
    if (PQstatus(conn_) != CONNECTION_OK) reconnect();
  }

  [[noreturn]] void loseTransaction(const char* message) {
    txLost_ = unreachable(message);
    throw TableError(txLost_);
  }

  // PQreset reuses the first connection's parameters. Prepared statements and LISTEN end with the
  // old session, so the names are forgotten and LISTEN is sent again; lostTouch_ makes the next
  // takeOutsideChanges report everything.
  void reconnect() {
    prepared_.clear();
    knownSideTables_.clear();
    lostTouch_ = true;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) throw TableError(unreachable(PQerrorMessage(conn_)));
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    execSimple("LISTEN dz_changes");
    // Session locks ended with the old connection: take them again where nobody else has.
    std::set<std::string> held;
    held.swap(heldLocks_);
    for (const auto& lock : held) {
      try {
        if (tryLock(lock).empty()) heldLocks_.insert(lock);
      } catch (const TableError&) {
        // Not taken again: the next tryLock of that name says who holds it.
      }
    }
  }

  // A statement without parameters and results (transaction control, DDL).
  void execSimple(const std::string& sql) {
    // PQexec can run several statements separated by semicolons, as makeSchema's script needs; the
    // status checked is that of the last result.
    Result r(PQexec(conn_, sql.c_str()));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(r.get());
  }

  [[noreturn]] void fail(const PGresult* r) {
    if (PQstatus(conn_) != CONNECTION_OK && inTx_) {
      loseTransaction(r != nullptr && *PQresultErrorMessage(r) ? PQresultErrorMessage(r)
                                                               : PQerrorMessage(conn_));
    }
    throw TableError(failureText(r));
  }

  // Runs `sql` as a prepared statement (prepared on first use) with binary results.
  Result exec(const std::string& sql, const Params& p) {
    ready();
    // Statements are keyed by their SQL text and named dz1, dz2 and so on; prepared_ is cleared on
    // reconnect, so each is prepared again on the new session. Parameter types come from the casts
    // in the SQL.
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      const std::string statement = "dz" + std::to_string(++statementCount_);
      Result prep(PQprepare(conn_, statement.c_str(), sql.c_str(), p.count(), nullptr));
      if (!prep || PQresultStatus(prep.get()) != PGRES_COMMAND_OK) fail(prep.get());
      it = prepared_.emplace(sql, statement).first;
    }
    Result r(PQexecPrepared(conn_, it->second.c_str(), p.count(), p.values(), p.lengths(), p.formats(), 1));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(r.get());
    return r;
  }

  static std::optional<std::int64_t> singleId(const Result& r) {
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return readInt8(r.get(), 0, 0);
  }

  const FieldDef& field(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= fields_.size()) {
      throw FieldNotFound(std::to_string(position));
    }
    return fields_[static_cast<std::size_t>(position)];
  }

  std::string columnList(std::span<const int> positions) const {
    std::string columns;
    for (int position : positions) columns += ", " + quoteIdent(field(position).name);
    return columns;
  }

  std::vector<bool> bytesFlags(std::span<const int> positions) const {
    std::vector<bool> flags;
    for (int position : positions) flags.push_back(field(position).kind == FieldKind::Picture);
    return flags;
  }

  void requireSameSize(std::span<const int> positions, std::span<const StoredValue> values) const {
    if (positions.size() != values.size()) {
      throw TableError(name_ + ": " + std::to_string(positions.size()) + " fields but " +
                       std::to_string(values.size()) + " values");
    }
  }

  // A value for a text column must be UTF-8 text without NUL characters; pictures take any bytes.
  void checkValue(const FieldDef& def, const StoredValue& v) const {
    if (def.kind == FieldKind::Picture || v.kind == StoredValue::Kind::Null) return;
    const std::string quoted = "'" + std::string(def.name) + "'";
    if (v.kind == StoredValue::Kind::Bytes) {
      throw TableError(
          name_ + ": the value of field " + quoted +
          " is not text in UTF-8 and cannot be kept in the server's text column; nothing was saved.");
    }
    if (v.data.find('\0') != std::string_view::npos) {
      throw TableError(
          name_ + ": the value of field " + quoted +
          " contains a NUL character, which the server's text column cannot keep; nothing was saved.");
    }
    if (!validUtf8(v.data)) {
      throw TableError(name_ + ": the value of field " + quoted + " is not valid UTF-8; nothing was saved.");
    }
  }

  void addValue(Params& p, int position, const StoredValue& v) const {
    checkValue(field(position), v);
    if (v.kind == StoredValue::Kind::Null) {
      p.null();
    } else {
      p.bytes(v.data);
    }
  }

  // An identifier longer than 63 bytes would be cut by PostgreSQL, so such names are refused. A
  // table once found is cached until a transaction fails or the connection is reset.
  bool sideTableExists(std::string_view sideTable) {
    if (sideTable.empty() || sideTable.size() > 63 || sideTable.find('\0') != std::string_view::npos) {
      throw TableError(name_ + ": '" + std::string(sideTable) + "' cannot name a side table.");
    }
    if (knownSideTables_.count(std::string(sideTable)) != 0) return true;
    Params p;
    p.own(quoteIdent(sideTable));
    // to_regclass gets the quoted name, so case and special characters are looked up as written,
    // and a missing table gives NULL, not an error.
    Result r = exec("SELECT 1::int8 WHERE to_regclass($1::text) IS NOT NULL", p);
    if (PQntuples(r.get()) == 0) return false;
    knownSideTables_.insert(std::string(sideTable));
    return true;
  }

  // Takes the same transaction-scoped advisory lock as makeSchema so two desks do not create the
  // table at once; inside the caller's transaction the lock lasts until that transaction ends.
  void makeSideTable(std::string_view sideTable) {
    const std::string create =
        "CREATE TABLE IF NOT EXISTS " + quoteIdent(sideTable) + " (key bytea PRIMARY KEY)";
    if (inTx_) {
      ready();
      execSimple("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")");
      execSimple(create);
    } else {
      begin();
      try {
        execSimple("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")");
        execSimple(create);
      } catch (...) {
        rollback();
        throw;
      }
      const std::string failure = commit();
      if (!failure.empty()) throw TableError(failure);
    }
    knownSideTables_.insert(std::string(sideTable));
  }

  // Each table gets an identity id, a version starting at 1, one text or bytea column per field,
  // and one statement-level trigger per event that hands the changed rows to dz_notify_changes as
  // `changed`; deletes use OLD, as only old rows exist.
  static std::string tableDefinition(std::string_view table, std::span<const FieldDef> fields) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdent(table) +
                      " (dz_row_id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                      "dz_row_version bigint NOT NULL DEFAULT 1";
    for (const auto& f : fields) {
      sql += ", " + quoteIdent(f.name) + (f.kind == FieldKind::Picture ? " bytea" : " text");
    }
    sql += ");\n";
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      sql += std::string("CREATE OR REPLACE TRIGGER ") + "dz_changes_" + event + " AFTER " + event + " ON " +
             quoteIdent(table) + " REFERENCING " + (std::strcmp(event, "DELETE") == 0 ? "OLD" : "NEW") +
             " TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION dz_notify_changes();\n";
    }
    return sql;
  }

  // Makes what the program needs on the server, once, in one transaction under an advisory lock.
  void makeSchema() {
    // The advisory lock serialises desks opening the same server, so the version check and any
    // creation run for one desk at a time.
    begin();
    try {
      execSimple("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")");
      Params none;
      std::int64_t version = 0;
      if (PQntuples(exec("SELECT 1::int8 WHERE to_regclass('dz_schema') IS NOT NULL", none).get()) > 0) {
        Result r = exec("SELECT coalesce(max(version), 0)::int8 FROM dz_schema", none);
        version = readInt8(r.get(), 0, 0);
      }
      if (version > kSchemaVersion) {
        throw TableError(name_ +
                         ": the tables on the server were made by a newer version of the program (schema " +
                         std::to_string(version) + ").");
      }
      // The trigger function sends up to 1000 ids and sends * for more, or for a list longer than
      // 7000 characters, keeping the payload short enough for pg_notify; e.g. deleting 1001 rows
      // notifies resumetotal:*.
      if (version < kSchemaVersion) {
        std::string sql =
            "CREATE TABLE IF NOT EXISTS dz_schema (version integer NOT NULL);\n"
            "CREATE TABLE IF NOT EXISTS dz_locks (name text PRIMARY KEY, pid integer NOT NULL, "
            "since timestamptz NOT NULL);\n"
            "CREATE OR REPLACE FUNCTION dz_notify_changes() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
            "DECLARE ids text; n bigint;\n"
            "BEGIN\n"
            "  SELECT count(*) INTO n FROM (SELECT 1 FROM changed LIMIT 1001) s;\n"
            "  IF n = 0 THEN RETURN NULL; END IF;\n"
            "  IF n <= 1000 THEN\n"
            "    SELECT string_agg(dz_row_id::text, ',' ORDER BY dz_row_id) INTO ids FROM changed;\n"
            "  END IF;\n"
            "  IF ids IS NULL OR length(ids) > 7000 THEN ids := '*'; END IF;\n"
            "  PERFORM pg_notify('dz_changes', TG_TABLE_NAME || ':' || ids);\n"
            "  RETURN NULL;\n"
            "END $f$;\n";
        sql += tableDefinition("search", profileFields());
        sql += tableDefinition("resumetotal", candidateFields());
        for (const char* side : kKnownSideTables) {
          sql += "CREATE TABLE IF NOT EXISTS " + quoteIdent(side) + " (key bytea PRIMARY KEY);\n";
        }
        sql += "DELETE FROM dz_schema;\nINSERT INTO dz_schema (version) VALUES (" +
               std::to_string(kSchemaVersion) + ");\n";
        execSimple(sql);
      }
    } catch (...) {
      rollback();
      throw;
    }
    const std::string failure = commit();
    if (!failure.empty()) throw TableError(failure);
  }

  // Checks name and type oid of each field's column only; other columns, such as dz_row_id, are
  // allowed, and no columns at all means the table is missing.
  void checkFields() {
    Params p;
    p.own(tableSql_);
    Result r = exec(
        "SELECT attname::text, atttypid::int8 FROM pg_attribute "
        "WHERE attrelid = to_regclass($1::text) AND attnum > 0 AND NOT attisdropped",
        p);
    if (PQntuples(r.get()) == 0) throw TableError(name_ + ": the server has no table " + table_ + ".");
    std::map<std::string, Oid, std::less<>> columns;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      columns.emplace(
          std::string(PQgetvalue(r.get(), i, 0), static_cast<std::size_t>(PQgetlength(r.get(), i, 0))),
          static_cast<Oid>(readInt8(r.get(), i, 1)));
    }
    for (const auto& f : fields_) {
      const auto it = columns.find(f.name);
      if (it == columns.end())
        throw TableError(name_ + ": Feld '" + std::string(f.name) + "' nicht gefunden.");
      const Oid wanted = f.kind == FieldKind::Picture ? kByteaOid : kTextOid;
      if (it->second != wanted) {
        throw TableError(name_ + ": the column of field '" + std::string(f.name) + "' has the wrong type (" +
                         (wanted == kByteaOid ? "bytea" : "text") + " expected).");
      }
    }
  }

  PGconn* conn_ = nullptr;
  const std::string server_;
  const std::string name_;
  const std::string table_;
  const std::string tableSql_;
  const std::vector<FieldDef> fields_;

  bool inTx_ = false;
  std::string txLost_;      ///< set when the connection broke inside the open transaction
  bool lostTouch_ = false;  ///< notifications may have been missed: the next look reports everything

  std::unordered_map<std::string, std::string> prepared_;  ///< SQL -> prepared statement name
  int statementCount_ = 0;
  // Cleared whenever a transaction fails or the connection is reset, since a table made there may
  // be gone.
  std::set<std::string> knownSideTables_;
  std::set<std::string> heldLocks_;

  Result readResult_;
  std::vector<bool> readBytes_;
  ResultRow readRow_;

  Result scanPage_;
  int scanIndex_ = 0;
  bool scanStale_ = false;  ///< this store wrote rows since the page was read
  std::vector<int> scanPositions_;
  std::vector<bool> scanBytes_;
  ResultRow scanRow_;
};

// Connects and checks the table before returning; throws TableError when the server cannot be
// reached or the table does not match the fields.
std::unique_ptr<Store> openPostgresStore(const std::string& uri, const std::string& table,
                                         std::span<const FieldDef> fields) {
  return std::make_unique<PostgresStore>(uri, table, fields);
}

}  // namespace dz::data::store
