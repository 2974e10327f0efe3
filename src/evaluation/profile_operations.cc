#include "evaluation/profile_operations.h"

namespace dz::evaluation {

void insertProfile(data::Workspace& workspace) {
  data::Table& profiles = workspace.profiles;
  profiles.edit();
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
  workspace.profiles.post();
}

}  // namespace dz::evaluation
