#pragma once

#include <string_view>

#include "data/dialogs.h"
#include "data/workspace.h"

namespace dz::evaluation {

inline constexpr std::string_view kDeleteProfileQuestion = "CAUTION !!!\rDo you want to DELETE this evaluation?";
inline constexpr std::string_view kDeleteAllProfilesQuestion = "CAUTION !!!\rDo you want to DELETE ALL evaluations?";

/// The operations on the profile table (`workspace.profiles`) behind the buttons of the profile
/// pages. Each works on the current profile; errors of the table engine (data::TableError) end the
/// operation and reach the caller.

/// Checks the current profile's values as its controls hold them (pending values included): the age
/// limits `Agefrom` and `Ageto` must each be empty or a whole number (an optional sign and decimal
/// digits, as scoring converts them). Throws InvalidProfileValue naming the field and the text
/// otherwise, e.g. "The evaluation profile was not saved: the lower age limit (Agefrom) 'abc' is
/// not a whole number." Pending values of the controls are handed over into the row (still
/// unsaved). Throws data::TableError when the table is closed.
void checkProfileValues(data::Table& profiles);

/// "Insert Evaluation": Edit, Insert (a pending change of the current profile is posted first when
/// any of its fields was changed, else dropped), Post. The new blank profile is stored and current.
/// A changed current profile is checked first (checkProfileValues): when it is refused, nothing is
/// posted or inserted and the change stays pending.
void insertProfile(data::Workspace& workspace);

/// "Delete Evaluation": asks the warning box "CAUTION !!!\rDo you want to DELETE this evaluation?";
/// on "&Ja" Edit and Delete of the current profile (nothing is deleted on an empty table, where
/// Edit only started a blank row). Returns the answer.
bool deleteProfile(data::Workspace& workspace, data::Dialogs& dialogs);

/// "Del. ALL Evaluations": asks "CAUTION !!!\rDo you want to DELETE ALL evaluations?"; on "&Ja"
/// closes the profile table (pending changes are dropped), empties it and opens it again. When
/// emptying throws, the table stays closed. Returns the answer.
bool deleteAllProfiles(data::Workspace& workspace, data::Dialogs& dialogs);

/// The six "Save" buttons: Edit and Post, which stores every pending value of the current profile
/// whichever page it was typed on (on an empty table a blank profile is stored). The profile is
/// checked before the Post (checkProfileValues): when it is refused, nothing is stored and the
/// typed values stay pending in the row being edited.
void saveProfile(data::Workspace& workspace);

}  // namespace dz::evaluation
