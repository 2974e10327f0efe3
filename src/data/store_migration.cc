/*
 * Moves the SQLite tables of a directory onto an empty PostgreSQL database in one transaction and
 * returns what was moved, with row counts and hashes. Opening each table through openPostgresStore
 * first makes the server schema. The server tables and any existing side tables are then checked
 * to be empty. Each source table is scanned and inserted row by row with binary parameters,
 * feeding a RowDigest, and is then read back into a second RowDigest for comparison. The side
 * tables of resumetotal are copied and checked the same way. Any exception rolls the transaction
 * back and is passed on, so the server keeps either everything or nothing.
 */
#include "data/store_migration.h"

#include <libpq-fe.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "data/sqlite_statement.h"
#include "data/store/postgres_store.h"
#include "data/store/sqlite_store.h"

namespace dz::data::store {
namespace {

// Pairs a SQLite file in the directory with its server table and the field list that both are
// opened with.
struct TableSpec {
  const char* file;
  const char* table;
  std::span<const FieldDef> fields;
};

// SHA-256 over rows as they are fed: each row id and each value with its kind and length.
class RowDigest {
 public:
  RowDigest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  // Each string is prefixed with its length, so the boundaries count: "ab" then "c" hashes
  // differently from "a" then "bc".
  void add(std::string_view bytes) {
    const std::uint64_t size = bytes.size();
    EVP_DigestUpdate(ctx_.get(), &size, sizeof size);
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
  }
  // Ids go in as raw host-order bytes. Both digests that are compared run in one process, so their
  // byte orders agree.
  void addRow(std::int64_t id) { EVP_DigestUpdate(ctx_.get(), &id, sizeof id); }
  void addValue(const StoredValue& value) {
    // The kind is hashed too, so a null and an empty text differ even though both have empty data.
    const auto kind = static_cast<unsigned char>(value.kind);
    EVP_DigestUpdate(ctx_.get(), &kind, 1);
    add(value.data);
  }
  // Finishes the digest, so each RowDigest yields one hash. The 32 bytes become 64 lowercase hex
  // digits.
  std::string hex() {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// The URI as messages show it: without a password.
std::string shownUri(const std::string& uri) {
  const auto scheme = uri.find("://");
  const auto at = uri.find('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return uri;
  const auto colon = uri.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return uri;
  return uri.substr(0, colon) + uri.substr(at);
}

// One connection to the server, for the copy's single transaction.
class Connection {
 public:
  // name_ is set before connecting, so the failure message can name the server without its
  // password.
  explicit Connection(const std::string& uri) : name_(shownUri(uri)) {
    conn_ = PQconnectdb(uri.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) fail("cannot be reached");
    // UTF8 makes text parameters and results match StoredValue's UTF-8 text.
    PQsetClientEncoding(conn_, "UTF8");
  }
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Owns one PGresult and clears it when it is destroyed.
  struct Result {
    PGresult* result;
    ~Result() { PQclear(result); }
  };

  // The result is cleared even when check throws.
  void exec(const std::string& sql) {
    Result r{PQexec(conn_, sql.c_str())};
    check(r.result, sql);
  }

  // Runs `sql` with binary parameters and binary results.
  std::unique_ptr<Result> run(const std::string& sql, int count, const char* const* values, const int* lengths) {
    // Every parameter is sent as binary with its length, so bytes holding zeros pass intact. The
    // final 1 asks for binary results, which is why ids come back as 8 big-endian bytes and
    // booleans as one byte holding 0 or 1.
    std::vector<int> formats(static_cast<std::size_t>(count), 1);
    auto r = std::make_unique<Result>(
        Result{PQexecParams(conn_, sql.c_str(), count, nullptr, values, lengths, formats.data(), 1)});
    check(r->result, sql);
    return r;
  }

  [[noreturn]] void fail(std::string_view what) const {
    std::string message = PQerrorMessage(conn_);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    throw TableError("The database server " + name_ + " " + std::string(what) + ": " + message);
  }

  const std::string& name() const { return name_; }

 private:
  // Both command and row-returning statuses count as success; any other status throws with the
  // server's message, without its trailing newlines.
  void check(PGresult* r, const std::string&) const {
    const auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQresultErrorMessage(r);
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
      throw TableError("The database server " + name_ + " refused the copy: " + message);
    }
  }

  PGconn* conn_ = nullptr;
  std::string name_;
};

// Reads a binary bigint with the most significant byte first, so bytes 00 00 00 00 00 00 01 00
// give 256.
std::int64_t bigEndian(const char* data) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
  return static_cast<std::int64_t>(v);
}

// Does the reverse of bigEndian: 256 becomes 00 00 00 00 00 00 01 00, the form a binary bigint
// parameter takes.
std::array<char, 8> bigEndianBytes(std::int64_t value) {
  std::array<char, 8> out{};
  auto v = static_cast<std::uint64_t>(value);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}

}  // namespace

// Gives the side tables that are checked for emptiness and copied with resumetotal. Each call
// returns the same static vector.
const std::vector<std::string>& knownSideTables() {
  static const std::vector<std::string> tables{"imported_content",     "imported_tables", "letters_in_flight",
                                               "candidate_history",    "candidate_kept_until",
                                               "erasure_audit",        "privacy_schema"};
  return tables;
}

std::vector<MigratedTable> migrateToServer(const std::filesystem::path& directory, const std::string& uri) {
  const TableSpec specs[] = {{"search.db", "search", profileFields()},
                             {"resumetotal.db", "resumetotal", candidateFields()}};
  // The schema is made (and checked) by opening the tables on the server the usual way.
  for (const auto& spec : specs) (void)openPostgresStore(uri, spec.table, spec.fields);

  Connection server(uri);
  for (const auto& spec : specs) {
    // With binary results a boolean is a single byte, so a nonzero first byte means the table has
    // rows.
    auto r = server.run(std::string("SELECT EXISTS (SELECT 1 FROM ") + sqlName(spec.table) + ")", 0, nullptr, nullptr);
    if (PQgetvalue(r->result, 0, 0)[0] != 0) {
      throw TableError("The database " + server.name() + " already holds rows in the table " + spec.table +
                       "; tables are moved only into an empty database.");
    }
  }
  for (const auto& side : knownSideTables()) {
    // to_regclass gives null for a table that does not exist, so side tables the server lacks are
    // skipped here rather than raising an error.
    auto exists = server.run("SELECT to_regclass('" + side + "') IS NOT NULL", 0, nullptr, nullptr);
    if (PQgetvalue(exists->result, 0, 0)[0] == 0) continue;
    auto any = server.run("SELECT EXISTS (SELECT 1 FROM " + sqlName(side) + ")", 0, nullptr, nullptr);
    if (PQgetvalue(any->result, 0, 0)[0] != 0) {
      throw TableError("The database " + server.name() + " already holds rows in the table " + side +
                       "; tables are moved only into an empty database.");
    }
  }

  std::vector<MigratedTable> copied;
  // From here every statement runs in one transaction, which the catch below rolls back.
  server.exec("BEGIN");
  try {
    for (const auto& spec : specs) {
      auto source = openSqliteStore(directory / spec.file, spec.fields);
      std::vector<int> all;
      // dz_row_id is always $1 and field i is $(i+2). With fields a, b and c this gives
      // "dz_row_id, a, b, c" and "$1, $2, $3, $4".
      std::string columns = "dz_row_id", placeholders = "$1";
      for (int i = 0; i < static_cast<int>(spec.fields.size()); ++i) {
        all.push_back(i);
        columns += ", " + sqlName(spec.fields[static_cast<std::size_t>(i)].name);
        placeholders += ", $" + std::to_string(i + 2);
      }
      const std::string insert =
          std::string("INSERT INTO ") + sqlName(spec.table) + " (" + columns + ") VALUES (" + placeholders + ")";
      MigratedTable done{spec.table, 0, {}};
      RowDigest digest;
      std::vector<const char*> values(all.size() + 1);
      std::vector<int> lengths(all.size() + 1);
      std::int64_t last = 0;
      // Each call goes on from the id of the row given last, and a null row ends the pass.
      for (const RowView* row = source->scanNext(0, all); row != nullptr; row = source->scanNext(last, all)) {
        last = row->rowId();
        // The id bytes live until the insert at the end of this iteration, which is as long as
        // values[0] points at them.
        const auto id = bigEndianBytes(last);
        values[0] = id.data();
        lengths[0] = 8;
        digest.addRow(last);
        for (std::size_t k = 0; k < all.size(); ++k) {
          const StoredValue value = row->value(static_cast<int>(k));
          const FieldDef& def = spec.fields[k];
          // Only picture fields may hold bytes. Bytes in any other field stop the whole move,
          // because the server keeps text there.
          if (value.kind == StoredValue::Kind::Bytes && def.kind != FieldKind::Picture) {
            throw TableError((directory / spec.file).string() + ": row " + std::to_string(last) + ", field " +
                             std::string(def.name) +
                             " holds bytes that are no text in the code page; the server keeps only text there.");
          }
          // A picture kept as text by an older file is moved as its bytes.
          digest.addValue(def.kind == FieldKind::Picture && value.kind == StoredValue::Kind::Text
                              ? StoredValue::bytes(value.data)
                              : value);
          // A null pointer sends SQL NULL and its length is then ignored. Text and bytes are both
          // sent as their raw bytes.
          values[k + 1] = value.kind == StoredValue::Kind::Null ? nullptr : value.data.data();
          lengths[k + 1] = static_cast<int>(value.data.size());
        }
        server.run(insert, static_cast<int>(values.size()), values.data(), lengths.data());
        ++done.rows;
      }
      source->endScan();
      done.sha256 = digest.hex();
      copied.push_back(std::move(done));
      // Later rows get ids after the copied ones.
      server.exec(std::string("SELECT setval(pg_get_serial_sequence('") + spec.table +
                  "', 'dz_row_id'), GREATEST((SELECT max(dz_row_id) FROM " + sqlName(spec.table) + "), 1), " +
                  "(SELECT count(*) > 0 FROM " + sqlName(spec.table) + "))");

      // Read back what the server now holds, in the same transaction, and compare.
      std::string select = "SELECT " + columns + " FROM " + sqlName(spec.table) + " ORDER BY dz_row_id";
      // The read-back lists the same columns in id order. Binary results make ids readable by
      // bigEndian and give values as their bytes.
      auto back = server.run(select, 0, nullptr, nullptr);
      RowDigest check;
      const int rows = PQntuples(back->result);
      for (int r = 0; r < rows; ++r) {
        check.addRow(bigEndian(PQgetvalue(back->result, r, 0)));
        for (std::size_t k = 0; k < all.size(); ++k) {
          const int c = static_cast<int>(k) + 1;
          StoredValue value;
          if (!PQgetisnull(back->result, r, c)) {
            const std::string_view data(PQgetvalue(back->result, r, c),
                                        static_cast<std::size_t>(PQgetlength(back->result, r, c)));
            // The kind is set from the field definition, like the picture-as-bytes rewrite on the
            // copying side, so equal data gives equal hashes.
            value = spec.fields[k].kind == FieldKind::Picture ? StoredValue::bytes(data) : StoredValue::text(data);
          }
          check.addValue(value);
        }
      }
      const std::string backHash = check.hex();
      // A difference in count or hash throws, and the catch rolls back everything, including
      // tables that were already copied.
      if (rows != copied.back().rows || backHash != copied.back().sha256) {
        throw TableError("The copy of the table " + std::string(spec.table) + " on " + server.name() +
                         " differs from " + (directory / spec.file).string() + " (" + std::to_string(rows) +
                         " rows against " + std::to_string(copied.back().rows) + "); nothing was moved.");
      }

      // Side tables belong to resumetotal only and are copied once, after its rows have been
      // checked.
      if (std::string_view(spec.table) != "resumetotal") continue;
      for (const auto& side : knownSideTables()) {
        const std::vector<std::string> keys = source->sideKeys(side);
        // Side tables that opening the store did not make are created here.
        server.exec("CREATE TABLE IF NOT EXISTS " + sqlName(side) + " (key bytea PRIMARY KEY)");
        RowDigest sideDigest;
        // Keys are inserted as bytea. The primary key makes a duplicate key fail the insert, which
        // rolls everything back.
        for (const auto& key : keys) {
          const char* value = key.data();
          const int length = static_cast<int>(key.size());
          server.run("INSERT INTO " + sqlName(side) + " (key) VALUES ($1)", 1, &value, &length);
          sideDigest.add(key);
        }
        // The read-back is ordered by key while sideDigest follows the order of sideKeys. The
        // hashes match only when sideKeys gives its keys in the server's bytea order.
        auto stored = server.run("SELECT key FROM " + sqlName(side) + " ORDER BY key", 0, nullptr, nullptr);
        RowDigest sideCheck;
        for (int r = 0; r < PQntuples(stored->result); ++r) {
          sideCheck.add(std::string_view(PQgetvalue(stored->result, r, 0),
                                         static_cast<std::size_t>(PQgetlength(stored->result, r, 0))));
        }
        MigratedTable sideDone{side, static_cast<std::int64_t>(keys.size()), sideDigest.hex()};
        if (PQntuples(stored->result) != static_cast<int>(keys.size()) || sideCheck.hex() != sideDone.sha256) {
          throw TableError("The copy of the table " + side + " on " + server.name() + " differs; nothing was moved.");
        }
        copied.push_back(std::move(sideDone));
      }
    }
    server.exec("COMMIT");
  } catch (...) {
    // When the connection is gone, ROLLBACK itself throws. That error is swallowed so the first
    // exception is the one passed on.
    try {
      server.exec("ROLLBACK");
    } catch (const TableError&) {
      // The connection is gone: the server rolled back itself.
    }
    throw;
  }
  // The result lists search, then resumetotal, then each side table in the order of
  // knownSideTables.
  return copied;
}

}  // namespace dz::data::store
