#pragma once

#include <memory>
#include <span>
#include <string>

#include "data/store/store.h"

namespace dz::data::store {

/// Opens the table `table` ("resumetotal", "search") with `fields` on the PostgreSQL server that
/// the libpq connection URI `uri` names, making the program's tables there on first connection.
/// Throws TableError naming the server.
std::unique_ptr<Store> openPostgresStore(const std::string& uri, const std::string& table,
                                         std::span<const FieldDef> fields);

}  // namespace dz::data::store
