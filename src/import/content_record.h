#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "data/table.h"

namespace dz::import {

/// The size and SHA-256 of one file's bytes.
struct ContentDigest {
  std::uint64_t size = 0;
  std::string sha256;  ///< 64 lower-case hexadecimal digits

  bool operator==(const ContentDigest&) const = default;
};

/// What a CV table pair holds: the table file's digest and, when it has one, its blob file's.
/// Two pairs with the same content are the same application, whatever their files are called.
struct PairContent {
  ContentDigest table;
  std::optional<ContentDigest> blob;

  /// The content as one text, e.g. "12288:3a7b...:4096:9c0d..." ("-" for a missing blob file).
  std::string key() const;
  bool operator==(const PairContent&) const = default;
};

/// The digest of the file at `path`, read to its end. Throws std::runtime_error naming the file
/// and the system's reason when it cannot be opened or read.
ContentDigest digestOfFile(const std::filesystem::path& path);

/// The record of the CV table pairs taken into the candidate table: a side table of the candidate
/// file (`imported_content`) with one entry per imported pair, its content and the row id of the
/// candidate it made. An entry is written in the same transaction as its candidate row and is
/// never dropped. An entry blocks a second import of the same content only while its candidate is
/// still in the table: once a user deleted that candidate, the same tables can be imported again
/// on purpose. An erasure of the candidate (privacy/erasure.h) turns its entry into
/// "<content key> erased", which blocks the same content for good: the pair is refused as already
/// imported and deleted.
///
/// A snapshot: load() reads the entries and the table's row ids once; it does not follow later
/// changes except those made through record().
class ImportedContent {
 public:
  /// Reads the entries whose candidate is still in `candidates`. Throws data::TableError when the
  /// table is closed or cannot be read.
  static ImportedContent load(const data::Table& candidates);

  /// Whether a pair with this content was imported and its candidate is still there.
  bool contains(const PairContent& content) const { return keys_.contains(content.key()); }

  /// Adds the entry for `content` and the candidate `rowId` to the side table and to this snapshot.
  /// Call it inside the runAtomically that posts the candidate. Throws data::TableError.
  void record(data::Table& candidates, const PairContent& content, std::int64_t rowId);

 private:
  std::set<std::string> keys_;  // content keys whose candidate is still in the table
};

}  // namespace dz::import
