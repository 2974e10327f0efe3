/*
 * Runs the profile table's button actions as edit, insert, post and delete steps on data::Table.
 * checkProfileValues is the gate that insertProfile and saveProfile pass before posting, and the
 * delete actions first ask through Dialogs and change nothing when the answer is no.
 */
#include "evaluation/profile_operations.h"

#include <string>

#include "data/codepage.h"
#include "data/field_lists.h"
#include "evaluation/errors.h"
#include "evaluation/integer_text.h"

namespace dz::evaluation {

void checkProfileValues(data::Table& profiles) {
  profiles.takeOverPendingValues();
  struct AgeLimit {
    int position;
    const char* description;
  };
  static constexpr AgeLimit kAgeLimits[] = {{data::profile::kAgefrom, "the lower age limit (Agefrom)"},
                                            {data::profile::kAgeto, "the upper age limit (Ageto)"}};
  for (const AgeLimit& limit : kAgeLimits) {
    const std::string_view text = profiles.field(limit.position).view();
    // An empty bound is skipped; "+12" and "-3" pass, while "12a" or " 12" throw with the text
    // quoted.
    if (text.empty() || parseWholeNumber(text)) continue;
    throw InvalidProfileValue(std::string("The evaluation profile was not saved: ") + limit.description +
                              " '" + data::forMessage(text) + "' is not a whole number.");
  }
}

void insertProfile(data::Workspace& workspace) {
  data::Table& profiles = workspace.profiles;
  profiles.edit();
  profiles.takeOverPendingValues();
  // Only a changed row is checked, so an unchanged profile whose stored bound is no number does
  // not block the insert.
  if (profiles.modified()) checkProfileValues(profiles);
  profiles.insert();
  profiles.post();
}

bool deleteProfile(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteProfileQuestion)) return false;
  workspace.profiles.edit();
  workspace.profiles.remove();
  return true;
}

bool deleteAllProfiles(data::Workspace& workspace, data::Dialogs& dialogs) {
  if (!dialogs.confirmWarning(kDeleteAllProfilesQuestion)) return false;
  data::Table& profiles = workspace.profiles;
  profiles.close();
  profiles.emptyTable();
  profiles.open();
  return true;
}

void saveProfile(data::Workspace& workspace) {
  workspace.profiles.edit();
  // The check comes after edit and before post, so a refusal throws with the row still in edit
  // mode and nothing stored.
  checkProfileValues(workspace.profiles);
  workspace.profiles.post();
}

}  // namespace dz::evaluation
