#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dz::data::store {

/// What moving one table to the server copied: its rows and the SHA-256 over them (row ids and
/// every value with its kind, in natural order), the same on both sides.
struct MigratedTable {
  std::string table;  ///< "search", "resumetotal", or a side table's name
  std::int64_t rows = 0;
  std::string sha256;
};

/// Copies the tables of the SQLite files in `directory` (`search.db`, `resumetotal.db` with their
/// side tables) to the empty database that the libpq URI `uri` names, in one transaction: all
/// rows with their row ids, pictures and side keys. Before committing it reads everything back
/// from the server and compares counts and hashes; any difference rolls back. Refuses a database
/// whose program tables or side tables already hold rows. Throws TableError naming the file or
/// server; nothing is written on the server then.
std::vector<MigratedTable> migrateToServer(const std::filesystem::path& directory, const std::string& uri);

/// The side tables of the candidate table that moving copies.
const std::vector<std::string>& knownSideTables();

}  // namespace dz::data::store
