#include "data/candidate_search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "data/codepage.h"
#include "data/errors.h"
#include "data/field_lists.h"
#include "data/workspace.h"
#include "support/temp_dir.h"

namespace dz::data {
namespace {

using dz::testing::TempDir;
using Row = std::map<std::string, std::string>;  // field name -> UTF-8 text

// UTF-8 of the test's source as the program holds it, and back.
std::string held(std::string_view utf8) { return fromUtf8Lossy(utf8, systemCodePage()); }
std::string shown(std::string_view text) { return toUtf8Lossy(text, systemCodePage()); }

class CandidateSearchTest : public ::testing::Test {
 protected:
  CandidateSearchTest() : ws_(firstStart(dir_)) { ws_.openTables(); }

  static AppPaths firstStart(const TempDir& in) {
    AppPaths p{in.path() / "home"};
    p.createOnFirstStart();
    return p;
  }

  std::int64_t add(const Row& row) {
    Table& t = ws_.candidates;
    t.insert();
    for (const auto& [name, text] : row) t.fieldByName(name).setAsString(held(text));
    t.post();
    return *t.currentRowId();
  }

  CandidateSearch search() { return CandidateSearch(ws_.candidates.filePath()); }

  // Last names of the hits of `text`, best first.
  std::vector<std::string> namesFound(std::string_view text) {
    std::vector<std::string> names;
    for (const auto& hit : search().find(held(text))) {
      const int position = candidate::kLastname;
      names.push_back(shown(ws_.candidates.storedValues(hit.rowId, std::span(&position, 1))[0]));
    }
    return names;
  }

  TempDir dir_;
  Workspace ws_;
};

TEST_F(CandidateSearchTest, QueriesFindWordsAndPrefixesWithCaseAndAccentsFoldedAndSyntaxAsText) {
  add({{"Lastname", "Müller"}, {"Summary", "Bilanzierung nach HGB, TU Dresden"}, {"Email", "mm@example.de"}});
  add({{"Lastname", "Dupont"}, {"Correspondence", "Einladung verschickt"}, {"Languages", "Français (C2)"}});
  add({{"Lastname", "Schmidt"}, {"Employment", "C++ \"AND\" (Qt) - 5 Jahre*"}, {"Status", "Absage"}});
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"muller", {"Müller"}},
      {"MÜLLER", {"Müller"}},
      {"dresden", {"Müller"}},
      {"bilanz", {"Müller"}},
      {"tu dresden", {"Müller"}},
      {"einladung", {"Dupont"}},  // a word only in Correspondence
      {"francais", {"Dupont"}},
      {"hgb dupont", {}},  // every word must be found in one candidate
      {"nirgendwo", {}},
      {"", {}},
      {"\"", {}},
      {"*", {}},
      {"-", {}},
      {"()", {}},
      {"AND", {"Schmidt"}},  // a word, not an operator
      {"\"AND\"", {"Schmidt"}},
      {"(qt)", {"Schmidt"}},
      {"c++ -jahre", {"Schmidt"}},
      {"NOT OR NEAR", {}},
      {"mm@example.de", {"Müller"}},
      {"absage", {"Schmidt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(namesFound(c.query), c.names);
  }
}

TEST_F(CandidateSearchTest, HitNamesTheBestFieldWithASnippetAndRanksByRelevance) {
  add({{"Lastname", "Weber"}, {"Summary", "Erfahrung im Controlling, dann lange Jahre Buchhaltung"}});
  add({{"Lastname", "Controlling"}, {"Education", "Controlling und Controlling"}});
  const auto hits = search().find("controlling");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(shown(ws_.candidates.storedValues(hits[0].rowId, std::vector<int>{candidate::kLastname})[0]),
            "Controlling");
  EXPECT_EQ(hits[1].field, candidate::kSummary);
  EXPECT_NE(hits[1].snippet.find("Controlling"), std::string::npos) << hits[1].snippet;
  EXPECT_EQ(search().find("buchhaltung controlling")[0].field, candidate::kSummary);
  EXPECT_EQ(search().find("controlling", 1).size(), 1u);
}

TEST_F(CandidateSearchTest, IndexFollowsEditsDeletionsAndIsBuiltForAnOlderFile) {
  const auto a = add({{"Lastname", "Alpha"}, {"Summary", "Buchhaltung"}});
  add({{"Lastname", "Beta"}, {"Summary", "Vertrieb"}});
  Table& t = ws_.candidates;
  t.moveTo(a);
  t.edit();
  t.fieldByName("Summary").setAsString("Marketing");
  t.post();
  EXPECT_EQ(namesFound("buchhaltung"), std::vector<std::string>{});
  EXPECT_EQ(namesFound("marketing"), std::vector<std::string>{"Alpha"});
  // A pass over a field that is not indexed leaves the index as it is.
  const int inputs[] = {candidate::kCode};
  t.computeField(candidate::kPoints, inputs, [](const RowValues&) { return std::string("7"); });
  t.moveTo(a);
  t.remove();
  EXPECT_EQ(namesFound("marketing"), std::vector<std::string>{});
  EXPECT_NO_THROW(search().checkIndex());

  // A file from before the index: dropped here, made again (with every row) on the next open.
  {
    CandidateSearch s = search();
    EXPECT_TRUE(s.hasIndex());
    EXPECT_GT(s.indexBytes(), 0);
  }
  t.close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(t.filePath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "DROP TRIGGER candidate_search_v1_insert; DROP TRIGGER candidate_search_v1_update; "
                     "DROP TRIGGER candidate_search_v1_delete; DROP TABLE candidate_search",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_FALSE(search().hasIndex());
  ws_.openTables();
  EXPECT_TRUE(search().hasIndex());
  EXPECT_EQ(namesFound("vertrieb"), std::vector<std::string>{"Beta"});
  EXPECT_NO_THROW(search().checkIndex());
}

TEST_F(CandidateSearchTest, AProcessKilledInsideATransactionLeavesIndexAndTableInStep) {
  add({{"Lastname", "Vorher"}, {"Summary", "bleibt"}});
  ws_.candidates.close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Workspace other(ws_.paths);
    other.openTables();
    other.candidates.runAtomically([&] {
      for (int i = 0; i < 50; ++i) {
        other.candidates.insert();
        other.candidates.fieldByName("Summary").setAsString("verloren");
        other.candidates.post();
      }
      other.candidates.first();
      other.candidates.edit();
      other.candidates.fieldByName("Summary").setAsString("geaendert");
      other.candidates.post();
      kill(getpid(), SIGKILL);
    });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ws_.openTables();
  EXPECT_NO_THROW(search().checkIndex());
  EXPECT_EQ(namesFound("verloren"), std::vector<std::string>{});
  EXPECT_EQ(namesFound("bleibt"), std::vector<std::string>{"Vorher"});
}

TEST_F(CandidateSearchTest, CheckIndexFindsAnIndexThatDisagrees) {
  add({{"Lastname", "Echt"}});
  ws_.candidates.close();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ws_.candidates.filePath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "DROP TRIGGER candidate_search_v1_update; UPDATE resumetotal SET Lastname = 'Falsch'",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  EXPECT_THROW(search().checkIndex(), TableError);
}

TEST_F(CandidateSearchTest, DuplicatesByAddressOrByNameAndBirthDateNeverByNameAlone) {
  const auto marie =
      add({{"Lastname", "Dupont"}, {"Email", "marie.dupont@example.fr"}, {"Datebirth", "1980-02-01"}});
  const auto pierre =
      add({{"Lastname", "Dupont"}, {"Email", "pierre@example.fr"}, {"Datebirth", "1975-06-30"}});
  const auto hans = add({{"Lastname", "Müller"}, {"Email", "hm@example.de"}, {"Datebirth", "1978-11-23"}});
  const auto again = add({{"Lastname", "Dupont"}, {"Email", "\"Dupont, Marie\" <MARIE.DUPONT@example.fr>"}});
  const auto hans2 =
      add({{"Lastname", " MÜLLER "}, {"Email", "hans@other.example"}, {"Datebirth", "1978-11-23"}});
  const auto other = add({{"Lastname", "Müller"}, {"Datebirth", "1990-01-01"}});
  const CandidateSearch s = search();

  const auto rows = [](const std::vector<DuplicateMatch>& m) {
    std::vector<std::pair<std::int64_t, DuplicateReason>> out;
    for (const auto& d : m) out.emplace_back(d.rowId, d.reason);
    return out;
  };
  using P = std::vector<std::pair<std::int64_t, DuplicateReason>>;
  EXPECT_EQ(rows(s.duplicatesOf(again)), (P{{marie, DuplicateReason::Email}}));
  EXPECT_EQ(rows(s.duplicatesOf(hans2)), (P{{hans, DuplicateReason::NameAndBirth}}));
  EXPECT_EQ(rows(s.duplicatesOf(pierre)), P{});
  EXPECT_EQ(rows(s.duplicatesOf(other)), P{});
  EXPECT_EQ(rows(s.duplicatesOf(9999)), P{});

  const auto groups = s.duplicateGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(rows(groups[0]), (P{{marie, DuplicateReason::Email}, {again, DuplicateReason::Email}}));
  EXPECT_EQ(rows(groups[1]),
            (P{{hans, DuplicateReason::NameAndBirth}, {hans2, DuplicateReason::NameAndBirth}}));
}

TEST(CandidateKeys, AddressAndNameNormalisation) {
  EXPECT_EQ(normalizedEmail("\"Dupont, Marie\" <MARIE.DUPONT@Example.FR>"), "marie.dupont@example.fr");
  EXPECT_EQ(normalizedEmail("  a@b.c "), "a@b.c");
  EXPECT_EQ(normalizedEmail("kein Konto"), "");
  EXPECT_EQ(foldedName(" MÜLLER "), "muller");
  EXPECT_EQ(foldedName("Łukasz Żółć"), "lukasz zolc");
  EXPECT_EQ(foldedName("ÆRØ ß"), "æro ß");
  EXPECT_EQ(foldedName("\xff\xfe"), "\xff\xfe");
}

}  // namespace
}  // namespace dz::data
