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

  /// On the first start (the base directory does not exist) creates it, its data directory and
  /// the two empty tables, and returns true. Returns false when the base directory exists, whatever
  /// it holds. Throws std::filesystem::filesystem_error or TableError when creating fails.
  bool createOnFirstStart() const;
};

inline constexpr const char* kProfileTableName = "search.db";
inline constexpr const char* kCandidateTableName = "resumetotal.db";

}  // namespace dz::data
