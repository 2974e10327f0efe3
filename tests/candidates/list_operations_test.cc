#include "candidates/list_operations.h"

#include <gtest/gtest.h>

#include <functional>

#include "candidates/workspace_fixture.h"
#include "privacy/history.h"

namespace dz::candidates {
namespace {

using dz::testing::Fields;
using Strings = std::vector<std::string>;

class ListOperationsTest : public dz::testing::WorkspaceTest {
 protected:
  void addCandidates(const std::vector<Fields>& rows) {
    for (const auto& row : rows) addRow(workspace_.candidates, row);
    workspace_.candidates.first();
  }
};

TEST_F(ListOperationsTest, SaveCodeWritesEditTextUnchanged) {
  addCandidates({{{"Code", "100"}, {"Lastname", "Smith"}}, {{"Code", "200"}, {"Lastname", "Jones"}}});
  workspace_.candidates.next();  // Jones is current

  saveCode(workspace_, " 300 ");
  EXPECT_EQ(storedCandidates("Code"), (Strings{"100", " 300 "}));
  saveCode(workspace_, "");
  EXPECT_EQ(storedCandidates("Code"), (Strings{"100", ""}));
  EXPECT_EQ(storedCandidates("Lastname"), (Strings{"Smith", "Jones"}));
  EXPECT_EQ(workspace_.candidates.state(), data::TableState::Browsing);
}

TEST_F(ListOperationsTest, SaveCodeOnEmptyTableAddsRowHoldingOnlyTheCode) {
  saveCode(workspace_, "100");
  const auto rows = allCandidateValues();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(data::candidateFields()[i].name);
    ASSERT_EQ(rows[i].size(), 1u);
    EXPECT_EQ(rows[i][0], i == data::candidate::kCode ? "100" : "");
  }
}

// The three operations that ask first, against scripted answers, on empty and non-empty tables.
struct ConfirmedCase {
  const char* name;
  std::function<bool(data::Workspace&, data::Dialogs&)> operation;
  std::string question;
  bool answer;
  bool withRows;
  Strings codesAfter;          // stored codes afterwards
  Strings statusAfter;         // stored statuses afterwards
  Strings correspondenceAfter;  // stored correspondence afterwards
};

TEST_F(ListOperationsTest, ConfirmedOperations) {
  const std::string deleteCv = "CAUTION !!!\rDo you want to DELETE this cv?";
  const std::string deleteAll = "CAUTION !!!\rDo you want to DELETE ALL cvs?";
  const std::string deleteStatusText = "CAUTION !!!\rDo you want to DELETE already existing correspondence?";
  const ConfirmedCase cases[] = {
      {"delete yes", deleteCandidate, deleteCv, true, true, {"200"}, {""}, {""}},
      {"delete no", deleteCandidate, deleteCv, false, true, {"100", "200"}, {"Refusal", ""}, {"Dear\r\n", ""}},
      {"delete yes on empty table", deleteCandidate, deleteCv, true, false, {}, {}, {}},
      {"delete all yes", deleteAllCandidates, deleteAll, true, true, {}, {}, {}},
      {"delete all no", deleteAllCandidates, deleteAll, false, true, {"100", "200"}, {"Refusal", ""}, {"Dear\r\n", ""}},
      {"delete all yes on empty table", deleteAllCandidates, deleteAll, true, false, {}, {}, {}},
      {"delete status yes", deleteStatus, deleteStatusText, true, true, {"100", "200"}, {"", ""}, {"", ""}},
      {"delete status no", deleteStatus, deleteStatusText, false, true, {"100", "200"}, {"Refusal", ""},
       {"Dear\r\n", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::testing::FreshWorkspace fresh;  // each case on fresh tables
    data::Workspace& ws = fresh.ws;
    if (c.withRows) {
      addRow(ws.candidates, {{"Code", "100"}, {"Points", "7"}, {"Status", "Refusal"}, {"Correspondence", "Dear\r\n"}});
      addRow(ws.candidates, {{"Code", "200"}});
      ws.candidates.first();
    }
    dz::testing::ScriptedDialogs dialogs;
    dialogs.warningAnswers = {c.answer};

    EXPECT_EQ(c.operation(ws, dialogs), c.answer);
    EXPECT_EQ(dialogs.shown, Strings{"warning: " + c.question});

    data::Table check(data::candidateFields());
    check.setLocation(ws.paths.base, data::kCandidateTableName);
    check.open();
    Strings codes, statuses, letters, points;
    for (check.first(); !check.eof(); check.next()) {
      codes.push_back(check.field(data::candidate::kCode).asString());
      statuses.push_back(check.field(data::candidate::kStatus).asString());
      letters.push_back(check.field(data::candidate::kCorrespondence).asString());
      points.push_back(check.field(data::candidate::kPoints).asString());
    }
    EXPECT_EQ(codes, c.codesAfter);
    EXPECT_EQ(statuses, c.statusAfter);
    EXPECT_EQ(letters, c.correspondenceAfter);
    if (!codes.empty() && codes[0] == "100") {
      EXPECT_EQ(points[0], "7");
    }
    EXPECT_TRUE(ws.candidates.active());
    EXPECT_EQ(ws.candidates.state(), data::TableState::Browsing);
    EXPECT_EQ(ws.correspondence.text(), ws.candidates.field(data::candidate::kCorrespondence).asString());
  }
}

TEST_F(ListOperationsTest, DeleteAllDropsUnsavedCorrespondenceAndShowsEmptyControls) {
  addCandidates({{{"Code", "100"}, {"Correspondence", "old\r\n"}}});
  workspace_.correspondence.setText("typed, not saved\r\n");
  dialogs_.warningAnswers = {true};

  deleteAllCandidates(workspace_, dialogs_);
  EXPECT_TRUE(storedCandidates("Code").empty());
  EXPECT_EQ(workspace_.correspondence.text(), "");
  EXPECT_FALSE(workspace_.correspondence.modified());
  EXPECT_TRUE(workspace_.candidates.isEmpty());
}

TEST_F(ListOperationsTest, SaveStoresTypedCorrespondenceAndOnlyThat) {
  addCandidates({{{"Code", "100"}, {"Status", "Send CV"}, {"Correspondence", "old\r\n"}}});
  const auto before = allCandidateValues();

  saveCorrespondence(workspace_);  // nothing changed: written back as it was
  EXPECT_EQ(allCandidateValues(), before);

  workspace_.correspondence.setText("Dear Mr. Smith,\r\nnew text\r\n");
  saveCorrespondence(workspace_);
  auto expected = before;
  expected[data::candidate::kCorrespondence] = {"Dear Mr. Smith,\r\nnew text\r\n"};
  EXPECT_EQ(allCandidateValues(), expected);
  EXPECT_EQ(workspace_.candidates.state(), data::TableState::Browsing);
}

TEST_F(ListOperationsTest, DeleteStatusLeavesEveryOtherFieldAsItWas) {
  addCandidates({{{"Code", "100"},
                  {"Points", "3"},
                  {"Lastname", "Smith"},
                  {"Status", "Interview invitation was sent"},
                  {"Correspondence", "Dear Mrs. Smith,\r\n"},
                  {"Gender", "Female"},
                  {"Datebirth", "1980-05-12"},
                  {"Email", "smith@example.org"}}});
  auto expected = allCandidateValues();
  expected[data::candidate::kStatus] = {""};
  expected[data::candidate::kCorrespondence] = {""};
  dialogs_.warningAnswers = {true};

  deleteStatus(workspace_, dialogs_);
  EXPECT_EQ(allCandidateValues(), expected);
  const auto history = privacy::historyOf(workspace_.candidates, workspace_.candidates.rowIds().at(0));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].event, privacy::Event::StatusDeleted);
  EXPECT_EQ(history[0].detail, "Interview invitation was sent");
}

TEST_F(ListOperationsTest, DeleteCandidateDropsItsHistoryOnly) {
  addCandidates({{{"Lastname", "Smith"}}, {{"Lastname", "Jones"}}});
  const std::vector<std::int64_t> rows = workspace_.candidates.rowIds();
  privacy::completeHistory(workspace_.candidates);
  privacy::keepUntil(workspace_.candidates, rows[0], {2030, 1, 1});
  workspace_.candidates.moveTo(rows[0]);
  dialogs_.warningAnswers = {true};
  ASSERT_TRUE(deleteCandidate(workspace_, dialogs_));
  EXPECT_TRUE(privacy::historyOf(workspace_.candidates, rows[0]).empty());
  EXPECT_FALSE(privacy::keptUntil(workspace_.candidates, rows[0]));
  EXPECT_EQ(privacy::historyOf(workspace_.candidates, rows[1]).size(), 1u);
}

}  // namespace
}  // namespace dz::candidates
