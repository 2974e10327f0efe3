#pragma once

// Inside the candidate search: what each kind of store (SQLite file, PostgreSQL server) does for it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/candidate_search.h"
#include "data/field_lists.h"

namespace dz::data {

// The indexed fields, in the index's column order (the first ones weigh most when a row matches
// in several fields of the same rank).
inline constexpr std::array kIndexed{
    candidate::kLastname,    candidate::kSummary,  candidate::kCorrespondence, candidate::kEducation,
    candidate::kEmployment,  candidate::kComputer, candidate::kLanguages,      candidate::kStayabroad,
    candidate::kNationality, candidate::kFamily,   candidate::kEmail,          candidate::kCode,
    candidate::kPosition,    candidate::kStatus,
};

/// The search over one store. Texts are UTF-8 in and out; the code page is CandidateSearch's.
struct CandidateSearch::Db {
  /// A candidate's last name, e-mail text and date of birth, as stored (UTF-8).
  struct Keys {
    std::int64_t rowId = 0;
    std::string name, email, birth;
  };

  virtual ~Db() = default;
  virtual void ensureIndex() = 0;
  virtual bool hasIndex() const = 0;
  virtual void checkIndex() const = 0;
  virtual std::int64_t indexBytes() const = 0;
  virtual void purgeDeleted() = 0;
  /// Hits for the UTF-8 `text` (limit > 0), snippets in UTF-8.
  virtual std::vector<SearchHit> find(std::string_view text, std::size_t limit) const = 0;
  /// The keys of row `rowId`; none when the row is gone.
  virtual std::optional<Keys> keysOf(std::int64_t rowId) const = 0;
  /// The keys of the other rows that may share `email` (normalizedEmail; when not empty) or, when
  /// `name` (foldedName) and `birth` are not empty, that name and date of birth: a superset of the
  /// duplicates of row `rowId`, in natural order.
  virtual std::vector<Keys> keysNear(std::int64_t rowId, const std::string& email, const std::string& name,
                                     const std::string& birth) const = 0;
  /// The keys of every row, in natural order.
  virtual std::vector<Keys> allKeys() const = 0;
};

/// The search over the candidate table `table` on the PostgreSQL server of `uri`. Throws
/// TableError naming the server when it cannot be reached.
std::unique_ptr<CandidateSearch::Db> openPostgresSearch(const std::string& uri, const std::string& table);

/// The code points (first, last) that separate words, beside every ASCII character but letters
/// and digits: C1 controls, the punctuation and symbols of Latin-1 (not its letters, superscripts
/// and fractions), general punctuation, currency signs, CJK punctuation and the byte-order mark.
inline constexpr std::array<std::pair<char32_t, char32_t>, 14> kSeparators{{
    {0x80, 0xA9},
    {0xAB, 0xB1},
    {0xB4, 0xB4},
    {0xB6, 0xB8},
    {0xBB, 0xBB},
    {0xBF, 0xBF},
    {0xD7, 0xD7},
    {0xF7, 0xF7},
    {0x2000, 0x206F},
    {0x20A0, 0x20CF},
    {0x3000, 0x303F},
    {0xFE30, 0xFE4F},
    {0xFEFF, 0xFEFF},
    {0xFF01, 0xFF0F},
}};

/// The words of a search text (UTF-8): what lies between separators (above). Bytes that are not
/// UTF-8 count as letters.
std::vector<std::string_view> searchWords(std::string_view text);

/// A word as the search compares it: lower case, Latin accents removed, ß as "ss" and the Latin
/// ligatures as two letters.
std::string searchFolded(std::string_view word);

/// For a hit of the query words `words` (as searchFolded gives them, or as the server folds them):
/// the position in kIndexed of the field holding the most of them (ties: the most occurrences, then
/// the earlier field), and up to 12 words of that field around the best group of matches, with
/// "…" where the field goes on. `fields` holds the indexed fields' texts in kIndexed order.
std::pair<std::size_t, std::string> bestFieldAndSnippet(const std::vector<std::string>& words,
                                                        const std::vector<std::string>& fields);

}  // namespace dz::data
