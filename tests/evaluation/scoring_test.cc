#include "evaluation/scoring.h"

#include <gtest/gtest.h>

#include "candidates/workspace_fixture.h"
#include "data/bindings.h"
#include "evaluation/errors.h"

namespace dz::evaluation {
namespace {

using dz::testing::Fields;
using Strings = std::vector<std::string>;

Fields with(Fields fields, std::initializer_list<std::pair<const std::string, std::string>> changes) {
  for (const auto& [name, value] : changes) fields[name] = value;
  return fields;
}

const Fields kExampleProfile{{"Code", "100"},       {"Gender", "Female"},  {"Agefrom", "25"},
                             {"Ageto", "40"},       {"Education1", "Diploma"}, {"Computer1", "Excel"},
                             {"Computer2", "Word"}, {"Language1", "English"}};

const Fields kExampleCandidate{{"Code", "100"},
                               {"Points", "9"},
                               {"Gender", "Female"},
                               {"Datebirth", "1980-05-12"},
                               {"Education", "1998-2002 #a4#Diploma#a5# University"},
                               {"Computer", "Excel#e1#good\r\nWord#e1#basic"},
                               {"Languages", "english#f1#fluent"}};

struct Candidate {
  Fields fields;
  std::string points;  // expected afterwards
};

struct ScoringCase {
  const char* name;
  Fields profile;
  int year;
  std::vector<Candidate> candidates;
  Strings shown;
};

class ScoringTest : public dz::testing::WorkspaceTest {
 protected:
  void setUpRows(const Fields& profile, const std::vector<Fields>& candidates) {
    addRow(workspace_.profiles, profile);
    for (const auto& c : candidates) addRow(workspace_.candidates, c);
    workspace_.candidates.first();
  }
};

TEST_F(ScoringTest, Cases) {
  const Fields plain{{"Code", "100"}, {"Points", "9"}, {"Computer", "Excel#e1#"}};
  const Fields excel{{"Code", "100"}, {"Computer1", "Excel"}};
  const ScoringCase cases[] = {
      {"worked example",
       kExampleProfile,
       2010,
       {{kExampleCandidate, "3"},
        {with(kExampleCandidate, {{"Datebirth", "1970-01-01"}}), "3"},   // age 39
        {with(kExampleCandidate, {{"Datebirth", "1969-12-31"}}), "0"},   // age 40, not below Ageto
        {with(kExampleCandidate, {{"Datebirth", "1984-01-01"}}), "0"},   // age 25, not above Agefrom
        {with(kExampleCandidate, {{"Datebirth", "1983-12-31"}}), "3"},   // age 26
        {with(kExampleCandidate, {{"Datebirth", ""}}), "3"},             // no age check
        {with(kExampleCandidate, {{"Code", "200"}}), "0"},
        {with(kExampleCandidate, {{"Code", "100 "}}), "0"},
        {with(kExampleCandidate, {{"Gender", "female"}}), "0"}},
       {}},
      {"no criteria filled", {{"Code", "100"}}, 2010, {{kExampleCandidate, "0"}}, {}},
      {"empty profile code scores candidates with an empty code",
       {{"Computer1", "Excel"}},
       2010,
       {{with(plain, {{"Code", ""}}), "1"}, {plain, "0"}},
       {"message: Please select an Evaluation"}},
      {"no cap: two equal fields, two equal lines",
       {{"Code", "100"}, {"Computer1", "Excel"}, {"Computer3", "Excel"}, {"Education1", "Diploma"}},
       2010,
       {{plain, "2"},
        {{{"Code", "100"}, {"Education", "#a4#Diploma#a5#\r\n2001 #a4#Diploma#a5# again\r\n"}}, "2"},
        {{{"Code", "100"}, {"Computer", "Excel#e1#\r\nExcel#e1#"}}, "4"}},
       {}},
      {"equal bounds let no age pass",
       with(excel, {{"Agefrom", "30"}, {"Ageto", "30"}}),
       2010,
       {{with(plain, {{"Datebirth", "1979-06-01"}}), "0"},  // age 30
        {plain, "1"}},
       {}},
      {"one bound only: no age check",
       with(excel, {{"Agefrom", "30"}}),
       2010,
       {{with(plain, {{"Datebirth", "2000-01-01"}}), "1"}},
       {}},
      {"born in the current year is aged -1",
       with(excel, {{"Agefrom", "-2"}, {"Ageto", "5"}}),
       2010,
       {{with(plain, {{"Datebirth", "2010-01-01"}}), "1"}},
       {}},
      {"age -1 is not above -1",
       with(excel, {{"Agefrom", "-1"}, {"Ageto", "5"}}),
       2010,
       {{with(plain, {{"Datebirth", "2010-01-01"}}), "0"}},
       {}},
      {"must-criteria compare exactly",
       with(excel, {{"Gender", "Male"}, {"Family", "married"}, {"Nationality", "Germany"}}),
       2010,
       {{with(plain, {{"Gender", "Male"}, {"Family", "married"}, {"Nationality", "Germany"}}), "1"},
        {with(plain, {{"Gender", "Female"}, {"Family", "married"}, {"Nationality", "Germany"}}), "0"},
        {with(plain, {{"Gender", "Male"}, {"Family", "single"}, {"Nationality", "Germany"}}), "0"},
        {with(plain, {{"Gender", "Male"}, {"Family", "married"}, {"Nationality", "Germany "}}), "0"},
        {with(plain, {{"Gender", "Male"}, {"Family", "married"}}), "0"}},
       {}},
      {"line ends, markers of the right field, lines cut to 4096 bytes",
       {{"Code", "100"}, {"Computer1", "Excel"}, {"Language1", "English"}, {"Stayabroad1", "Spain"},
        {"Education1", "MBA"}},
       2010,
       {{{{"Code", "100"},
          {"Computer", "x#e1#\rExcel#e1#\nExcel#e1#\r\n\r\nEnglish#f1#"},
          {"Languages", "English#f1#\r\nSpain#g1#"},
          {"Stayabroad", "Spain#g1#\r\n\r\n"}},
         "4"},
        {{{"Code", "100"}, {"Education", std::string(4090, ' ') + "#a4#MBA#a5#"}}, "0"},
        {{{"Code", "100"}, {"Education", std::string(4085, ' ') + "#a4#MBA#a5#"}}, "1"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::testing::FreshWorkspace fresh;  // each case on fresh tables
    data::Workspace& ws = fresh.ws;
    addRow(ws.profiles, c.profile);
    Strings expected;
    for (const auto& candidate : c.candidates) {
      addRow(ws.candidates, candidate.fields);
      expected.push_back(candidate.points);
    }
    dz::testing::ScriptedDialogs dialogs;

    scoreCandidates(ws, dialogs, FixedClock({c.year, 6, 15}));
    EXPECT_EQ(dialogs.shown, c.shown);
    data::Table check(data::candidateFields());
    check.setLocation(ws.paths.base, data::kCandidateTableName);
    check.open();
    Strings points;
    for (check.first(); !check.eof(); check.next()) points.push_back(check.fieldByName("Points").asString());
    EXPECT_EQ(points, expected);
  }
}

TEST_F(ScoringTest, PassEndsOnLastRecordWithTheMemoOnStayAbroadAndControlsStill) {
  std::vector<Fields> rows(20, kExampleCandidate);
  rows.back()["Stayabroad"] = "Spain#g1#";
  setUpRows(kExampleProfile, rows);
  data::RowList list(workspace_.candidates, {0, 1, 2, 3, 4});
  int updates = 0;
  list.setOnCurrentChanged([&] { ++updates; });
  list.setOnReset([&] { ++updates; });

  const auto summary = scoreCandidates(workspace_, dialogs_, FixedClock({2010, 1, 1}));
  EXPECT_EQ(summary.records, 20);
  EXPECT_EQ(summary.matching, 20);
  EXPECT_EQ(summary.withPoints, 20);
  EXPECT_EQ(summary.points, 60);
  EXPECT_LE(updates, 2);  // shown once at the end, not per row
  EXPECT_EQ(workspace_.candidates.currentRowId(), workspace_.candidates.rowIds().back());
  EXPECT_TRUE(workspace_.candidates.eof());
  EXPECT_EQ(workspace_.scoringMemo.fieldName(), "Stayabroad");
  EXPECT_EQ(workspace_.scoringMemo.text(), "Spain#g1#");
  EXPECT_EQ(list.text(19, 1), "3");
  EXPECT_EQ(storedCandidates("Points"), Strings(20, "3"));
}

TEST_F(ScoringTest, EmptyCandidateTableIsLeftUntouched) {
  addRow(workspace_.profiles, kExampleProfile);
  const auto summary = scoreCandidates(workspace_, dialogs_, FixedClock({2010, 1, 1}));
  EXPECT_EQ(summary.records, 0);
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(workspace_.candidates.isEmpty());
  EXPECT_EQ(workspace_.candidates.state(), data::TableState::Browsing);
}

// A bound that is no whole number stops the pass at the first candidate whose age check needs it;
// the records before keep their new points (committed), that one and the rest keep their old ones.
TEST_F(ScoringTest, BadAgeBoundStopsThePassKeepingEarlierRecords) {
  struct Case {
    const char* name;
    Fields bounds;
    std::vector<Fields> candidates;
    std::string message;
    Strings points;
  };
  const Fields noBirth{{"Code", "100"}, {"Points", "9"}, {"Computer", "Excel#e1#"}};
  const Case cases[] = {
      {"bad Agefrom",
       {{"Agefrom", "abc"}, {"Ageto", "40"}},
       {noBirth, with(noBirth, {{"Code", "200"}}), with(noBirth, {{"Datebirth", "1980-01-01"}}), noBirth},
       "'abc' ist kein gültiger Integerwert",
       {"1", "0", "9", "9"}},
      {"bad Ageto, converted only above Agefrom",
       {{"Agefrom", "30"}, {"Ageto", "3O"}},
       {with(noBirth, {{"Datebirth", "1990-01-01"}}), with(noBirth, {{"Datebirth", "1970-01-01"}}), noBirth},
       "'3O' ist kein gültiger Integerwert",
       {"0", "9", "9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::testing::FreshWorkspace fresh;  // each case on fresh tables
    data::Workspace& ws = fresh.ws;
    Fields profile{{"Code", "100"}, {"Computer1", "Excel"}};
    profile.insert(c.bounds.begin(), c.bounds.end());
    addRow(ws.profiles, profile);
    for (const auto& candidate : c.candidates) addRow(ws.candidates, candidate);
    data::FieldBinding shownPoints{ws.candidates, "Points"};

    try {
      scoreCandidates(ws, dialogs_, FixedClock({2010, 1, 1}));
      ADD_FAILURE() << "the pass did not stop";
    } catch (const NotAnInteger& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    data::Table check(data::candidateFields());
    check.setLocation(ws.paths.base, data::kCandidateTableName);
    check.open();
    Strings points;
    for (check.first(); !check.eof(); check.next()) points.push_back(check.fieldByName("Points").asString());
    EXPECT_EQ(points, c.points);
    EXPECT_EQ(ws.candidates.state(), data::TableState::Browsing);
    ws.candidates.first();  // the controls follow the table again
    EXPECT_EQ(shownPoints.text(), c.points.front());

    // The table is usable afterwards: a corrected profile scores everyone.
    ws.profiles.edit();
    ws.profiles.fieldByName("Agefrom").setAsString("");
    ws.profiles.post();
    scoreCandidates(ws, dialogs_, FixedClock({2010, 1, 1}));
  }
}

}  // namespace
}  // namespace dz::evaluation
