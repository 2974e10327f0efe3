#pragma once

#include <string_view>

#include "data/dialogs.h"
#include "data/workspace.h"

namespace dz::candidates {

inline constexpr std::string_view kDeleteCandidateQuestion = "CAUTION !!!\rDo you want to DELETE this cv?";
inline constexpr std::string_view kDeleteAllCandidatesQuestion = "CAUTION !!!\rDo you want to DELETE ALL cvs?";
inline constexpr std::string_view kDeleteStatusQuestion =
    "CAUTION !!!\rDo you want to DELETE already existing correspondence?";

/// The maintenance operations on the candidate table (`workspace.candidates`) behind the buttons of
/// the pages "Candidate" and "Correspondence". Each works on the current candidate and checks no
/// input; errors of the table engine (data::TableError) end the operation and reach the caller.

/// "Save/Change Code": Edit, `Code` := `code` unchanged (cut to the field's width; empty allowed),
/// Post. On an empty table this stores a new candidate holding only the code.
void saveCode(data::Workspace& workspace, std::string_view code);

/// "Delete Candidate": asks the warning box "CAUTION !!!\rDo you want to DELETE this cv?"; on "&Ja"
/// Edit and Delete of the current candidate (nothing happens on an empty table). Returns the answer.
bool deleteCandidate(data::Workspace& workspace, data::Dialogs& dialogs);

/// "Del. ALL Candidates": asks "CAUTION !!!\rDo you want to DELETE ALL cvs?"; on "&Ja" closes the
/// candidate table (unsaved changes are dropped), empties it and opens it again. When emptying
/// throws, the table stays closed. Returns the answer.
bool deleteAllCandidates(data::Workspace& workspace, data::Dialogs& dialogs);

/// "Delete Status": asks "CAUTION !!!\rDo you want to DELETE already existing correspondence?";
/// on "&Ja" Edit, `Status` := empty, clears the correspondence control (emptying `Correspondence`),
/// Post. No other field changes. Returns the answer.
bool deleteStatus(data::Workspace& workspace, data::Dialogs& dialogs);

/// "Save" on the page "Correspondence": Edit and Post, which stores the text typed into the
/// correspondence control and any other pending change of the current candidate.
void saveCorrespondence(data::Workspace& workspace);

}  // namespace dz::candidates
