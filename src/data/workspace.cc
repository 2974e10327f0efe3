#include "data/workspace.h"

namespace dz::data {

Workspace::Workspace(AppPaths appPaths) : paths(std::move(appPaths)) {
  profiles.setLocation(paths.base, kProfileTableName);
  candidates.setLocation(paths.base, kCandidateTableName);
}

void Workspace::openTables() {
  profiles.open();
  candidates.open();
}

}  // namespace dz::data
