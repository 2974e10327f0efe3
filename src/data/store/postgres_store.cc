#include "data/store/postgres_store.h"

namespace dz::data::store {

std::unique_ptr<Store> openPostgresStore(const std::string& uri, const std::string&, std::span<const FieldDef>) {
  throw TableError(uri + ": PostgreSQL is not built in yet.");
}

}  // namespace dz::data::store
