/*
 * Provides full-text search and duplicate detection for the candidate table. CandidateSearch picks
 * a backend per file: a Postgres search when store::databaseUri yields a URI for the file's
 * folder, otherwise SqliteSearch, which keeps an FTS5 index in the same SQLite file with the
 * candidate table as external content, kept current by three triggers. find converts the query
 * from the system code page to UTF-8 and turns it into required prefix phrases, then converts the
 * snippets back. duplicatesOf and duplicateGroups compare normalized e-mail addresses, and folded
 * last names together with birth dates. searchWords, searchFolded and bestFieldAndSnippet split,
 * fold and quote texts held in memory.
 */
#include "data/candidate_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <numeric>

#include "data/candidate_search_store.h"
#include "data/codepage.h"
#include "data/errors.h"
#include "data/field_lists.h"
#include "data/sqlite_statement.h"
#include "data/store/store.h"
#include "data/table.h"

namespace dz::data {
namespace {

// The index's name; the schema version is part of its triggers' names, so that a file made by an
// older program gets its index made again.
constexpr std::string_view kIndex = "candidate_search";
// hasIndex requires all three triggers under exactly this prefix, so a file whose triggers carry
// another prefix counts as unindexed and ensureIndex drops and rebuilds everything.
constexpr std::string_view kTriggerPrefix = "candidate_search_v1_";

// What a statement's error begins with: the file it failed on.
std::string failedOn(const std::filesystem::path& file) { return file.string() + ": "; }

// The order of kIndexed fixes the FTS5 column numbers, and find maps a column number back to a
// field through the same order; `prefix` is "new." or "old." inside the triggers.
std::string columnList(std::string_view prefix) {
  std::string list;
  for (const int position : kIndexed) {
    if (!list.empty()) list += ", ";
    list += std::string(prefix) + sqlName(candidateFields()[static_cast<std::size_t>(position)].name);
  }
  return list;
}

// A NULL column reads as the empty text; the length comes from sqlite3_column_bytes, so embedded
// zero bytes are kept.
std::string columnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                         : "";
}

// The FTS5 auxiliary function dz_best_column(index): the column in which the most of the query's
// words occur (ties: the most occurrences, then the earlier column).
void bestColumn(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int,
                sqlite3_value**) {
  // When the hits cannot be read, or there are no columns, the result is column 0.
  const int columns = api->xColumnCount(fts);
  const int phrases = api->xPhraseCount(fts);
  int hits = 0;
  if (api->xInstCount(fts, &hits) != SQLITE_OK || columns <= 0) {
    sqlite3_result_int(context, 0);
    return;
  }
  // `count` holds every occurrence per column; `words` has one bit per distinct query phrase, so
  // only the first 64 phrases count as distinct words. Example: column 0 holds phrase 0 three
  // times, column 2 holds phrases 0 and 1 once each; column 2 wins with two distinct words against
  // one.
  std::vector<int> count(static_cast<std::size_t>(columns), 0);
  std::vector<std::uint64_t> words(static_cast<std::size_t>(columns), 0);
  for (int i = 0; i < hits; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK || column < 0 || column >= columns)
      continue;
    ++count[static_cast<std::size_t>(column)];
    if (phrase < 64) words[static_cast<std::size_t>(column)] |= std::uint64_t{1} << phrase;
  }
  (void)phrases;
  int best = 0;
  for (int c = 1; c < columns; ++c) {
    const auto ci = static_cast<std::size_t>(c), bi = static_cast<std::size_t>(best);
    const int wc = std::popcount(words[ci]), wb = std::popcount(words[bi]);
    // Only a strictly better column replaces `best`, so ties keep the earlier column.
    if (wc > wb || (wc == wb && count[ci] > count[bi])) best = c;
  }
  sqlite3_result_int(context, best);
}

// `text` (UTF-8) as an FTS5 query that treats it as words: every run of letters, digits and
// non-ASCII bytes becomes a quoted prefix phrase, all of them required. Empty when there is no word.
std::string matchQuery(std::string_view text) {
  std::string query, word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!query.empty()) query += ' ';
    query += '"' + word + "\"*";
    word.clear();
  };
  // Bytes of 0x80 and above belong to words, so multibyte UTF-8 letters stay whole; every other
  // ASCII byte, the double quote included, splits words, so no phrase can contain a quote.
  // Example: "Hans-Peter, 1980" becomes "Hans"* "Peter"* "1980"*, which FTS5 reads as three prefix
  // phrases joined by AND.
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return query;
}

// Decodes one UTF-8 character at `i`; returns its code point or -1 for a byte that starts none.
long decodeUtf8(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; any other lead byte, or a sequence running past the end, is invalid and only one byte is
  // consumed.
  int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
    ++i;
    return -1;
  }
  // `0x7F >> length` keeps the payload bits of the lead byte. Example: C3 A9 has length 2, so 0xC3
  // & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  long cp = length == 1 ? b : b & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // A byte that is not 10xxxxxx breaks the sequence; skipping only the lead byte lets the caller
    // resume at the next byte.
    if ((c >> 6) != 2) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(length);
  return cp;
}

// Inverse of decodeUtf8 for one code point, writing 1 to 4 bytes chosen by range; foldedName feeds
// it code points that decodeUtf8 produced or that folding derived from them.
void appendUtf8(std::string& out, long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Base letters of U+00C0..U+017F ('.' keeps the character, lower-cased where it has a case).
constexpr std::string_view kLatin1Base = "aaaaaa.ceeeeiiiidnooooo.ouuuuy..aaaaaa.ceeeeiiiidnooooo.ouuuuy.y";
constexpr std::string_view kLatinABase =
    "aaaaaa"
    "cccccccc"
    "dddd"
    "eeeeeeeeee"
    "gggggggg"
    "hhhh"
    "iiiiiiiiii"
    ".."
    "jj"
    "kkk"
    "llllllllll"
    "nnnnnnnnn"
    "oooooo"
    ".."
    "rrrrrr"
    "ssssssss"
    "tttttt"
    "uuuuuuuuuuuu"
    "ww"
    "yyy"
    "zzzzzz"
    "s";
// Each table must cover its block exactly, 0x40 entries for U+00C0..U+00FF and 0x80 for
// U+0100..U+017F, because foldedName indexes them by `cp - 0xC0` and `cp - 0x100` without further
// checks.
static_assert(kLatin1Base.size() == 0x40 && kLatinABase.size() == 0x80);

}  // namespace

std::string normalizedEmail(std::string_view text) {
  std::string_view address = text;
  if (const auto open = text.rfind('<'); open != std::string_view::npos) {
    const auto close = text.find('>', open);
    address =
        text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  }
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!address.empty() && isSpace(address.front())) address.remove_prefix(1);
  while (!address.empty() && isSpace(address.back())) address.remove_suffix(1);
  // Text without '@' yields the empty key, which duplicatesOf and duplicateGroups treat as having
  // no e-mail; only ASCII letters are lowered.
  if (address.find('@') == std::string_view::npos) return {};
  std::string out(address);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Builds keys for name comparison: ASCII letters are lowered, letters of U+00C0..U+017F are
// replaced by their table entry, other code points are kept, and bytes that start no UTF-8
// character are copied unchanged.
std::string foldedName(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    long cp = decodeUtf8(text, i);
    if (cp < 0) {
      out.append(text.substr(start, i - start));
      continue;
    }
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (cp >= 0xC0 && cp <= 0xFF) {
      const char base = kLatin1Base[static_cast<std::size_t>(cp - 0xC0)];
      // A '.' entry keeps the character; in the Latin-1 block the capitals up to U+00DE, apart
      // from U+00D7, move by 0x20 to their small form.
      if (base != '.')
        cp = base;
      else if (cp <= 0xDE && cp != 0xD7)
        cp += 0x20;
    } else if (cp >= 0x100 && cp <= 0x17F) {
      // In this block the '.' characters are handled as capital/small pairs with the capital at
      // the even code point, so an even value is raised by one.
      const char base = kLatinABase[static_cast<std::size_t>(cp - 0x100)];
      if (base != '.')
        cp = base;
      else if (cp % 2 == 0)
        cp += 1;
    }
    appendUtf8(out, cp);
  }
  // Only ASCII whitespace is trimmed, after folding; a text of spaces alone gives the empty key.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const auto first = std::find_if_not(out.begin(), out.end(), isSpace);
  const auto last = std::find_if_not(out.rbegin(), out.rend(), isSpace).base();
  return first < last ? std::string(first, last) : std::string();
}

namespace {

// The search in an SQLite file: an FTS5 index beside the candidate table.
class SqliteSearch final : public CandidateSearch::Db {
 public:
  // Opens without SQLITE_OPEN_CREATE, so a missing file fails instead of being created; the table
  // name is the quoted file stem.
  explicit SqliteSearch(const std::filesystem::path& file)
      : path(file), table(sqlName(file.stem().string())) {
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      fail("Tabelle kann nicht geöffnet werden");
    }
    // Waits up to 2000 ms for locks held by other connections before a statement fails as busy.
    sqlite3_busy_timeout(handle, 2000);

    // The auxiliary function that names the best matching column.
    fts5_api* api = nullptr;
    {
      // Binding a pointer of type "fts5_api_ptr" to SELECT fts5(?1) is how FTS5 hands out its API;
      // `api` stays null when the library lacks FTS5.
      Statement get(handle, "SELECT fts5(?1)", failedOn(file));
      sqlite3_bind_pointer(get.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
      sqlite3_step(get.get());
    }
    // The auxiliary function is registered on this connection only, so find's SQL works only
    // through `handle`.
    if (api == nullptr ||
        api->xCreateFunction(api, "dz_best_column", nullptr, bestColumn, nullptr) != SQLITE_OK) {
      throw TableError(file.string() + ": Volltextsuche nicht verfügbar (SQLite ohne FTS5)");
    }
  }
  ~SqliteSearch() override { sqlite3_close_v2(handle); }

  void ensureIndex() override;
  bool hasIndex() const override;
  void checkIndex() const override;
  std::int64_t indexBytes() const override;
  void purgeDeleted() override;
  std::vector<SearchHit> find(std::string_view text, std::size_t limit) const override;
  std::optional<Keys> keysOf(std::int64_t rowId) const override {
    auto found = keys(" WHERE rowid = ?1", rowId);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }
  std::vector<Keys> keysNear(std::int64_t rowId, const std::string& email, const std::string& name,
                             const std::string& birth) const override;
  std::vector<Keys> allKeys() const override { return keys("", 0); }

 private:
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
  std::int64_t count(const std::string& sql) const {
    Statement stmt(handle, sql, failedOn(path));
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) fail("Suchindex kann nicht gelesen werden");
    return sqlite3_column_int64(stmt.get(), 0);
  }
  // When `where` is not empty it must use ?1 for `bound`; rows come in rowid order, and an error
  // midway discards the partial result.
  std::vector<Keys> keys(const std::string& where, std::int64_t bound) const {
    Statement stmt(
        handle,
        "SELECT rowid, \"Lastname\", \"Email\", \"Datebirth\" FROM " + table + where + " ORDER BY rowid",
        failedOn(path));
    if (!where.empty()) sqlite3_bind_int64(stmt.get(), 1, bound);
    std::vector<Keys> out;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      out.push_back({sqlite3_column_int64(stmt.get(), 0), columnText(stmt.get(), 1),
                     columnText(stmt.get(), 2), columnText(stmt.get(), 3)});
    }
    if (rc != SQLITE_DONE) fail("Tabelle kann nicht gelesen werden");
    return out;
  }

  sqlite3* handle = nullptr;
  std::filesystem::path path;
  std::string table;  // quoted name of the candidate table
};

// The index counts as present only when the index table and all three triggers exist; anything
// less makes ensureIndex rebuild.
bool SqliteSearch::hasIndex() const {
  const std::string prefix(kTriggerPrefix);
  return count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('" + prefix +
               "insert', '" + prefix + "update', '" + prefix + "delete')") == 3 &&
         count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + std::string(kIndex) +
               "'") == 1;
}

void SqliteSearch::purgeDeleted() {
  if (!hasIndex()) return;
  // The index keeps the words of deleted rows in its segments until they are merged.
  exec("PRAGMA secure_delete = ON");
  // 'optimize' merges all segments into one, dropping the entries of deleted rows.
  exec("INSERT INTO " + sqlName(kIndex) + "(" + sqlName(kIndex) + ") VALUES('optimize')");
}

void SqliteSearch::ensureIndex() {
  if (hasIndex()) return;
  const std::string index = sqlName(kIndex);
  const std::string prefix(kTriggerPrefix);
  const std::string columns = columnList("");
  // BEGIN IMMEDIATE takes the write lock at once, so no other connection can change the table
  // between the rebuild and the creation of the triggers; every step commits together or not at
  // all.
  exec("BEGIN IMMEDIATE");
  try {
    // Whatever an older schema left goes first.
    std::vector<std::string> drops;
    {
      Statement old(handle,
                    "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'table') AND name LIKE "
                    "'candidate\\_search%' ESCAPE '\\' AND sql IS NOT NULL",
                    failedOn(path));
      while (sqlite3_step(old.get()) == SQLITE_ROW) {
        const std::string type = columnText(old.get(), 0), name = columnText(old.get(), 1);
        // Triggers go to the front so they are dropped before the table they write to; of the
        // tables only the index itself is dropped, and its FTS5 shadow tables go with it.
        if (type == "trigger")
          drops.insert(drops.begin(), "DROP TRIGGER " + sqlName(name));
        else if (name == kIndex)
          drops.push_back("DROP TABLE " + sqlName(name));
      }
    }
    for (const auto& drop : drops) exec(drop);
    // An external-content index stores only tokens and reads column values from the candidate
    // table by rowid; the quotes of `table` are stripped and then added again by sqlName.
    // unicode61 with remove_diacritics 2 folds case and diacritics both when indexing and when
    // querying.
    exec("CREATE VIRTUAL TABLE " + index + " USING fts5(" + columns +
         ", content=" + sqlName(table.substr(1, table.size() - 2)) +
         ", content_rowid='rowid', tokenize='unicode61 remove_diacritics 2')");
    const std::string newValues = columnList("new."), oldValues = columnList("old.");
    std::string watched;
    for (const int position : kIndexed) {
      watched +=
          (watched.empty() ? "" : ", ") + sqlName(candidateFields()[static_cast<std::size_t>(position)].name);
    }
    exec("CREATE TRIGGER " + sqlName(prefix + "insert") + " AFTER INSERT ON " + table +
         " BEGIN INSERT INTO " + index + " (rowid, " + columns + ") VALUES (new.rowid, " + newValues +
         "); END");
    // An external-content index removes a row only through the 'delete' command given the old
    // values, so the trigger passes them.
    exec("CREATE TRIGGER " + sqlName(prefix + "delete") + " AFTER DELETE ON " + table +
         " BEGIN INSERT INTO " + index + " (" + index + ", rowid, " + columns +
         ") VALUES ('delete', old.rowid, " + oldValues + "); END");
    // Fires only when an indexed column changes, and replaces the row's entry with a delete of the
    // old values and an insert of the new ones.
    exec("CREATE TRIGGER " + sqlName(prefix + "update") + " AFTER UPDATE OF " + watched + " ON " + table +
         " BEGIN INSERT INTO " + index + " (" + index + ", rowid, " + columns +
         ") VALUES ('delete', old.rowid, " + oldValues + "); INSERT INTO " + index + " (rowid, " + columns +
         ") VALUES (new.rowid, " + newValues + "); END");
    // 'rebuild' fills the new index from every row already in the table.
    exec("INSERT INTO " + index + " (" + index + ") VALUES ('rebuild')");
    exec("COMMIT");
  } catch (...) {
    // The rollback's own result is ignored, so the original error reaches the caller.
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteSearch::checkIndex() const {
  const std::string index = sqlName(kIndex);
  char* error = nullptr;
  // 'integrity-check' with rank 1 also compares the index with the content table, so a change made
  // to the table without the triggers is reported.
  if (sqlite3_exec(handle,
                   ("INSERT INTO " + index + " (" + index + ", rank) VALUES ('integrity-check', 1)").c_str(),
                   nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "unbekannter Fehler";
    sqlite3_free(error);
    throw TableError(path.string() + ": Suchindex stimmt nicht mit der Tabelle überein (" + message + ")");
  }
}

std::int64_t SqliteSearch::indexBytes() const {
  // Sums the pages of the index and its shadow tables through the dbstat virtual table; the
  // escaped underscore matches a literal '_'.
  return count(
      "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE 'candidate\\_search%' ESCAPE '\\'");
}

std::vector<SearchHit> SqliteSearch::find(std::string_view text, std::size_t limit) const {
  std::vector<SearchHit> hits;
  const std::string query = matchQuery(text);
  // A text without a single word returns no hits without touching the file.
  if (query.empty()) return hits;
  const std::string index = sqlName(kIndex);
  // snippet() gets the column that dz_best_column chose, empty highlight markers, '…' for cut text
  // and at most 12 tokens; rows come by FTS5 rank.
  Statement stmt(handle,
                 "SELECT rowid, dz_best_column(" + index + "), snippet(" + index + ", dz_best_column(" +
                     index + "), '', '', '\u2026', 12) FROM " + index + " WHERE " + index +
                     " MATCH ?1 ORDER BY rank LIMIT ?2",
                 failedOn(path));
  sqlite3_bind_text(stmt.get(), 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
  // The limit is clamped to INT64_MAX before binding.
  sqlite3_bind_int64(
      stmt.get(), 2,
      limit > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(limit));
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // Clamped so that a column number outside kIndexed still maps to a field.
    const int column =
        std::clamp(sqlite3_column_int(stmt.get(), 1), 0, static_cast<int>(kIndexed.size()) - 1);
    hits.push_back({sqlite3_column_int64(stmt.get(), 0), kIndexed[static_cast<std::size_t>(column)],
                    columnText(stmt.get(), 2)});
  }
  if (rc != SQLITE_DONE) fail("Suchindex kann nicht gelesen werden");
  return hits;
}

std::vector<CandidateSearch::Db::Keys> SqliteSearch::keysNear(std::int64_t rowId, const std::string& email,
                                                              const std::string& name,
                                                              const std::string& birth) const {
  // Narrowed by the index (the words of the address, or of the name), then compared exactly.
  std::vector<std::int64_t> near;
  const auto collect = [&](std::string_view column, const std::string& words) {
    std::string phrase;
    for (const char c : matchQuery(words)) {
      if (c != '"' && c != '*') phrase += c;
    }
    if (phrase.empty()) return;
    const std::string index = sqlName(kIndex);
    Statement stmt(handle, "SELECT rowid FROM " + index + " WHERE " + index + " MATCH ?1 AND rowid <> ?2",
                   failedOn(path));
    const std::string query = std::string("{") + std::string(column) + "} : \"" + phrase + "\"";
    sqlite3_bind_text(stmt.get(), 1, query.data(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt.get(), 2, rowId);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) near.push_back(sqlite3_column_int64(stmt.get(), 0));
    if (rc != SQLITE_DONE) fail("Suchindex kann nicht gelesen werden");
  };
  if (!email.empty()) collect("Email", email);
  // The name is searched only together with a birth date, the same condition duplicatesOf uses for
  // its name key.
  if (!name.empty() && !birth.empty()) collect("Lastname", name);
  // A row found by both searches appears once; its keys are read again, a row no longer present is
  // skipped, and the exact comparison is left to the caller.
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  std::vector<Keys> out;
  for (const std::int64_t other : near) {
    if (auto k = keysOf(other)) out.push_back(std::move(*k));
  }
  return out;
}

// Decodes the character at `i` as searchWords reads it: a code point, or the byte itself (as a
// letter) when it starts no valid UTF-8 character.
char32_t wordCharAt(std::string_view s, std::size_t& i) {
  const long cp = decodeUtf8(s, i);
  // An invalid byte reads as a letter, so it stays inside a word, just as matchQuery keeps bytes
  // of 0x80 and above.
  return cp < 0 ? U'a' : static_cast<char32_t>(cp);
}

bool separates(char32_t c) {
  // ASCII separates unless it is a digit or a letter; above ASCII only code points inside a
  // kSeparators range separate.
  if (c < 0x80) return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  for (const auto& [first, last] : kSeparators) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

// The words of `text` with the byte offsets where they start and end.
struct Token {
  std::size_t begin = 0, end = 0;
};
// A token starts at the first non-separating character after a separator and ends after the last
// one before the next separator. Example: "Hans-Peter  Meier" yields [0,4), [5,10) and [12,17).
std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> out;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool sep = separates(wordCharAt(text, i));
    if (!sep && !inWord) out.push_back({at, at});
    if (!sep) out.back().end = i;
    inWord = !sep;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> searchWords(std::string_view text) {
  std::vector<std::string_view> words;
  // The views point into `text`, which must outlive the result.
  for (const Token& t : tokens(text)) words.push_back(text.substr(t.begin, t.end - t.begin));
  return words;
}

std::string searchFolded(std::string_view word) {
  static constexpr std::pair<std::string_view, std::string_view> kLetters[] = {
      {"\u00df", "ss"}, {"\u00e6", "ae"}, {"\u0153", "oe"},
      {"\u00fe", "th"}, {"\u00f0", "d"},  {"\u0133", "ij"}};
  // Any of the listed letters still present after foldedName is spelled out, for example "ß" as
  // "ss".
  std::string folded = foldedName(word);
  for (const auto& [from, to] : kLetters) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (std::size_t at = 0; (at = folded.find(from, at)) != std::string::npos; at += to.size()) {
      folded.replace(at, from.size(), to);
    }
  }
  return folded;
}

// `words` are compared as prefixes of each field token after searchFolded, so they must already be
// folded the same way; an empty word matches nothing.
std::pair<std::size_t, std::string> bestFieldAndSnippet(const std::vector<std::string>& words,
                                                        const std::vector<std::string>& fields) {
  constexpr int kWindow = 12;  // words in a snippet
  // Where each query word occurs in each field: (word position, query word), in text order.
  struct Hit {
    int position = 0;
    std::size_t word = 0;
  };
  std::vector<std::vector<Token>> fieldTokens(fields.size());
  std::vector<std::vector<Hit>> hits(fields.size());
  std::size_t best = 0;
  std::size_t bestWords = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    fieldTokens[f] = tokens(fields[f]);
    std::vector<bool> seen(words.size(), false);
    for (std::size_t t = 0; t < fieldTokens[f].size(); ++t) {
      const Token& token = fieldTokens[f][t];
      const std::string folded =
          searchFolded(std::string_view(fields[f]).substr(token.begin, token.end - token.begin));
      for (std::size_t w = 0; w < words.size(); ++w) {
        if (!words[w].empty() && folded.starts_with(words[w])) {
          hits[f].push_back({static_cast<int>(t), w});
          seen[w] = true;
        }
      }
    }
    const auto distinct = static_cast<std::size_t>(std::count(seen.begin(), seen.end(), true));
    // The best field has the most distinct query words, then the most matches; f == 0 seeds the
    // choice, so ties, and fields with no match at all, give the earlier field.
    if (f == 0 || distinct > bestWords || (distinct == bestWords && hits[f].size() > hits[best].size())) {
      best = f;
      bestWords = distinct;
    }
  }
  // With no fields there is nothing to choose or to quote.
  if (fields.empty()) return {0, {}};

  // The window of words with the most different query words (then the most matches), placed so
  // that the matches sit in its middle; a window that begins a sentence before the match is
  // preferred when it holds as much.
  const std::string& text = fields[best];
  const std::vector<Token>& toks = fieldTokens[best];
  const std::vector<Hit>& found = hits[best];
  const int size = static_cast<int>(toks.size());
  // A window of 12 words starting at `from` scores 1000 per distinct query word and 1 per repeat,
  // so one more distinct word outweighs any number of repeats. With `adjusted` it also returns a
  // start that centres the matches. Example: matches at words 20 and 22 out of 40 give first 20,
  // last 23 and start 20 - (12 - 3) / 2 = 16.
  const auto score = [&](int from, int* adjusted) {
    std::vector<bool> seen(words.size(), false);
    int points = 0, first = -1, last = 0;
    for (const Hit& h : found) {
      if (h.position < from || h.position >= from + kWindow) continue;
      points += seen[h.word] ? 1 : 1000;
      seen[h.word] = true;
      if (first < 0) first = h.position;
      last = h.position + 1;
    }
    if (adjusted != nullptr) {
      int start = first - (kWindow - (last - first)) / 2;
      // Pulled back so the window does not run past the last word, then clamped to 0 for short
      // texts.
      if (start + kWindow > size) start = size - kWindow;
      *adjusted = std::max(start, 0);
    }
    return points;
  };
  std::vector<int> sentences;  // words that begin a sentence
  for (int t = 0; t < size; ++t) {
    if (t == 0) {
      sentences.push_back(0);
      continue;
    }
    // Word t begins a sentence when whitespace alone, at least one character of it, separates it
    // from a preceding '.' or ':'; word 0 always does.
    std::size_t i = toks[static_cast<std::size_t>(t)].begin;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n' || text[i - 1] == '\r'))
      --i;
    if (i != toks[static_cast<std::size_t>(t)].begin && i > 0 && (text[i - 1] == '.' || text[i - 1] == ':')) {
      sentences.push_back(t);
    }
  }
  int bestScore = 0, bestStart = 0;
  // Each match is tried as the start of a window; only a strictly higher score wins, so ties keep
  // the earlier match.
  for (const Hit& h : found) {
    int adjusted = 0;
    const int points = score(h.position, &adjusted);
    if (points > bestScore) {
      bestScore = points;
      bestStart = adjusted;
    }
    // Only for texts longer than a window: the sentence holding the match is tried from its first
    // word with a bonus of 100, or 120 for the text's first sentence. The bonus beats extra
    // repeats but never makes up for a lost distinct word.
    if (!sentences.empty() && size > kWindow) {
      std::size_t s = 0;
      while (s + 1 < sentences.size() && sentences[s + 1] <= h.position) ++s;
      if (sentences[s] < h.position) {
        const int sentencePoints = score(sentences[s], nullptr) + (sentences[s] == 0 ? 120 : 100);
        if (sentencePoints > bestScore) {
          bestScore = sentencePoints;
          bestStart = sentences[s];
        }
      }
    }
  }
  std::string snippet;
  // With no match bestStart stays 0 and the snippet starts at the beginning of the text; '…' marks
  // text cut off at either end.
  const std::size_t begin = bestStart > 0 ? toks[static_cast<std::size_t>(bestStart)].begin : 0;
  if (bestStart > 0) snippet += "\u2026";
  const int lastWord = bestStart + kWindow - 1;
  // The snippet runs to the end of the text when the window reaches the last word, otherwise to
  // the end of word `lastWord`, with the punctuation between words kept.
  if (lastWord >= size - 1) {
    snippet += text.substr(begin);
  } else {
    snippet += text.substr(begin, toks[static_cast<std::size_t>(lastWord)].end - begin);
    snippet += "\u2026";
  }
  return {best, snippet};
}

CandidateSearch::CandidateSearch(const std::filesystem::path& file) {
  // A database URI configured for the file's folder selects the Postgres search, with the file
  // stem as table name; otherwise the SQLite file itself is opened.
  if (const auto uri = store::databaseUri(file.parent_path())) {
    db_ = openPostgresSearch(*uri, file.stem().string());
  } else {
    db_ = std::make_unique<SqliteSearch>(file);
  }
}

CandidateSearch::~CandidateSearch() = default;

bool CandidateSearch::hasIndex() const { return db_->hasIndex(); }
void CandidateSearch::purgeDeleted() { db_->purgeDeleted(); }
void CandidateSearch::ensureIndex() { db_->ensureIndex(); }
void CandidateSearch::checkIndex() const { db_->checkIndex(); }
std::int64_t CandidateSearch::indexBytes() const { return db_->indexBytes(); }

std::vector<SearchHit> CandidateSearch::find(std::string_view text, std::size_t limit) const {
  const CodePage cp = systemCodePage();
  // A limit of 0 returns nothing without a query.
  if (limit == 0) return {};
  std::vector<SearchHit> hits = db_->find(toUtf8Lossy(text, cp), limit);
  for (SearchHit& hit : hits) {
    // Line breaks and tabs become spaces so that a snippet fits on one line, before it is
    // converted back to the system code page.
    std::replace_if(
        hit.snippet.begin(), hit.snippet.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; },
        ' ');
    hit.snippet = fromUtf8Lossy(hit.snippet, cp);
  }
  return hits;
}

std::vector<DuplicateMatch> CandidateSearch::duplicatesOf(std::int64_t rowId) const {
  std::vector<DuplicateMatch> matches;
  const auto self = db_->keysOf(rowId);
  if (!self) return matches;
  // The keys are the normalized address and, only together with a non-empty birth date, the folded
  // last name; without either key there is nothing to compare.
  const std::string email = normalizedEmail(self->email), name = foldedName(self->name);
  const bool byName = !name.empty() && !self->birth.empty();
  if (email.empty() && !byName) return matches;
  for (const Db::Keys& k :
       db_->keysNear(rowId, email, byName ? name : std::string(), byName ? self->birth : std::string())) {
    if (k.rowId == rowId) continue;
    // The e-mail is checked first, so a row equal in both keys is reported once, as Email; birth
    // dates are compared as stored text.
    if (!email.empty() && normalizedEmail(k.email) == email) {
      matches.push_back({k.rowId, DuplicateReason::Email});
    } else if (byName && k.birth == self->birth && foldedName(k.name) == name) {
      matches.push_back({k.rowId, DuplicateReason::NameAndBirth});
    }
  }
  return matches;
}

std::vector<std::vector<DuplicateMatch>> CandidateSearch::duplicateGroups() const {
  struct Key {
    std::int64_t rowId;
    std::string name, email, birth;
  };
  std::vector<Key> rows;
  for (Db::Keys& k : db_->allKeys()) {
    rows.push_back({k.rowId, foldedName(k.name), normalizedEmail(k.email), std::move(k.birth)});
  }
  // Rows linked by a key are joined (union-find over positions in `rows`).
  std::vector<std::size_t> parent(rows.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  // Path halving: each step points a node at its grandparent, which keeps the chains short.
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // Every row starts as NameAndBirth; `linked` marks rows that share a key with another row.
  std::vector<DuplicateReason> reason(rows.size(), DuplicateReason::NameAndBirth);
  std::vector<char> linked(rows.size(), 0);
  std::map<std::string, std::size_t> byEmail, byName;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto join = [&](std::map<std::string, std::size_t>& seen, const std::string& key,
                          DuplicateReason why) {
      // The first row with a key stays its holder, and each later row with the same key is linked
      // to it.
      const auto [it, fresh] = seen.emplace(key, i);
      if (fresh) return;
      const std::size_t j = it->second;
      for (const std::size_t k : {i, j}) {
        // Email overrides an earlier reason; NameAndBirth is set only on a row not yet linked.
        // Example: rows A and B share an address, B and C share name and birth; all three join one
        // group, A and B as Email and C as NameAndBirth.
        if (!linked[k] || why == DuplicateReason::Email) reason[k] = why;
        linked[k] = 1;
      }
      parent[root(i)] = root(j);
    };
    if (!rows[i].email.empty()) join(byEmail, rows[i].email, DuplicateReason::Email);
    if (!rows[i].name.empty() && !rows[i].birth.empty()) {
      // The newline keeps name and birth apart in the combined key.
      join(byName, rows[i].name + '\n' + rows[i].birth, DuplicateReason::NameAndBirth);
    }
  }
  std::map<std::size_t, std::vector<DuplicateMatch>> groups;  // by root
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows that share no key are left out, so every group has at least two rows; groups come in
    // the order of their first row in allKeys().
    if (!linked[i]) continue;
    auto& group = groups[root(i)];
    if (group.empty()) order.push_back(root(i));
    group.push_back({rows[i].rowId, reason[i]});
  }
  std::vector<std::vector<DuplicateMatch>> out;
  for (const std::size_t r : order) out.push_back(std::move(groups[r]));
  return out;
}

std::string duplicateNote(Table& candidates, std::int64_t rowId) {
  try {
    // Opens a search of its own on the table's file for each call.
    const auto matches = CandidateSearch(candidates.filePath()).duplicatesOf(rowId);
    if (matches.empty()) return {};
    const std::vector<std::int64_t> ids = candidates.rowIds();
    std::string note = "possible duplicate of ";
    for (std::size_t k = 0; k < matches.size(); ++k) {
      // The row number is the 1-based position of the id among the table's ascending ids, so an id
      // at index 2 shows as "row 3"; name and birth come from stored values and are joined by ", "
      // where present.
      const auto row = std::lower_bound(ids.begin(), ids.end(), matches[k].rowId) - ids.begin() + 1;
      const auto values = candidates.storedValues(
          matches[k].rowId, std::vector<int>{candidate::kLastname, candidate::kDatebirth});
      std::string who = values[0];
      if (!values[1].empty()) who += (who.empty() ? "" : ", ") + values[1];
      note += (k ? "; row " : "row ") + std::to_string(row) + (who.empty() ? "" : " (" + who + ")");
    }
    return note;
  } catch (const std::exception& e) {
    return "could not be checked for duplicates (" + std::string(e.what()) + ")";
  }
}

}  // namespace dz::data
