#pragma once

#include <filesystem>

namespace dz::data {

/// Where the program keeps its files: the base directory with the profile table `search.db` and
/// the candidate table `resumetotal.db`, and the data directory `data/` inside it for incoming CV
/// tables and the mail account file.
struct AppPaths {
  std::filesystem::path base;

  /// `$DIREZAVUZEDIDOZ_HOME` when set and not empty, else `~/direzavuzedidoz` ($HOME).
  static AppPaths fromEnvironment();

  std::filesystem::path dataDir() const { return base / "data"; }
  std::filesystem::path profileTable() const { return base / "search.db"; }
  std::filesystem::path candidateTable() const { return base / "resumetotal.db"; }

  /// On the first start creates what is missing: the base directory, its data directory and the two
  /// empty tables, each table made complete under a temporary name and renamed into place, and
  /// returns true. A first start is a base directory that does not exist or holds neither table (an
  /// empty folder, or one left by a first start that was stopped), or one that holds one table while
  /// the other waits complete from such a stopped start. Returns false when both tables are there,
  /// and when one is there and the other is simply missing (opening the tables reports that). Throws
  /// std::filesystem::filesystem_error or TableError when creating fails.
  bool createOnFirstStart() const;
};

inline constexpr const char* kProfileTableName = "search.db";
inline constexpr const char* kCandidateTableName = "resumetotal.db";

}  // namespace dz::data
