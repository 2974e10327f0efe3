// The candidate search on a PostgreSQL server: a side table `candidate_search` (row id, tsvector of
// the indexed fields folded by unaccent and lower) with a GIN index, kept by a trigger on the
// candidate table in the same transaction as every change, whichever desk writes.
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/candidate_search_store.h"
#include "data/errors.h"
#include "data/field_lists.h"
#include "data/store/postgres_store.h"

namespace dz::data {
namespace {

// Key of the transaction-scoped advisory lock under which the index is made.
constexpr std::int64_t kIndexLockKey = 0x447a5372636849LL;  // "DzSrchI"
// The side table and its GIN index; the schema version is part of the names of the functions and
// triggers, so that a server set up by an older program gets its index made again.
constexpr std::string_view kSide = "candidate_search";
constexpr std::string_view kGin = "candidate_search_words";
constexpr std::string_view kPrefix = "candidate_search_v1_";

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string quoteIdent(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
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

// The indexed fields as SQL values with `prefix` ("NEW.", "r.").
std::string indexedColumns(std::string_view prefix) {
  std::string list;
  for (const int position : kIndexed) {
    list += (list.empty() ? "" : ", ") + std::string(prefix) +
            quoteIdent(candidateFields()[static_cast<std::size_t>(position)].name);
  }
  return list;
}

// A regular-expression bracket that matches one separator of searchWords.
std::string separatorClass() {
  const auto hex = [](char32_t c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    return std::string(buffer);
  };
  std::string bracket = "[\\u0001-\\u002f\\u003a-\\u0040\\u005b-\\u0060\\u007b-\\u007f";
  for (const auto& [first, last] : kSeparators)
    bracket += first == last ? hex(first) : hex(first) + "-" + hex(last);
  return bracket + "]";
}

// A tsquery that needs every one of `lexemes`, as words or (with `prefix`) beginnings of words;
// none when there are no lexemes. Each is quoted: nothing in them is query syntax.
std::optional<std::string> allOf(const std::vector<std::string>& lexemes, bool prefix) {
  if (lexemes.empty()) return std::nullopt;
  std::string query;
  for (const std::string& lexeme : lexemes) {
    query += query.empty() ? "'" : " & '";
    for (const char c : lexeme) {
      if (c == '\'' || c == '\\') query += c;
      query += c;
    }
    query += prefix ? "':*" : "'";
  }
  return query;
}

class PostgresSearch final : public CandidateSearch::Db {
 public:
  PostgresSearch(const std::string& uri, const std::string& table)
      : server_(store::uriWithoutPassword(uri)), name_(server_ + " (" + table + ")"), table_(quoteIdent(table)) {
    char* error = nullptr;
    bool hasTimeout = false;
    if (PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error)) {
      for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr && *o->val != '\0')
          hasTimeout = true;
      }
      PQconninfoFree(options);
    }
    PQfreemem(error);
    std::vector<const char*> keys{"dbname"}, values{uri.c_str()};
    if (!hasTimeout) {
      keys.push_back("connect_timeout");
      values.push_back("10");
    }
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = conn_ != nullptr ? trimmed(PQerrorMessage(conn_)) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw TableError("The database server " + server_ + " cannot be reached: " + message);
    }
    // Notices ("table ... does not exist, skipping") are no concern of the user's; warnings are
    // kept for the statements that must not be skipped.
    PQsetNoticeReceiver(
        conn_,
        [](void* self, const PGresult* notice) {
          const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
          const char* message = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
          if (severity != nullptr && std::strcmp(severity, "WARNING") == 0 && message != nullptr) {
            static_cast<PostgresSearch*>(self)->warnings_.push_back(message);
          }
        },
        this);
  }
  ~PostgresSearch() override { PQfinish(conn_); }

  void ensureIndex() override;
  bool hasIndex() const override;
  void checkIndex() const override;
  std::int64_t indexBytes() const override;
  void purgeDeleted() override;
  std::vector<SearchHit> find(std::string_view text, std::size_t limit) const override;
  std::optional<Keys> keysOf(std::int64_t rowId) const override {
    auto found = keys(" r WHERE r.dz_row_id = $1", {std::to_string(rowId)});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }
  std::vector<Keys> keysNear(std::int64_t rowId, const std::string& email, const std::string& name,
                             const std::string& birth) const override {
    // Narrowed by the index (every word of the address, or of the name with the same date of
    // birth), then compared exactly by the caller.
    const auto byEmail = email.empty() ? std::nullopt : allOf(lexemesOf(email), false);
    const auto byName = name.empty() || birth.empty() ? std::nullopt : allOf(lexemesOf(name), false);
    if (!byEmail && !byName) return {};
    return keys(" r JOIN " + quoteIdent(kSide) +
                    " s ON s.dz_row_id = r.dz_row_id WHERE r.dz_row_id <> $1 AND (s.words @@ $2::tsquery OR "
                    "(s.words @@ $3::tsquery AND r.\"Datebirth\" = $4))",
                {std::to_string(rowId), byEmail, byName, birth});
  }
  std::vector<Keys> allKeys() const override { return keys("", {}); }

 private:
  // Runs `sql` with text parameters (none for a null); throws TableError "<server>: <what>:
  // <reason>". A connection found broken outside a transaction is made again once (a server
  // restarted while the search stood open), and the statement run again.
  Result exec(std::string_view what, const std::string& sql,
              const std::vector<std::optional<std::string>>& params = {}) const {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    const auto run = [&] {
      return Result(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0));
    };
    const auto failed = [](const Result& r) {
      const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
      return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    };
    Result r = run();
    if (failed(r) && !inTransaction_ && PQstatus(conn_) == CONNECTION_BAD) {
      PQreset(conn_);
      if (PQstatus(conn_) == CONNECTION_OK) r = run();
    }
    if (failed(r)) {
      const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
      const std::string reason = trimmed(primary != nullptr ? primary : PQerrorMessage(conn_));
      throw TableError(name_ + ": " + std::string(what) + ": " + reason);
    }
    return r;
  }
  static std::string valueAt(const PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column)) return {};
    return {PQgetvalue(r, row, column), static_cast<std::size_t>(PQgetlength(r, row, column))};
  }
  std::vector<Keys> keys(const std::string& where,
                         const std::vector<std::optional<std::string>>& params) const {
    const Result r = exec("the candidates cannot be read",
                          "SELECT r.dz_row_id, r.\"Lastname\", r.\"Email\", r.\"Datebirth\" FROM " + table_ +
                              (where.empty() ? " r" : where) + " ORDER BY r.dz_row_id",
                          params);
    std::vector<Keys> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      out.push_back({std::stoll(valueAt(r.get(), i, 0)), valueAt(r.get(), i, 1), valueAt(r.get(), i, 2),
                     valueAt(r.get(), i, 3)});
    }
    return out;
  }
  // The words of `words` as the index folds them, in the order of the index.
  std::vector<std::string> lexemesOf(const std::string& words) const {
    const Result r = exec(
        "the search index cannot be read",
        "SELECT lexeme FROM unnest(to_tsvector('pg_catalog.simple', " + std::string(kPrefix) + "text($1)))",
        {words});
    std::vector<std::string> lexemes;
    for (int i = 0; i < PQntuples(r.get()); ++i) lexemes.push_back(valueAt(r.get(), i, 0));
    return lexemes;
  }
  // Makes the functions, side table, index and triggers in the current schema, dropping what an
  // older program made first. Inside ensureIndex's transaction.
  void makeIndex();

  PGconn* conn_ = nullptr;
  std::vector<std::string> warnings_;  // the server's warnings, for purgeDeleted
  bool inTransaction_ = false;         // inside ensureIndex's transaction
  const std::string server_;
  const std::string name_;
  const std::string table_;  // quoted name of the candidate table
};

bool PostgresSearch::hasIndex() const {
  const Result r =
      exec("the search index cannot be read",
           "SELECT to_regclass($2) IS NOT NULL AND to_regclass($3) IS NOT NULL AND "
           "(SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass($1) AND tgname IN ($4, $5)) = 2",
           {table_, std::string(kSide), std::string(kGin), std::string(kPrefix) + "rows",
            std::string(kPrefix) + "truncate"});
  return valueAt(r.get(), 0, 0) == "t";
}

void PostgresSearch::makeIndex() {
  const std::string schema = [&] {
    const Result r = exec("the search index cannot be made", "SELECT current_schema()");
    if (PQgetisnull(r.get(), 0, 0))
      throw TableError(name_ + ": the search index cannot be made: no schema to make it in");
    return quoteIdent(valueAt(r.get(), 0, 0));
  }();
  const std::string made = "the search index cannot be made";
  exec(made, "CREATE EXTENSION IF NOT EXISTS unaccent");
  const Result where =
      exec(made,
           "SELECT n.nspname, EXISTS (SELECT 1 FROM pg_collation WHERE collname = 'und-x-icu') "
           "FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace "
           "WHERE e.extname = 'unaccent'");
  const std::string unaccent = quoteIdent(valueAt(where.get(), 0, 0));
  const bool icu = valueAt(where.get(), 0, 1) == "t";
  if (PQntuples(exec(made, "SELECT 1 WHERE to_regclass($1) IS NOT NULL", {table_}).get()) == 0) {
    throw TableError(name_ + ": " + made + ": the server has no candidate table");
  }
  // Writers of other desks wait until the index and its triggers are there.
  exec(made, "LOCK TABLE " + table_ + " IN SHARE ROW EXCLUSIVE MODE");

  // Whatever an older schema left goes first.
  {
    const Result triggers =
        exec(made,
             "SELECT tgname FROM pg_trigger WHERE tgrelid = to_regclass($1) AND NOT tgisinternal "
             "AND tgname LIKE 'candidate\\_search%'",
             {table_});
    for (int i = 0; i < PQntuples(triggers.get()); ++i) {
      exec(made, "DROP TRIGGER " + quoteIdent(valueAt(triggers.get(), i, 0)) + " ON " + table_);
    }
    exec(made, "DROP TABLE IF EXISTS " + schema + "." + quoteIdent(kSide));
    const Result functions = exec(made,
                                  "SELECT p.oid::regprocedure::text FROM pg_proc p JOIN pg_namespace n ON "
                                  "n.oid = p.pronamespace WHERE n.nspname = current_schema() AND "
                                  "p.proname LIKE 'candidate\\_search%'");
    for (int i = 0; i < PQntuples(functions.get()); ++i) {
      exec(made, "DROP FUNCTION " + valueAt(functions.get(), i, 0));
    }
  }

  const std::string prefix = schema + "." + std::string(kPrefix);
  const std::string side = schema + "." + quoteIdent(kSide);
  const std::string dictionary = unaccent + ".unaccent";
  char* literal = PQescapeLiteral(conn_, dictionary.data(), dictionary.size());
  if (literal == nullptr) throw TableError(name_ + ": " + made + ": " + trimmed(PQerrorMessage(conn_)));
  const std::string dictionaryLiteral = literal;
  PQfreemem(literal);
  // The text as the index sees it: accents removed, lower case, separators as blanks.
  exec(made, "CREATE FUNCTION " + prefix +
                 "text(t text) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $f$ SELECT "
                 "regexp_replace(lower(" +
                 unaccent + ".unaccent(" + dictionaryLiteral + "::regdictionary, t)" +
                 (icu ? " COLLATE \"und-x-icu\"" : "") + "), '" + separatorClass() + "+', ' ', 'g') $f$");
  exec(made, "CREATE FUNCTION " + prefix +
                 "words(VARIADIC texts text[]) RETURNS tsvector LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $f$ "
                 "SELECT to_tsvector('pg_catalog.simple', " +
                 prefix + "text(array_to_string(texts, ' '))) $f$");
  exec(made, "CREATE TABLE " + side + " (dz_row_id bigint PRIMARY KEY, words tsvector NOT NULL)");
  exec(made, "INSERT INTO " + side + " (dz_row_id, words) SELECT r.dz_row_id, " + prefix + "words(" +
                 indexedColumns("r.") + ") FROM " + table_ + " r");
  exec(made, "CREATE INDEX " + quoteIdent(kGin) + " ON " + side + " USING gin (words)");
  exec(made, "ANALYZE " + side);
  exec(made, "CREATE FUNCTION " + prefix +
                 "sync() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
                 "BEGIN\n"
                 "  IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND OLD.dz_row_id <> NEW.dz_row_id) THEN\n"
                 "    DELETE FROM " +
                 side +
                 " WHERE dz_row_id = OLD.dz_row_id;\n"
                 "  END IF;\n"
                 "  IF TG_OP <> 'DELETE' THEN\n"
                 "    INSERT INTO " +
                 side + " (dz_row_id, words) VALUES (NEW.dz_row_id, " + prefix + "words(" +
                 indexedColumns("NEW.") +
                 "))\n"
                 "      ON CONFLICT (dz_row_id) DO UPDATE SET words = EXCLUDED.words;\n"
                 "  END IF;\n"
                 "  RETURN NULL;\n"
                 "END $f$");
  exec(made, "CREATE FUNCTION " + prefix +
                 "truncate() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN DELETE FROM " + side +
                 "; RETURN NULL; END $f$");
  exec(made, "CREATE TRIGGER " + quoteIdent(std::string(kPrefix) + "rows") +
                 " AFTER INSERT OR DELETE OR UPDATE OF dz_row_id, " + indexedColumns("") + " ON " + table_ +
                 " FOR EACH ROW EXECUTE FUNCTION " + prefix + "sync()");
  exec(made, "CREATE TRIGGER " + quoteIdent(std::string(kPrefix) + "truncate") + " AFTER TRUNCATE ON " +
                 table_ + " FOR EACH STATEMENT EXECUTE FUNCTION " + prefix + "truncate()");
}

void PostgresSearch::ensureIndex() {
  if (hasIndex()) return;
  const std::string made = "the search index cannot be made";
  exec(made, "BEGIN");
  inTransaction_ = true;
  try {
    // Desks that start together make it once.
    exec(made, "SELECT pg_advisory_xact_lock(" + std::to_string(kIndexLockKey) + ")");
    if (!hasIndex()) makeIndex();
    const Result r = exec(made, "COMMIT");
    inTransaction_ = false;
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
      throw TableError(name_ + ": " + made + ": the transaction was rolled back");
    }
  } catch (...) {
    inTransaction_ = false;
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
}

void PostgresSearch::checkIndex() const {
  const std::string differs = "Suchindex stimmt nicht mit der Tabelle überein";
  if (!hasIndex()) throw TableError(name_ + ": " + differs + " (the index or its triggers are missing)");
  const Result r =
      exec(differs, "SELECT count(*), min(coalesce(r.dz_row_id, s.dz_row_id)) FROM " + table_ +
                        " r FULL JOIN " + quoteIdent(kSide) +
                        " s ON s.dz_row_id = r.dz_row_id WHERE r.dz_row_id IS NULL OR s.dz_row_id IS NULL "
                        "OR s.words IS DISTINCT FROM " +
                        std::string(kPrefix) + "words(" + indexedColumns("r.") + ")");
  if (valueAt(r.get(), 0, 0) != "0") {
    throw TableError(name_ + ": " + differs + " (" + valueAt(r.get(), 0, 0) +
                     " rows differ, the first is row id " + valueAt(r.get(), 0, 1) + ")");
  }
}

std::int64_t PostgresSearch::indexBytes() const {
  const Result r = exec("the search index cannot be read",
                        "SELECT coalesce(pg_total_relation_size(to_regclass($1)), 0)", {std::string(kSide)});
  return std::stoll(valueAt(r.get(), 0, 0));
}

void PostgresSearch::purgeDeleted() {
  if (!hasIndex()) return;
  // Deleted rows stay in the side table's and the index's pages until a vacuum; a full one writes
  // both anew, so that no word of a deleted row is left in them (the candidate table is the
  // store's: its truncateJournal vacuums it). A role that does not own the side table gets a
  // warning instead of the vacuum: that is a failure here.
  warnings_.clear();
  exec("the search index cannot be purged", "VACUUM FULL " + quoteIdent(kSide));
  if (!warnings_.empty()) {
    throw TableError(name_ + ": the words of deleted candidates cannot be purged: " + warnings_.front());
  }
}

std::vector<SearchHit> PostgresSearch::find(std::string_view text, std::size_t limit) const {
  std::vector<SearchHit> hits;
  std::string words;
  for (const std::string_view word : searchWords(text))
    words += (words.empty() ? "" : " ") + std::string(word);
  if (words.empty()) return hits;
  // The words as the index folds them; they go into the query as quoted terms, never as syntax.
  const std::vector<std::string> lexemes = lexemesOf(words);
  const auto query = allOf(lexemes, true);
  if (!query) return hits;
  // The best rows first, then their texts.
  const Result r =
      exec("the search index cannot be read",
           "SELECT h.dz_row_id, " + indexedColumns("r.") +
               " FROM (SELECT dz_row_id, ts_rank(words, "
               "$1::tsquery, 1) AS rank FROM " +
               quoteIdent(kSide) +
               " WHERE words @@ $1::tsquery "
               "ORDER BY rank DESC, dz_row_id LIMIT $2::bigint) h JOIN " +
               table_ + " r ON r.dz_row_id = h.dz_row_id ORDER BY h.rank DESC, h.dz_row_id",
           {query, limit >= static_cast<std::size_t>(INT64_MAX) ? std::nullopt
                                                                : std::optional(std::to_string(limit))});
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    std::vector<std::string> fields;
    for (std::size_t f = 0; f < kIndexed.size(); ++f)
      fields.push_back(valueAt(r.get(), i, static_cast<int>(f) + 1));
    auto [field, snippet] = bestFieldAndSnippet(lexemes, fields);
    hits.push_back({std::stoll(valueAt(r.get(), i, 0)), kIndexed[field], std::move(snippet)});
  }
  return hits;
}

}  // namespace

std::unique_ptr<CandidateSearch::Db> openPostgresSearch(const std::string& uri, const std::string& table) {
  return std::make_unique<PostgresSearch>(uri, table);
}

}  // namespace dz::data
