#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dz::data {

/// One candidate found by a search.
struct SearchHit {
  std::int64_t rowId = 0;
  int field = 0;        ///< position (candidateFields) of the field that matched best
  std::string snippet;  ///< a few words of that field around the match, system code page
};

/// Why two candidates may be the same person.
enum class DuplicateReason {
  Email,         ///< the same e-mail address (address part, letter case aside)
  NameAndBirth,  ///< the same last name (letter case and accents aside) and the same date of birth
};

/// One candidate that looks like another one.
struct DuplicateMatch {
  std::int64_t rowId = 0;
  DuplicateReason reason = DuplicateReason::Email;
};

/// The full-text index of the candidate table and the searches over it.
///
/// In an SQLite file, the index is an FTS5 table beside the candidate table in the same file, over
/// the candidate's text fields, tokenised with case and accents folded. It holds no copy of the
/// texts (its content is the candidate table itself) and none of the pictures.
///
/// On a PostgreSQL server (when databaseUri of the file's folder names one), the index is the side
/// table `candidate_search`: per candidate row, a tsvector of the same fields with accents removed
/// (the unaccent extension, which ensureIndex installs) and case folded, under a GIN index. The
/// same words are found on both; the ranking (ts_rank) and the folding of letters beyond Latin
/// (unaccent also finds "strasse" in "Straße") can differ in detail.
///
/// Either way, triggers keep the index in step: every insert, update of an indexed field and
/// delete of a candidate row (on the server also a truncate) changes the index in the same
/// transaction, whichever connection or desk writes, so the index never disagrees with the table,
/// also after a crash. Failures on a server are TableErrors naming it (its URI without password).
///
/// An object holds its own connection to the file or server (reads see what is committed). Not
/// thread-safe.
class CandidateSearch {
 public:
  /// Opens the candidate table file `file` (whose table is named after the file's stem). Throws
  /// TableError naming the file when it cannot be opened. On a server: connects to it, and throws
  /// "The database server <URI> cannot be reached: <reason>" when it cannot.
  explicit CandidateSearch(const std::filesystem::path& file);
  ~CandidateSearch();
  CandidateSearch(const CandidateSearch&) = delete;
  CandidateSearch& operator=(const CandidateSearch&) = delete;

  /// Makes the index and its triggers when they are missing (or of an older schema) and fills it
  /// from the table, all in one transaction. Nothing when they are there. Throws TableError.
  void ensureIndex();
  /// True when the index and its triggers are there.
  bool hasIndex() const;
  /// Checks the index against the table; throws TableError naming the difference.
  void checkIndex() const;
  /// Size of the index in bytes (its pages in the file; on a server, the side table with its
  /// indexes).
  std::int64_t indexBytes() const;
  /// Rewrites the index without what deleted rows left in it, overwriting the pages it frees, so
  /// that no word of an erased candidate stays in the file. Nothing when there is no index.
  /// On a server: a full vacuum of the side table, which writes it and its index anew without the
  /// deleted rows (the candidate table is vacuumed by its store's truncateJournal; the server's
  /// write-ahead log is the server's); a role that may not vacuum it is a TableError too.
  /// Throws TableError.
  void purgeDeleted();

  /// The candidates whose text fields hold every word of `text` (system code page) as a word or
  /// the beginning of one, letter case and accents aside; best first (BM25; on a server ts_rank
  /// over the length), at most `limit`.
  /// Punctuation and FTS5 syntax in `text` (quotes, `*`, `-`, `AND`, brackets) are searched as
  /// plain text, never an error; a text without words finds nothing. Throws TableError when the
  /// index cannot be read.
  std::vector<SearchHit> find(std::string_view text, std::size_t limit = SIZE_MAX) const;

  /// The other candidates that row `rowId` may duplicate, in natural order. Empty when the row is
  /// gone or has neither an address nor a last name with a date of birth. Throws TableError.
  std::vector<DuplicateMatch> duplicatesOf(std::int64_t rowId) const;

  /// Every group of two or more candidates that are linked by a shared address or by the same name
  /// and date of birth; groups by their first row, rows in natural order. Each entry's reason is
  /// the one that links it to the group (Email first). Throws TableError.
  std::vector<std::vector<DuplicateMatch>> duplicateGroups() const;

  struct Db;

 private:
  std::unique_ptr<Db> db_;
};

class Table;

/// For a candidate that has just arrived (row `rowId` of the open candidate table `candidates`):
/// "possible duplicate of row 1 (Müller, 1978-11-23)", one "row N (...)" per match joined by "; "
/// after the first, rows counted from 1 in natural order and named by last name and date of birth;
/// the empty text when it matches nobody. The check only reads: a failure to read is given as
/// "could not be checked for duplicates (<reason>)", never thrown, since the candidate is already
/// committed.
std::string duplicateNote(Table& candidates, std::int64_t rowId);

/// The address part of an e-mail text, lower case: "\"Dupont, Marie\" <MARIE.DUPONT@example.fr>"
/// gives "marie.dupont@example.fr"; the empty text when there is no '@'. UTF-8 in and out.
std::string normalizedEmail(std::string_view text);

/// A name for comparing: trimmed, lower case, Latin accents removed ("MÜLLER" and "Müller" give
/// "muller"). UTF-8 in and out; bytes that are no valid UTF-8 are kept as they are.
std::string foldedName(std::string_view text);

}  // namespace dz::data
