/*
 * Tests the profile operations behind the evaluation pages: insert, save, delete and delete-all on
 * the workspace's profile table. Each test types into field bindings or template editors without
 * posting, calls an operation, and then reads the stored rows back through storedProfiles. Save
 * and insert first post the pending edit and check the age limits. Delete and delete-all ask a
 * warning through scripted dialogs and act only on a yes. Cases that need clean tables build a
 * FreshWorkspace for each case.
 */
#include "evaluation/profile_operations.h"

#include <gtest/gtest.h>

#include <functional>

#include "candidates/workspace_fixture.h"
#include "data/bindings.h"
#include "evaluation/errors.h"

namespace dz::evaluation {
namespace {

using dz::testing::Fields;
using Strings = std::vector<std::string>;

class ProfileOperationsTest : public dz::testing::WorkspaceTest {
 protected:
  // Adds one row per code with Position "P" plus the code, then goes back to the first row so that
  // edits land there.
  void addProfiles(const Strings& codes) {
    for (const auto& code : codes) addRow(workspace_.profiles, {{"Code", code}, {"Position", "P" + code}});
    workspace_.profiles.first();
  }
};

TEST_F(ProfileOperationsTest, InsertSavesAHalfTypedChangeThenAddsABlankProfile) {
  addProfiles({"100", "200"});
  data::FieldBinding code{workspace_.profiles, "Code"};  // "Code for position"
  // Typed into the current first row but not posted.
  code.setText("150");

  // Insert first posts the pending "150" over row 100, then appends an empty row and makes it
  // current.
  insertProfile(workspace_);
  EXPECT_EQ(storedProfiles("Code"), (Strings{"150", "200", ""}));
  EXPECT_EQ(storedProfiles("Position"), (Strings{"P100", "P200", ""}));
  // The blank row is stored at once: the table ends up browsing, not editing, and the bound
  // control shows empty text.
  EXPECT_EQ(workspace_.profiles.state(), data::TableState::Browsing);
  EXPECT_EQ(workspace_.profiles.currentRowId(), workspace_.profiles.rowIds().back());
  EXPECT_EQ(code.text(), "");
}

TEST_F(ProfileOperationsTest, InsertOnEmptyTableStoresOneBlankProfile) {
  insertProfile(workspace_);
  EXPECT_EQ(storedProfiles("Code"), Strings{""});
}

TEST_F(ProfileOperationsTest, AnySaveButtonSavesChangesTypedOnEveryPage) {
  addProfiles({"100"});
  data::FieldBinding code{workspace_.profiles, "Code"};
  data::FieldBinding ageFrom{workspace_.profiles, "Agefrom"};
  code.setText("101");
  ageFrom.setText("25");
  // refusal is a template editor, not a field binding, yet Save stores its text together with the
  // fields.
  workspace_.refusal.setText("We regret\r\n");

  saveProfile(workspace_);  // "Save" on the page "Refusal"
  EXPECT_EQ(storedProfiles("Code"), Strings{"101"});
  EXPECT_EQ(storedProfiles("Agefrom"), Strings{"25"});
  EXPECT_EQ(storedProfiles("Refusal"), Strings{"We regret\r\n"});
  // Fields nobody touched keep their stored values.
  EXPECT_EQ(storedProfiles("Position"), Strings{"P100"});

  saveProfile(workspace_);  // nothing changed
  EXPECT_EQ(storedProfiles("Code"), Strings{"101"});
}

// Age limits are whole numbers or empty: Save and Insert refuse anything else with a message naming
// the field, store nothing and keep the typed text pending.
TEST_F(ProfileOperationsTest, SaveRefusesAgeLimitsThatAreNoWholeNumbers) {
  // Each case gives the typed Agefrom and Ageto texts and a message the error must contain. A
  // leading blank, a decimal point, a letter O for zero or a number past the range each fail,
  // while signed numbers and empty limits pass.
  const struct {
    const char* from;
    const char* to;
    const char* message;  // empty: saved
  } cases[] = {
      {"abc", "40",
       "The evaluation profile was not saved: the lower age limit (Agefrom) 'abc' is not a whole number."},
      {"20", "4O",
       "The evaluation profile was not saved: the upper age limit (Ageto) '4O' is not a whole number."},
      {"2.5", "", "the lower age limit (Agefrom) '2.5'"},
      {" 20", "", "the lower age limit (Agefrom) ' 20'"},
      {"20", "99999999999", "the upper age limit (Ageto) '99999999999'"},
      {"-2", "+40", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + "/" + c.to);
    // Fresh tables per case, so one case's stored row cannot reach the next.
    dz::testing::FreshWorkspace fresh;
    data::Workspace& ws = fresh.ws;
    addRow(ws.profiles, {{"Code", "100"}, {"Agefrom", "25"}});
    data::FieldBinding code{ws.profiles, "Code"};
    data::FieldBinding ageFrom{ws.profiles, "Agefrom"};
    data::FieldBinding ageTo{ws.profiles, "Ageto"};
    code.setText("101");
    ageFrom.setText(c.from);
    ageTo.setText(c.to);
    // Reads through a second table opened on the same file, so it sees only posted values, not the
    // pending edit.
    const auto stored = [&](std::string_view field) {
      data::Table check(data::profileFields());
      check.setLocation(ws.paths.base, data::kProfileTableName);
      check.open();
      return check.field(check.fieldPosition(field)).asString();
    };
    // Both operations must refuse alike; after a refused save the edit is still pending, so insert
    // meets the same bad text.
    for (const auto& operation : {saveProfile, insertProfile}) {
      // A passing case checks only saveProfile and then leaves the loop.
      if (*c.message == '\0') {
        EXPECT_NO_THROW(operation(ws));
        EXPECT_EQ(stored("Code"), "101");
        break;
      }
      try {
        operation(ws);
        ADD_FAILURE() << "saved";
      } catch (const InvalidProfileValue& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      // Nothing was written: the stored code is still 100 and no blank row was appended.
      EXPECT_EQ(stored("Code"), "100") << "nothing stored";
      EXPECT_EQ(ws.profiles.rowIds().size(), 1U) << "nothing inserted";
      // The table stays in editing with the typed text, so the next operation in the loop finds
      // the same pending edit.
      EXPECT_EQ(ws.profiles.state(), data::TableState::Editing);
      EXPECT_EQ(ageFrom.text(), c.from) << "the typed text stays";
      EXPECT_EQ(code.text(), "101");
    }
  }
}

// One confirmed-operation case: the operation, the warning it must show, the scripted answer, and
// the stored codes before and after.
struct ConfirmedCase {
  const char* name;
  std::function<bool(data::Workspace&, data::Dialogs&)> operation;
  std::string question;
  bool answer;
  Strings before;
  Strings after;
};

TEST_F(ProfileOperationsTest, ConfirmedOperations) {
  // The questions use a lone CR as their line break, and the shown text must match byte for byte.
  const std::string one = "CAUTION !!!\rDo you want to DELETE this evaluation?";
  const std::string all = "CAUTION !!!\rDo you want to DELETE ALL evaluations?";
  const ConfirmedCase cases[] = {
      {"delete yes", deleteProfile, one, true, {"100", "200"}, {"200"}},
      {"delete no", deleteProfile, one, false, {"100", "200"}, {"100", "200"}},
      {"delete yes on empty table", deleteProfile, one, true, {}, {}},
      {"delete all yes", deleteAllProfiles, all, true, {"100", "200"}, {}},
      {"delete all no", deleteAllProfiles, all, false, {"100", "200"}, {"100", "200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::testing::FreshWorkspace fresh;  // each case on fresh tables
    data::Workspace& ws = fresh.ws;
    for (const auto& code : c.before) addRow(ws.profiles, {{"Code", code}});
    ws.profiles.first();
    dz::testing::ScriptedDialogs dialogs;
    // The scripted dialogs answer the single warning with the case's answer.
    dialogs.warningAnswers = {c.answer};

    // The operation returns the answer, even on an empty table where there is nothing to delete.
    EXPECT_EQ(c.operation(ws, dialogs), c.answer);
    // Exactly one warning is shown, recorded with its kind as a prefix.
    EXPECT_EQ(dialogs.shown, Strings{"warning: " + c.question});
    EXPECT_EQ(ws.profiles.rowIds().size(), c.after.size());
    // Whatever the answer, the table ends up browsing.
    EXPECT_EQ(ws.profiles.state(), data::TableState::Browsing);
    Strings codes;
    // Walks the workspace table itself; field 0 holds the code that addRow filled in.
    for (ws.profiles.first(); !ws.profiles.eof(); ws.profiles.next()) codes.push_back(ws.profiles.field(0).asString());
    EXPECT_EQ(codes, c.after);
  }
}

TEST_F(ProfileOperationsTest, DeleteAllDropsUnsavedTemplateText) {
  addProfiles({"100"});
  workspace_.invitation.setText("typed, not saved");
  dialogs_.warningAnswers = {true};
  // Template text that was typed but not saved goes with the rows, and the editor is emptied.
  deleteAllProfiles(workspace_, dialogs_);
  EXPECT_TRUE(storedProfiles("Code").empty());
  EXPECT_EQ(workspace_.invitation.text(), "");
}

}  // namespace
}  // namespace dz::evaluation
