#include "candidates/list_operations.h"

#include "data/field_lists.h"

namespace dz::candidates {

void saveCode(data::Workspace& workspace, std::string_view code) {
  data::Table& candidates = workspace.candidates;
  candidates.edit();
  candidates.field(data::candidate::kCode).setAsString(code);
  candidates.post();
}

bool deleteCandidate(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteCandidateQuestion)) return false;
  workspace.candidates.edit();
  workspace.candidates.remove();
  return true;
}

bool deleteAllCandidates(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteAllCandidatesQuestion)) return false;
  data::Table& candidates = workspace.candidates;
  candidates.close();
  candidates.emptyTable();
  candidates.open();
  return true;
}

bool deleteStatus(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteStatusQuestion)) return false;
  data::Table& candidates = workspace.candidates;
  candidates.edit();
  candidates.field(data::candidate::kStatus).setAsString("");
  workspace.correspondence.clear();
  candidates.post();
  return true;
}

void saveCorrespondence(data::Workspace& workspace) {
  workspace.candidates.edit();
  workspace.candidates.post();
}

}  // namespace dz::candidates
