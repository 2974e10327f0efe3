#include "data/paths.h"

#include <cstdlib>

#include "data/field_lists.h"
#include "data/table.h"

namespace dz::data {

AppPaths AppPaths::fromEnvironment() {
  if (const char* home = std::getenv("DIREZAVUZEDIDOZ_HOME"); home != nullptr && *home != '\0') {
    return {std::filesystem::path(home)};
  }
  const char* userHome = std::getenv("HOME");
  return {std::filesystem::path(userHome != nullptr && *userHome != '\0' ? userHome : ".") / "direzavuzedidoz"};
}

bool AppPaths::createOnFirstStart() const {
  if (std::filesystem::exists(base)) return false;
  std::filesystem::create_directories(dataDir());
  Table::createFile(profileTable(), profileFields());
  Table::createFile(candidateTable(), candidateFields());
  return true;
}

}  // namespace dz::data
