/*
 * Tests writeLetter, which builds an invitation, send-CV or refusal letter for the current
 * candidate from the matching template of the current profile, stores it as the candidate's
 * Correspondence and sets the Status. The case table runs each case on fresh tables. It checks the
 * return value, the dialog messages, that the candidate table is left browsing, and, by reopening
 * the file, what was actually stored. The remaining tests use the shared workspace for an empty
 * candidate table, unsaved template text, a second letter that is refused, and long template
 * lines.
 */
#include "candidates/letters.h"

#include <gtest/gtest.h>

#include "candidates/workspace_fixture.h"
#include "privacy/history.h"

namespace dz::candidates {
namespace {

using dz::testing::Fields;
using Strings = std::vector<std::string>;

// One message covers both refusals, a non-empty Status and codes that differ, as the cases show.
constexpr const char* kMismatch = "error: Code of candidate does not match code of evaluation";

class LettersTest : public dz::testing::WorkspaceTest {
 protected:
  // The profile row is added first, then the candidate row.
  void setUpRows(const Fields& candidate, const Fields& profile) {
    addRow(workspace_.profiles, profile);
    addRow(workspace_.candidates, candidate);
  }
  // Reads the first stored candidate row. at(0) throws if no row was stored.
  std::string status() const { return storedCandidates("Status").at(0); }
  std::string correspondence() const { return storedCandidates("Correspondence").at(0); }
};

// One row of the case table: the inputs, the expected return value, the Status and Correspondence
// stored afterwards, and the dialog messages in order.
struct LetterCase {
  const char* name;
  LetterKind kind;
  Fields candidate;
  Fields profile;
  bool written;
  std::string status;          // stored afterwards
  std::string correspondence;  // stored afterwards
  Strings shown;
};

TEST_F(LettersTest, Cases) {
  const Fields female{{"Code", "100"}, {"Gender", "Female"}, {"Lastname", "Smith"}, {"Correspondence", "old\r\n"}};
  const auto with = [](Fields fields, const std::string& name, const std::string& value) {
    fields[name] = value;
    return fields;
  };
  const auto invitation = [](const std::string& text) { return Fields{{"Code", "100"}, {"Invitation", text}}; };
  const std::string example = "Thank you for your application.\r\n\r\nWe invite you to an interview.\r\n";
  // The salutation appears only for "Female" or "Male" spelled exactly so. Template lines are
  // copied, each ending in CRLF, then one more CRLF is added. For example, "Hello" becomes "Dear
  // Mr. Smith,\r\nHello\r\n\r\n". A run of three empty lines stops the copy, while a line of
  // blanks is not empty. Codes are compared with case, two empty codes do not match, and Status is
  // checked before the template.
  const LetterCase cases[] = {
      {"worked example", LetterKind::Invitation, female, invitation(example), true, "Interview invitation",
       "Dear Mrs. Smith,\r\nThank you for your application.\r\n\r\nWe invite you to an interview.\r\n\r\n", {}},
      {"male", LetterKind::Invitation, with(female, "Gender", "Male"), invitation("Hello"), true,
       "Interview invitation", "Dear Mr. Smith,\r\nHello\r\n\r\n", {}},
      {"gender in lower case: no salutation", LetterKind::Invitation, with(female, "Gender", "male"),
       invitation("Hello"), true, "Interview invitation", "Hello\r\n\r\n", {}},
      {"empty gender: no salutation", LetterKind::Invitation, with(female, "Gender", ""), invitation("Hello"), true,
       "Interview invitation", "Hello\r\n\r\n", {}},
      {"empty last name", LetterKind::Invitation, with(with(female, "Gender", "Male"), "Lastname", ""),
       invitation("Hello"), true, "Interview invitation", "Dear Mr. ,\r\nHello\r\n\r\n", {}},
      {"three empty lines end the letter", LetterKind::Invitation, female, invitation("A\r\n\r\n\r\n\r\nB\r\n"), true,
       "Interview invitation", "Dear Mrs. Smith,\r\nA\r\n\r\n", {}},
      {"two empty lines are copied", LetterKind::Invitation, female, invitation("A\r\n\r\n\r\nB"), true,
       "Interview invitation", "Dear Mrs. Smith,\r\nA\r\n\r\n\r\nB\r\n\r\n", {}},
      {"a line of blanks is not empty", LetterKind::Invitation, female, invitation("A\r\n \r\n \r\n \r\nB"), true,
       "Interview invitation", "Dear Mrs. Smith,\r\nA\r\n \r\n \r\n \r\nB\r\n\r\n", {}},
      {"lone CR and LF end template lines", LetterKind::Invitation, female, invitation("A\rB\nC"), true,
       "Interview invitation", "Dear Mrs. Smith,\r\nA\r\nB\r\nC\r\n\r\n", {}},
      {"send cv", LetterKind::SendCv, female, {{"Code", "100"}, {"Sendcv", "Please send"}}, true, "Send CV",
       "Dear Mrs. Smith,\r\nPlease send\r\n\r\n", {}},
      {"refusal", LetterKind::Refusal, female, {{"Code", "100"}, {"Refusal", "Sorry"}}, true, "Refusal",
       "Dear Mrs. Smith,\r\nSorry\r\n\r\n", {}},
      {"status not empty", LetterKind::Invitation, with(female, "Status", "Refusal was sent"), invitation("Hello"),
       false, "Refusal was sent", "old\r\n", {kMismatch}},
      {"code differs", LetterKind::Invitation, female, {{"Code", "200"}, {"Invitation", "Hello"}}, false, "",
       "old\r\n", {kMismatch}},
      {"code differs in case only", LetterKind::Invitation, with(female, "Code", "abc"),
       {{"Code", "ABC"}, {"Invitation", "Hello"}}, false, "", "old\r\n", {kMismatch}},
      {"both codes empty", LetterKind::Invitation, with(female, "Code", ""), {{"Invitation", "Hello"}}, false, "",
       "old\r\n", {kMismatch}},
      {"status checked before the template", LetterKind::Refusal, with(female, "Status", "Send CV"),
       {{"Code", "100"}}, false, "Send CV", "old\r\n", {kMismatch}},
      {"invitation without text", LetterKind::Invitation, female, invitation("\r\nlater text\r\n"), false, "",
       "old\r\n", {"error: There is no text for an Interview inviatation"}},
      {"send cv without text", LetterKind::SendCv, female, {{"Code", "100"}}, false, "", "old\r\n",
       {"error: There is no text for Send CV"}},
      {"refusal without text", LetterKind::Refusal, female, {{"Code", "100"}, {"Invitation", "Hello"}}, false, "",
       "old\r\n", {"error: There is no text for a Refusal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh tables for each case, so a letter written in an earlier case cannot set the Status
    // seen by a later one.
    dz::testing::FreshWorkspace fresh;  // each case on fresh tables
    data::Workspace& ws = fresh.ws;
    addRow(ws.profiles, c.profile);
    addRow(ws.candidates, c.candidate);
    dz::testing::ScriptedDialogs dialogs;

    EXPECT_EQ(writeLetter(ws, dialogs, c.kind), c.written);
    EXPECT_EQ(dialogs.shown, c.shown);
    // Failures also leave the candidate table browsing, not in edit mode.
    EXPECT_EQ(ws.candidates.state(), data::TableState::Browsing);  // posted in every case
    // A separate table opened on the same file shows what was stored, not the workspace's pending
    // state.
    data::Table check(data::candidateFields());
    check.setLocation(ws.paths.base, data::kCandidateTableName);
    check.open();
    EXPECT_EQ(check.fieldByName("Status").asString(), c.status);
    EXPECT_EQ(check.fieldByName("Correspondence").asString(), c.correspondence);
    // The candidate's Code is never changed by writing a letter.
    EXPECT_EQ(check.fieldByName("Code").asString(), c.candidate.at("Code"));
  }
}

TEST_F(LettersTest, EmptyCandidateTableCreatesNothing) {
  addRow(workspace_.profiles, {{"Code", ""}, {"Invitation", "Hello"}});
  for (const auto kind : {LetterKind::Invitation, LetterKind::SendCv, LetterKind::Refusal}) {
    // With no candidate row, the empty profile code has nothing to match. Each kind gives the
    // mismatch message, and no row is inserted.
    EXPECT_FALSE(writeLetter(workspace_, dialogs_, kind));
  }
  EXPECT_EQ(dialogs_.shown, (Strings{kMismatch, kMismatch, kMismatch}));
  EXPECT_TRUE(workspace_.candidates.isEmpty());
  EXPECT_EQ(workspace_.candidates.state(), data::TableState::Browsing);
}

TEST_F(LettersTest, UnsavedTemplateTextIsUsed) {
  setUpRows({{"Code", "100"}, {"Gender", "Male"}, {"Lastname", "Meier"}}, {{"Code", "100"}, {"Refusal", "Saved"}});
  // Text pending in the template control is used for the letter, while the profile keeps its
  // stored "Saved".
  workspace_.refusal.setText("Typed\r\nnot saved");  // pending in the profile's template control

  ASSERT_TRUE(writeLetter(workspace_, dialogs_, LetterKind::Refusal));
  EXPECT_EQ(correspondence(), "Dear Mr. Meier,\r\nTyped\r\nnot saved\r\n\r\n");
  EXPECT_EQ(storedProfiles("Refusal"), Strings{"Saved"});
}

TEST_F(LettersTest, SecondPressKeepsTheFirstLetter) {
  setUpRows({{"Code", "100"}, {"Gender", "Female"}, {"Lastname", "Smith"}},
            {{"Code", "100"}, {"Invitation", "First"}, {"Sendcv", "Second"}});
  ASSERT_TRUE(writeLetter(workspace_, dialogs_, LetterKind::Invitation));
  // The first letter set Status, so the second press fails the Status check and changes nothing.
  EXPECT_FALSE(writeLetter(workspace_, dialogs_, LetterKind::SendCv));
  EXPECT_EQ(dialogs_.shown, Strings{kMismatch});
  EXPECT_EQ(status(), "Interview invitation");
  EXPECT_EQ(correspondence(), "Dear Mrs. Smith,\r\nFirst\r\n\r\n");
  // The history has the letter written, and nothing of the refused second press.
  const auto history = privacy::historyOf(workspace_.candidates, workspace_.candidates.rowIds().at(0));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].event, privacy::Event::LetterWritten);
  EXPECT_EQ(history[0].detail, "Interview invitation");
  // The correspondence control shows the text that was stored.
  EXPECT_EQ(workspace_.correspondence.text(), correspondence());
}

TEST_F(LettersTest, LongTemplateLinesAreCutAsTheControlGivesThem) {
  const std::string longLine(5000, 'x');
  setUpRows({{"Code", "100"}}, {{"Code", "100"}, {"Invitation", longLine}});
  ASSERT_TRUE(writeLetter(workspace_, dialogs_, LetterKind::Invitation));
  // A 5000-character line arrives as 4096 characters, followed by its CRLF and the letter's
  // closing CRLF.
  EXPECT_EQ(correspondence(), std::string(4096, 'x') + "\r\n\r\n");
}

}  // namespace
}  // namespace dz::candidates
