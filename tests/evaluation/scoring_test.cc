/*
 * Tests scoreCandidates, which matches each candidate row against the current evaluation profile
 * and stores the points it earns. A candidate passes only with the profile's code, equal
 * must-criteria and an age inside the limits. It then gets a point for each pair of a filled
 * profile criterion and a line of its memo fields whose tagged value equals that criterion. Each
 * case builds fresh tables, runs the pass with a FixedClock so that ages stay the same, and reads
 * Points back through a second table opened on the candidate file. Further tests cover the state
 * the pass leaves, an empty table, and a bad value that aborts the pass without changing any
 * points.
 */
#include "evaluation/scoring.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "candidates/workspace_fixture.h"
#include "data/bindings.h"
#include "evaluation/errors.h"

namespace dz::evaluation {
namespace {

using dz::testing::Fields;
using Strings = std::vector<std::string>;

// Copies the fields and overwrites or adds each named value, so a case can vary one field of the
// example.
Fields with(Fields fields, std::initializer_list<std::pair<const std::string, std::string>> changes) {
  for (const auto& [name, value] : changes) fields[name] = value;
  return fields;
}

// Code 100, Female, ages strictly between 25 and 40, and four criteria; the example candidate
// matches Diploma, Excel and Word but not English, since its line says english, so it scores 3.
const Fields kExampleProfile{{"Code", "100"},       {"Gender", "Female"},  {"Agefrom", "25"},
                             {"Ageto", "40"},       {"Education1", "Diploma"}, {"Computer1", "Excel"},
                             {"Computer2", "Word"}, {"Language1", "English"}};

// Memo fields hold one entry per line, with the value before the field's marker, or between #a4#
// and #a5# for education. Points starts at 9 so that a stored 0 shows the pass wrote it.
const Fields kExampleCandidate{{"Code", "100"},
                               {"Points", "9"},
                               {"Gender", "Female"},
                               {"Datebirth", "1980-05-12"},
                               {"Education", "1998-2002 #a4#Diploma#a5# University"},
                               {"Computer", "Excel#e1#good\r\nWord#e1#basic"},
                               {"Languages", "english#f1#fluent"}};

// One candidate row and the Points text it must hold after the pass.
struct Candidate {
  Fields fields;
  std::string points;  // expected afterwards
};

// A scoring case: the profile row, the clock's year, the candidates in table order, and the dialog
// lines the pass must show.
struct ScoringCase {
  const char* name;
  Fields profile;
  int year;
  std::vector<Candidate> candidates;
  Strings shown;
};

class ScoringTest : public dz::testing::WorkspaceTest {
 protected:
  // The stored field `name` of every candidate of `ws`, in natural order.
  static Strings storedIn(const data::Workspace& ws, std::string_view name) {
    data::Table check(data::candidateFields());
    check.setLocation(ws.paths.base, data::kCandidateTableName);
    check.open();
    Strings values;
    for (check.first(); !check.eof(); check.next()) values.push_back(check.fieldByName(name).asString());
    return values;
  }

  // Leaves the candidate table on its first row before a pass.
  void setUpRows(const Fields& profile, const std::vector<Fields>& candidates) {
    addRow(workspace_.profiles, profile);
    for (const auto& c : candidates) addRow(workspace_.candidates, c);
    workspace_.candidates.first();
  }
};

TEST_F(ScoringTest, Cases) {
  // Matches through one Excel line only, so against the one-criterion profile excel it scores 1.
  const Fields plain{{"Code", "100"}, {"Points", "9"}, {"Computer", "Excel#e1#"}};
  const Fields excel{{"Code", "100"}, {"Computer1", "Excel"}};
  // Age uses the clock's year alone: age = year − birth year − 1, so in 2010 a 1970 birth gives 39
  // and a 1969 birth gives 40. The age must lie strictly between Agefrom and Ageto, and the check
  // runs only when both limits and the birth date are filled. Code, gender, family and nationality
  // compare exactly, trailing blanks and letter case included.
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
  // There is no cap on points: two Excel criteria against two Excel lines give 2 × 2 = 4, and one
  // Diploma criterion against two Diploma lines gives 2. A marker counts only in its own field, so
  // English#f1# inside Computer earns nothing.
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

    // Lines are cut at 4096 bytes before the markers are searched. With 4090 leading blanks the
    // cut falls inside MBA, the end marker is lost and the candidate scores 0. With 4085 blanks
    // the end marker ends at byte 4096 and scores 1.
    scoreCandidates(ws, dialogs, FixedClock({c.year, 6, 15}));
    // Only the profile without a code shows a message, and its pass still runs, matching
    // candidates whose code is empty.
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
  // Twenty candidates at 3 points each give a summary of 60; only the last row differs, in
  // Stayabroad, so the memo shown afterwards proves the pass stopped on that row.
  std::vector<Fields> rows(20, kExampleCandidate);
  rows.back()["Stayabroad"] = "Spain#g1#";
  setUpRows(kExampleProfile, rows);
  // A list view over columns 0 to 4 whose refresh callbacks are counted.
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
  // The scoring memo is left bound to Stayabroad and shows the last row's value.
  EXPECT_EQ(workspace_.scoringMemo.fieldName(), "Stayabroad");
  EXPECT_EQ(workspace_.scoringMemo.text(), "Spain#g1#");
  // The list's last row shows the new points, so it was refreshed after the pass.
  EXPECT_EQ(list.text(19, 1), "3");
  EXPECT_EQ(storedCandidates("Points"), Strings(20, "3"));
}

// With no candidate rows the pass shows nothing, reports 0 records and leaves the table empty and
// browsing.
TEST_F(ScoringTest, EmptyCandidateTableIsLeftUntouched) {
  addRow(workspace_.profiles, kExampleProfile);
  const auto summary = scoreCandidates(workspace_, dialogs_, FixedClock({2010, 1, 1}));
  EXPECT_EQ(summary.records, 0);
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(workspace_.candidates.isEmpty());
  EXPECT_EQ(workspace_.candidates.state(), data::TableState::Browsing);
}

// A bad value on the third of five candidates changes no candidate's points: the error keeps its
// text and names the row, the last name and the field. A candidate's pending edit is kept.
TEST_F(ScoringTest, BadValueChangesNoPointsAndNamesTheCandidate) {
  // Each case sets the profile's age limits, five candidates, an optional raw birth date and the
  // exact error text.
  struct Case {
    const char* name;
    Fields bounds;
    std::vector<Fields> candidates;  // Points "9" each
    std::string badBirth;            // written into the third candidate's Datebirth behind the table's back
    std::string message;
  };
  const Fields noBirth{{"Code", "100"}, {"Points", "9"}, {"Computer", "Excel#e1#"}, {"Lastname", "Meier"}};
  const Fields born1980 = with(noBirth, {{"Datebirth", "1980-01-01"}});
  const Fields third = with(noBirth, {{"Lastname", "M\xFCller"}, {"Datebirth", "1990-01-01"}});
  // Limits are converted only when needed. In the first case row 1 has no birth date and row 2
  // another code, so the bad Agefrom first fails on row 3. In the second case row 1 is aged 29,
  // not above 30, so Ageto is first converted for row 3, which is aged 49.
  const Case cases[] = {
      {"bad Agefrom",
       {{"Agefrom", "abc"}, {"Ageto", "40"}},
       {noBirth, with(born1980, {{"Code", "200"}}), third, born1980, noBirth},
       "",
       "'abc' ist kein gültiger Integerwert\n"
       "Candidate in row 3 (M\xC3\xBCller), field Agefrom of the evaluation profile"},
      {"bad Ageto, converted only above Agefrom",
       {{"Agefrom", "30"}, {"Ageto", "3O"}},
       {born1980, noBirth, with(third, {{"Datebirth", "1960-01-01"}, {"Lastname", ""}}), born1980, noBirth},
       "",
       "'3O' ist kein gültiger Integerwert\n"
       "Candidate in row 3 (no last name), field Ageto of the evaluation profile"},
      {"a birth date that is no date",
       {{"Agefrom", "20"}, {"Ageto", "60"}},
       {born1980, noBirth, third, born1980, noBirth},
       "abc",
       "'abc' ist kein gültiges Datum\nCandidate in row 3 (M\xC3\xBCller), field Datebirth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::testing::FreshWorkspace fresh;  // each case on fresh tables
    data::Workspace& ws = fresh.ws;
    Fields profile{{"Code", "100"}, {"Computer1", "Excel"}};
    profile.insert(c.bounds.begin(), c.bounds.end());
    addRow(ws.profiles, profile);
    for (const auto& candidate : c.candidates) addRow(ws.candidates, candidate);
    // The raw date goes straight into the candidate file through SQLite; rowid 3 is the third row
    // added to the fresh table.
    if (!c.badBirth.empty()) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(ws.paths.candidateTable().c_str(), &db), SQLITE_OK);
      const std::string sql = "UPDATE resumetotal SET Datebirth = '" + c.badBirth + "' WHERE rowid = 3";
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    ws.candidates.first();
    data::FieldBinding shownPoints{ws.candidates, "Points"};
    data::FieldBinding email{ws.candidates, "Email"};
    email.setText("typed@example.org");  // pending when the pass starts

    try {
      // Rows 1 and 2 are matched before the failure, yet none of their points may reach the file.
      scoreCandidates(ws, dialogs_, FixedClock({2010, 1, 1}));
      ADD_FAILURE() << "the pass did not stop";
    } catch (const data::ConversionError& e) {
      EXPECT_EQ(e.what(), c.message);
      // Bad limits throw NotAnInteger, a ConversionError; a bad date throws a ConversionError of
      // another class.
      EXPECT_EQ(dynamic_cast<const NotAnInteger*>(&e) != nullptr, c.badBirth.empty())
          << "the error's own class";
    }
    EXPECT_EQ(storedIn(ws, "Points"), Strings(5, "9"));
    EXPECT_EQ(storedIn(ws, "Email").front(), "typed@example.org") << "the pending edit was posted first";
    EXPECT_EQ(ws.candidates.state(), data::TableState::Browsing);
    EXPECT_EQ(shownPoints.text(), "9") << "the controls show the table again";

    // The table is usable afterwards: a corrected profile scores everyone.
    ws.profiles.edit();
    ws.profiles.fieldByName("Agefrom").setAsString("");
    ws.profiles.post();
    scoreCandidates(ws, dialogs_, FixedClock({2010, 1, 1}));
    const Strings scored = storedIn(ws, "Points");
    EXPECT_EQ(std::count(scored.begin(), scored.end(), "9"), 0);
  }
}

}  // namespace
}  // namespace dz::evaluation
