#pragma once

#include "data/bindings.h"
#include "data/field_lists.h"
#include "data/paths.h"
#include "data/table.h"

namespace dz::data {

/// The tables of the program and the bound multi-line controls that operations work through,
/// without any window: the desktop program's main window builds its controls over these models,
/// and the command-line tool and tests use them directly. Constructing opens nothing; call
/// `openTables()`. Not thread-safe.
struct Workspace {
  explicit Workspace(AppPaths appPaths);

  /// Opens the profile table and then the candidate table, and makes the candidate table's search
  /// index when it is missing (CandidateSearch::ensureIndex). When the profile table fails, the
  /// candidate table is not opened either; the error propagates (the caller shows it).
  void openTables();

  AppPaths paths;
  Table profiles{profileFields()};      ///< `search.db` in the base directory
  Table candidates{candidateFields()};  ///< `resumetotal.db` in the base directory

  // The multi-line controls that operations use as text lists.
  MemoBinding summary{candidates, "Summary"};                 ///< page "Candidates CV+Letter"
  MemoBinding correspondence{candidates, "Correspondence"};   ///< page "Correspondence"
  MemoBinding invitation{profiles, "Invitation"};             ///< page "Interview invitation"
  MemoBinding sendCv{profiles, "Sendcv"};                     ///< page "Send CV"
  MemoBinding refusal{profiles, "Refusal"};                   ///< page "Refusal"
  MemoBinding scoringMemo{candidates, "Education"};           ///< hidden; switched between memo fields
};

}  // namespace dz::data
