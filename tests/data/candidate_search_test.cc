#include "data/candidate_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "data/codepage.h"
#include "data/errors.h"
#include "data/field_lists.h"
#include "data/workspace.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace dz::data {
namespace {

using dz::testing::PostgresServer;
using dz::testing::TempDir;
using Row = std::map<std::string, std::string>;  // field name -> UTF-8 text

// UTF-8 of the test's source as the program holds it, and back.
std::string held(std::string_view utf8) { return fromUtf8Lossy(utf8, systemCodePage()); }
std::string shown(std::string_view text) { return toUtf8Lossy(text, systemCodePage()); }

enum class StoreKind { Sqlite, Postgres };

void PrintTo(StoreKind kind, std::ostream* out) {
  *out << (kind == StoreKind::Sqlite ? "SQLite" : "PostgreSQL");
}

// The program's tables in a base folder of their own: SQLite files, or a new database on the test
// server named by database.txt there. Rows are written through the table engine as the program
// writes them, and the search index is made as the program makes it on start (unless
// `withIndex` is false).
class Pool {
 public:
  explicit Pool(StoreKind kind, bool withIndex = true) : kind_(kind), ws_(firstStart(dir_, kind, uri_)) {
    if (withIndex)
      ws_.openTables();
    else
      ws_.candidates.open();
  }
  ~Pool() { PQfinish(conn_); }

  std::int64_t add(const Row& row) {
    Table& t = ws_.candidates;
    t.insert();
    for (const auto& [name, text] : row) t.fieldByName(name).setAsString(held(text));
    t.post();
    return *t.currentRowId();
  }
  void set(std::int64_t id, const std::string& field, const std::string& utf8) {
    Table& t = ws_.candidates;
    t.moveTo(id);
    t.edit();
    t.fieldByName(field).setAsString(held(utf8));
    t.post();
  }
  /// Sets `field` of every row in one pass.
  void setAll(const std::string& field, const std::string& utf8) {
    const int inputs[] = {candidate::kCode};
    const std::string value = held(utf8);
    ws_.candidates.computeField(ws_.candidates.fieldByName(field).position(), inputs,
                                [&](const RowValues&) { return value; });
  }
  void remove(std::int64_t id) {
    ws_.candidates.moveTo(id);
    ws_.candidates.remove();
  }
  /// Sets `field` of row `id` behind the index's back.
  void setUnindexed(std::int64_t id, const std::string& field, const std::string& utf8) {
    if (kind_ == StoreKind::Postgres) {
      run("ALTER TABLE resumetotal DISABLE TRIGGER candidate_search_v1_rows");
      run("UPDATE resumetotal SET \"" + field + "\" = $1 WHERE dz_row_id = $2", {utf8, std::to_string(id)});
      run("ALTER TABLE resumetotal ENABLE TRIGGER candidate_search_v1_rows");
      return;
    }
    ws_.candidates.close();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER candidate_search_v1_update", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_prepare_v2(db, ("UPDATE resumetotal SET \"" + field + "\" = ?1 WHERE rowid = ?2").c_str(), -1,
                           &stmt, nullptr),
        SQLITE_OK);
    sqlite3_bind_text(stmt, 1, utf8.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, id);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  std::string lastname(std::int64_t id) {
    const int position = candidate::kLastname;
    return shown(ws_.candidates.storedValues(id, std::span(&position, 1))[0]);
  }
  std::filesystem::path file() const { return ws_.candidates.filePath(); }
  Workspace& workspace() { return ws_; }

  /// On the server: runs `sql` with text parameters as the superuser; the first value of the first
  /// row.
  std::string run(const std::string& sql, const std::vector<std::string>& params = {}) {
    if (conn_ == nullptr) conn_ = PQconnectdb(uri_.c_str());
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = params.empty() ? PQexec(conn_, sql.c_str())
                                 : PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(r);
    std::string first = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return first;
  }

 private:
  static AppPaths firstStart(const TempDir& in, StoreKind kind, std::string& uri) {
    AppPaths p{in.path() / "home"};
    p.createOnFirstStart();
    if (kind == StoreKind::Postgres) {
      uri = PostgresServer::shared().createDatabase();
      std::ofstream(p.base / "database.txt") << uri << "\n";
    }
    return p;
  }

  StoreKind kind_;
  TempDir dir_;
  std::string uri_;
  Workspace ws_;
  PGconn* conn_ = nullptr;
};

class CandidateSearchTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  CandidateSearchTest() : pool_(std::make_unique<Pool>(GetParam())) {}

  std::int64_t add(const Row& row) { return pool_->add(row); }
  CandidateSearch search() { return CandidateSearch(pool_->file()); }

  // Last names of the hits of `text`, best first.
  std::vector<std::string> namesFound(std::string_view text) {
    std::vector<std::string> names;
    for (const auto& hit : search().find(held(text))) names.push_back(pool_->lastname(hit.rowId));
    return names;
  }

  std::unique_ptr<Pool> pool_;
};

INSTANTIATE_TEST_SUITE_P(Stores, CandidateSearchTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const ::testing::TestParamInfo<StoreKind>& kind) {
                           return kind.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST_P(CandidateSearchTest, QueriesFindWordsAndPrefixesWithCaseAndAccentsFoldedAndSyntaxAsText) {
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

TEST_P(CandidateSearchTest, HitNamesTheBestFieldWithASnippetAndRanksByRelevance) {
  add({{"Lastname", "Weber"}, {"Summary", "Erfahrung im Controlling, dann lange Jahre Buchhaltung"}});
  add({{"Lastname", "Controlling"}, {"Education", "Controlling und Controlling"}});
  const auto hits = search().find("controlling");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(pool_->lastname(hits[0].rowId), "Controlling");
  EXPECT_EQ(hits[1].field, candidate::kSummary);
  EXPECT_EQ(shown(hits[1].snippet), "Erfahrung im Controlling, dann lange Jahre Buchhaltung");
  EXPECT_EQ(search().find("buchhaltung controlling")[0].field, candidate::kSummary);
  EXPECT_EQ(search().find("controlling", 1).size(), 1u);
}

// Twelve words around the best group of matches, "…" where the field goes on, line breaks as
// blanks; a sentence that begins before the match is preferred.
TEST_P(CandidateSearchTest, SnippetsCutLongFieldsAroundTheMatch) {
  const auto id =
      add({{"Lastname", "Lang"},
           {"Correspondence",
            "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn vierzehn "
            "fünfzehn sechzehn siebzehn achtzehn neunzehn zwanzig einundzwanzig"},
           {"Employment",
            "Anfang ohne Punkt und weiter, bis ein Satz endet. Dann folgt der Teil\r\nmit "
            "Buchhaltung und Steuern im zweiten Satz, und noch viele weitere Worte danach hier"}});
  struct Case {
    const char* query;
    int field;
    const char* snippet;
  };
  const Case cases[] = {
      {"vierzehn", candidate::kCorrespondence,
       "…neun zehn elf zwölf dreizehn vierzehn fünfzehn sechzehn siebzehn achtzehn neunzehn zwanzig…"},
      {"eins", candidate::kCorrespondence, "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf…"},
      {"einundzwanzig", candidate::kCorrespondence,
       "…zehn elf zwölf dreizehn vierzehn fünfzehn sechzehn siebzehn achtzehn neunzehn zwanzig "
       "einundzwanzig"},
      {"steuern buchh", candidate::kEmployment,
       "…Dann folgt der Teil  mit Buchhaltung und Steuern im zweiten Satz, und…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto hits = search().find(held(c.query));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rowId, id);
    EXPECT_EQ(hits[0].field, c.field);
    EXPECT_EQ(shown(hits[0].snippet), c.snippet);
  }
}

TEST_P(CandidateSearchTest, IndexFollowsInsertsEditsAndDeletions) {
  const auto a = add({{"Lastname", "Alpha"}, {"Summary", "Buchhaltung"}});
  add({{"Lastname", "Beta"}, {"Summary", "Vertrieb"}});
  EXPECT_EQ(namesFound("buchhaltung"), std::vector<std::string>{"Alpha"});
  pool_->set(a, "Summary", "Marketing");
  EXPECT_EQ(namesFound("buchhaltung"), std::vector<std::string>{});
  EXPECT_EQ(namesFound("marketing"), std::vector<std::string>{"Alpha"});
  // A pass over a field that is not indexed leaves the index as it is.
  pool_->setAll("Points", "7");
  EXPECT_EQ(namesFound("marketing"), std::vector<std::string>{"Alpha"});
  pool_->remove(a);
  EXPECT_EQ(namesFound("marketing"), std::vector<std::string>{});
  EXPECT_EQ(namesFound("vertrieb"), std::vector<std::string>{"Beta"});
  const CandidateSearch s = search();
  EXPECT_NO_THROW(s.checkIndex());
  EXPECT_TRUE(s.hasIndex());
  EXPECT_GT(s.indexBytes(), 0);
}

TEST_P(CandidateSearchTest, CheckIndexFindsAnIndexThatDisagrees) {
  const auto id = add({{"Lastname", "Echt"}});
  pool_->setUnindexed(id, "Lastname", "Falsch");
  EXPECT_THROW(search().checkIndex(), TableError);
}

TEST_P(CandidateSearchTest, DuplicatesByAddressOrByNameAndBirthDateNeverByNameAlone) {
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

class SqliteCandidateSearchTest : public ::testing::Test {
 protected:
  Workspace& ws() { return pool_.workspace(); }
  std::int64_t add(const Row& row) { return pool_.add(row); }
  CandidateSearch search() { return CandidateSearch(pool_.file()); }
  std::vector<std::string> namesFound(std::string_view text) {
    std::vector<std::string> names;
    for (const auto& hit : search().find(held(text))) names.push_back(pool_.lastname(hit.rowId));
    return names;
  }

  Pool pool_{StoreKind::Sqlite};
};

// A file from before the index: dropped here, made again (with every row) on the next open.
TEST_F(SqliteCandidateSearchTest, IndexIsBuiltForAnOlderFile) {
  add({{"Lastname", "Beta"}, {"Summary", "Vertrieb"}});
  Table& t = ws().candidates;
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
  ws().openTables();
  EXPECT_TRUE(search().hasIndex());
  EXPECT_EQ(namesFound("vertrieb"), std::vector<std::string>{"Beta"});
  EXPECT_NO_THROW(search().checkIndex());
}

TEST_F(SqliteCandidateSearchTest, AProcessKilledInsideATransactionLeavesIndexAndTableInStep) {
  add({{"Lastname", "Vorher"}, {"Summary", "bleibt"}});
  ws().candidates.close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Workspace other(ws().paths);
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
  ws().openTables();
  EXPECT_NO_THROW(search().checkIndex());
  EXPECT_EQ(namesFound("verloren"), std::vector<std::string>{});
  EXPECT_EQ(namesFound("bleibt"), std::vector<std::string>{"Vorher"});
}

class PostgresCandidateSearchTest : public ::testing::Test {
 protected:
  CandidateSearch search() { return CandidateSearch(pool_.file()); }
  std::vector<std::string> namesFound(std::string_view text) {
    std::vector<std::string> names;
    for (const auto& hit : search().find(held(text))) names.push_back(pool_.lastname(hit.rowId));
    return names;
  }

  Pool pool_{StoreKind::Postgres};
};

// What an older program left on the server (a trigger that would now fail every insert, a side
// table of another shape) goes; a truncate of the candidate table empties the index.
TEST_F(PostgresCandidateSearchTest, AnOlderIndexIsMadeAgainAndTruncateEmptiesIt) {
  pool_.add({{"Lastname", "Alpha"}, {"Summary", "Vertrieb"}});
  pool_.run(
      "DROP TRIGGER candidate_search_v1_rows ON resumetotal; DROP TABLE candidate_search; "
      "CREATE TABLE candidate_search (id integer); "
      "CREATE FUNCTION candidate_search_v0_sync() RETURNS trigger LANGUAGE plpgsql AS "
      "$f$ BEGIN RAISE EXCEPTION 'old index'; END $f$; "
      "CREATE TRIGGER candidate_search_v0_rows AFTER INSERT ON resumetotal FOR EACH ROW "
      "EXECUTE FUNCTION candidate_search_v0_sync()");
  EXPECT_FALSE(search().hasIndex());
  EXPECT_THROW(search().checkIndex(), TableError);
  search().ensureIndex();
  EXPECT_TRUE(search().hasIndex());
  EXPECT_EQ(pool_.run("SELECT count(*) FROM pg_proc WHERE proname LIKE 'candidate\\_search\\_v0%'"), "0");
  pool_.add({{"Lastname", "Beta"}, {"Summary", "Vertrieb"}});
  EXPECT_EQ(namesFound("vertrieb"), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_NO_THROW(search().checkIndex());

  pool_.run("TRUNCATE resumetotal");
  EXPECT_EQ(namesFound("vertrieb"), std::vector<std::string>{});
  EXPECT_EQ(pool_.run("SELECT count(*) FROM candidate_search"), "0");
  EXPECT_NO_THROW(search().checkIndex());
}

// Desks that start together: each makes the index when it finds none, and they must not trip over
// each other (the extension, the functions and the side table are made once).
TEST(PostgresCandidateSearch, DesksMakingTheIndexTogetherMakeItOnce) {
  Pool pool(StoreKind::Postgres, false);
  for (int i = 0; i < 20; ++i)
    pool.add({{"Lastname", "Kandidat" + std::to_string(i)}, {"Summary", "gemeinsam"}});
  std::vector<std::string> failures(4);
  std::vector<std::thread> desks;
  for (auto& failure : failures) {
    desks.emplace_back([&pool, &failure] {
      try {
        CandidateSearch(pool.file()).ensureIndex();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
  }
  for (auto& desk : desks) desk.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  const CandidateSearch s(pool.file());
  EXPECT_NO_THROW(s.checkIndex());
  EXPECT_EQ(s.find("gemeinsam").size(), 20u);
}

// Failures name the server, never with its password.
TEST(PostgresCandidateSearch, ErrorsNameTheServerWithoutPassword) {
  TempDir dir;
  const auto file = dir.path() / "resumetotal.db";
  const std::string empty = PostgresServer::shared().createDatabase();
  struct Case {
    std::string uri;
    std::string named;  // what the message names
    std::function<void(const std::filesystem::path&)> call;
  };
  const Case cases[] = {
      {"postgresql://dz:geheim@127.0.0.1:1/pool?password=geheim&connect_timeout=5",
       "The database server postgresql://dz@127.0.0.1:1/pool?connect_timeout=5 cannot be reached: ",
       [](const std::filesystem::path& f) { CandidateSearch{f}; }},
      {"host=127.0.0.1 port=1 dbname=pool password=geheim", "The database server ",
       [](const std::filesystem::path& f) { CandidateSearch{f}; }},
      {empty, empty + " (resumetotal): the search index cannot be made: the server has no candidate table",
       [](const std::filesystem::path& f) { CandidateSearch(f).ensureIndex(); }},
      {empty, empty + " (resumetotal): the search index cannot be read: ",
       [](const std::filesystem::path& f) { CandidateSearch(f).find("wort"); }},
  };
  // Through the variable: database.txt refuses a URI with a password.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    setenv("DIREZAVUZEDIDOZ_DATABASE", c.uri.c_str(), 1);
    try {
      c.call(file);
      ADD_FAILURE() << "no error";
    } catch (const TableError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find(c.named), 0u) << message;
      EXPECT_EQ(message.find("geheim"), std::string::npos) << message;
    }
  }
  unsetenv("DIREZAVUZEDIDOZ_DATABASE");
}

// The program keeps one search open while it runs; a server restarted meanwhile is reached again.
TEST_F(PostgresCandidateSearchTest, AnOpenSearchReconnectsAfterTheServerRestarted) {
  pool_.add({{"Lastname", "Alpha"}, {"Summary", "Vertrieb"}});
  const CandidateSearch s = search();
  EXPECT_EQ(s.find("vertrieb").size(), 1u);
  PostgresServer::shared().stop();
  EXPECT_THROW(s.find("vertrieb"), TableError);
  PostgresServer::shared().start();
  EXPECT_EQ(s.find("vertrieb").size(), 1u);
}

// The side table's and its index's files on the server.
std::string indexFiles(Pool& pool) {
  pool.run("CHECKPOINT");
  const std::filesystem::path data = pool.run("SHOW data_directory");
  std::string bytes;
  for (const char* relation : {"candidate_search", "candidate_search_words"}) {
    std::ifstream in(data / pool.run("SELECT pg_relation_filepath($1)", {relation}), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

TEST_F(PostgresCandidateSearchTest, PurgeLeavesNoWordOfADeletedCandidateInTheIndex) {
  pool_.add({{"Lastname", "Bleibt"}, {"Summary", "Buchhaltung"}});
  const auto gone = pool_.add({{"Lastname", "Geht"}, {"Summary", "Verschwiegenheitsklausel"}});
  pool_.remove(gone);
  EXPECT_NE(indexFiles(pool_).find("verschwiegenheitsklausel"), std::string::npos)
      << "the word is in the files";
  search().purgeDeleted();
  EXPECT_EQ(indexFiles(pool_).find("verschwiegenheitsklausel"), std::string::npos);
  EXPECT_EQ(namesFound("buchhaltung"), std::vector<std::string>{"Bleibt"});
  EXPECT_NO_THROW(search().checkIndex());

  // A desk whose role may not vacuum the index is told so, not left believing it purged.
  pool_.run(
      "CREATE ROLE desk LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO desk");
  const std::string uri = pool_.run(
      "SELECT 'postgresql://desk@127.0.0.1:' || current_setting('port') || '/' || current_database()");
  TempDir other;
  std::ofstream(other.path() / "database.txt") << uri << "\n";
  try {
    CandidateSearch(other.path() / "resumetotal.db").purgeDeleted();
    ADD_FAILURE() << "no error";
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("the words of deleted candidates cannot be purged"),
              std::string::npos)
        << e.what();
  }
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
