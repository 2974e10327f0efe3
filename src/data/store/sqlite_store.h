#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "data/store/store.h"

namespace dz::data::store {

/// Opens the table file `file` (an SQLite database holding the table named after the file's stem)
/// with `fields`. Throws TableError naming the file when it is missing, not a table, locked, or
/// lacks a field.
std::unique_ptr<Store> openSqliteStore(const std::filesystem::path& file, std::span<const FieldDef> fields);

/// Creates an empty table file with `fields` at `file`. Throws TableError when it exists or cannot
/// be created.
void createSqliteFile(const std::filesystem::path& file, std::span<const FieldDef> fields);

}  // namespace dz::data::store
