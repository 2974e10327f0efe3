/*
 * Changes the candidate list: saving a code, deleting one or all candidates, clearing a letter
 * status and saving the correspondence. Each deletion first asks a warning question and returns
 * false when it is declined. Changes that also touch the privacy history run inside runAtomically.
 */
#include "candidates/list_operations.h"

#include <optional>
#include <string>

#include "data/field_lists.h"
#include "privacy/history.h"

namespace dz::candidates {

void saveCode(data::Workspace& workspace, std::string_view code) {
  data::Table& candidates = workspace.candidates;
  candidates.edit();
  candidates.field(data::candidate::kCode).setAsString(code);
  candidates.post();
}

bool deleteCandidate(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteCandidateQuestion)) return false;
  data::Table& candidates = workspace.candidates;
  candidates.edit();
  // The id is taken before the removal, so the removed row's history can still be forgotten.
  const std::optional<std::int64_t> row = candidates.currentRowId();
  candidates.runAtomically([&] {
    candidates.remove();
    if (row) privacy::forgetCandidate(candidates, *row);
  });
  return true;
}

bool deleteAllCandidates(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteAllCandidatesQuestion)) return false;
  data::Table& candidates = workspace.candidates;
  candidates.close();
  // The table is closed while it is emptied and reopened before the history is reset.
  candidates.emptyTable();
  candidates.open();
  // Row ids start again from 1: nothing kept beside the old rows may pass to the new ones.
  privacy::forgetAllCandidates(candidates);
  return true;
}

bool deleteStatus(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteStatusQuestion)) return false;
  data::Table& candidates = workspace.candidates;
  candidates.edit();
  // The old Status is kept for the history event; clearing an already empty Status records
  // nothing.
  const std::string status = candidates.field(data::candidate::kStatus).asString();
  candidates.field(data::candidate::kStatus).setAsString("");
  workspace.correspondence.clear();
  candidates.runAtomically([&] {
    candidates.post();
    const auto row = candidates.currentRowId();
    if (row && !status.empty()) privacy::recordEvent(candidates, *row, privacy::Event::StatusDeleted, status);
  });
  return true;
}

void saveCorrespondence(data::Workspace& workspace) {
  workspace.candidates.edit();
  workspace.candidates.post();
}

}  // namespace dz::candidates
