// needs: dz_data
#include <cstdio>

#include "command.h"
#include "data/paths.h"
#include "data/store_migration.h"

namespace dz::cli {
namespace {

int runMigrate(std::span<const std::string> args) {
  // Exactly two arguments are accepted: the flag first and a non-empty URI second. Anything else
  // is a usage error with exit code 2.
  if (args.size() != 2 || args[0] != "--to" || args[1].empty()) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli migrate --to URI\n");
    return 2;
  }
  const data::AppPaths paths = data::AppPaths::fromEnvironment();
  // Reads the tables from the desk's base path. Each returned entry carries a table name, a row
  // count and a SHA-256, and the loop below prints one line per entry.
  const auto copied = data::store::migrateToServer(paths.base, args[1]);
  for (const auto& table : copied) {
    std::printf("%-22s %8lld rows  sha256 %s\n", table.table.c_str(), static_cast<long long>(table.rows),
                table.sha256.c_str());
  }
  // This line is reached only when migrateToServer returned rather than threw.
  std::printf("moved to the server; counts and hashes agree\n");
  return 0;
}

const Registration kMigrate{{"migrate",
                             "migrate --to URI       copy the tables of this desk to an empty PostgreSQL database",
                             runMigrate}};

}  // namespace
}  // namespace dz::cli
