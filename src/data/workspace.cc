#include "data/workspace.h"

#include "data/candidate_search.h"

namespace dz::data {

Workspace::Workspace(AppPaths appPaths) : paths(std::move(appPaths)) {
  profiles.setLocation(paths.base, kProfileTableName);
  candidates.setLocation(paths.base, kCandidateTableName);
}

void Workspace::openTables() {
  profiles.open();
  candidates.open();
  // The first start after an upgrade builds the search index; afterwards it is kept in step with
  // every change of the table by the file itself.
  CandidateSearch(candidates.filePath()).ensureIndex();
}

}  // namespace dz::data
