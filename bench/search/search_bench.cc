// Search over 100,000 candidates with about 2 KB of text each (DZ_BENCH_ROWS sets another number),
// in the program's own candidate table with its index:
// - BM_SearchAsTheWindowDoes: a query of the search box (the best 50, each with its last name);
//   BM_BareFts5Query: the same words as a bare FTS5 query on the same index. The first should
//   take under 20 ms and at most 2 times the second.
// - BM_PostsWithIndex / BM_PostsWithoutIndex: candidates posted one commit each, as the import
//   commits them, into the table with the index and into one without it; at most 1.2 times.
// The index's size is the counter "index_MB".
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/candidate_search.h"
#include "data/field_lists.h"
#include "data/workspace.h"

namespace {

using namespace dz;

int rowCount() {
  const char* rows = std::getenv("DZ_BENCH_ROWS");
  return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 100000;
}

const char* const kWords[] = {"Bilanzierung",   "Controlling",     "Vertrieb",
                              "Marketing",      "Buchhaltung",     "Dresden",
                              "Projektleitung", "Kundenbetreuung", "Softwareentwicklung",
                              "Englisch",       "Spanisch",        "Praktikum",
                              "Ausbildung",     "Studium",         "Universitaet",
                              "Abschluss",      "Erfahrung",       "Verantwortung",
                              "Logistik",       "Einkauf",         "Personal",
                              "Steuern",        "Revision",        "Produktion"};

// About `size` bytes of words, many of them distinct (a number appended).
std::string text(std::mt19937& random, std::size_t size) {
  std::string out;
  while (out.size() < size) {
    out += kWords[random() % std::size(kWords)];
    if (random() % 2) out += std::to_string(random() % 5000);
    out += ' ';
  }
  return out;
}

void addCandidate(data::Table& t, std::mt19937& random, int i) {
  t.insert();
  t.field(data::candidate::kCode).setAsString(std::to_string(i % 50));
  t.field(data::candidate::kLastname).setAsString("Name" + std::to_string(i));
  std::string email = "p";
  email += std::to_string(i);
  email += "@example.org";
  t.field(data::candidate::kEmail).setAsString(email);
  t.field(data::candidate::kSummary).setAsString(text(random, 800));
  t.field(data::candidate::kEducation).setAsString(text(random, 300));
  t.field(data::candidate::kEmployment).setAsString(text(random, 600));
  t.field(data::candidate::kCorrespondence).setAsString(text(random, 300));
  t.post();
}

// A base directory with the candidates and the index, made once for the whole run.
class Data {
 public:
  Data() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dz-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    data::AppPaths paths{root_ / "home"};
    paths.createOnFirstStart();
    workspace_ = std::make_unique<data::Workspace>(paths);
    workspace_->openTables();
    std::mt19937 random(7);
    data::Table& t = workspace_->candidates;
    t.runBatch([&] {
      for (int i = 0; i < rowCount(); ++i) addCandidate(t, random, i);
    });
    search_ = std::make_unique<data::CandidateSearch>(t.filePath());
  }
  ~Data() {
    search_.reset();
    workspace_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  data::Workspace& workspace() { return *workspace_; }
  data::CandidateSearch& search() { return *search_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<data::Workspace> workspace_;
  std::unique_ptr<data::CandidateSearch> search_;
};

Data& data() {
  static Data d;
  return d;
}

// Queries by how many candidates they find: a last name (one), a word with a number (a few
// dozen), two words that nearly every candidate has (all of them, each ranked).
constexpr const char* kQueries[] = {"name4711", "controlling123", "bilanz dresd"};
constexpr const char* kBareQueries[] = {"\"name4711\"*", "\"controlling123\"*", "\"bilanz\"* \"dresd\"*"};

void BM_SearchAsTheWindowDoes(benchmark::State& state) {
  Data& d = data();
  const std::vector<int> name{data::candidate::kLastname};
  std::size_t found = 0;
  for (auto _ : state) {
    const auto hits = d.search().find(kQueries[state.range(0)], 50);
    for (const auto& hit : hits)
      benchmark::DoNotOptimize(d.workspace().candidates.storedValues(hit.rowId, name));
    found = hits.size();
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["index_MB"] = static_cast<double>(d.search().indexBytes()) / 1e6;
  state.counters["rows"] = rowCount();
}

void BM_BareFts5Query(benchmark::State& state) {
  Data& d = data();
  sqlite3* db = nullptr;
  sqlite3_open_v2(d.workspace().candidates.filePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(
          db, "SELECT rowid FROM candidate_search WHERE candidate_search MATCH ?1 ORDER BY rank LIMIT 50", -1,
          &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
  }
  sqlite3_bind_text(stmt, 1, kBareQueries[state.range(0)], -1, SQLITE_STATIC);
  for (auto _ : state) {
    while (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Posts of 200 candidates, one commit each, into a fresh table with (or without) the index.
void posts(benchmark::State& state, bool index) {
  std::mt19937 random(11);
  for (auto _ : state) {
    state.PauseTiming();
    std::string pattern = (std::filesystem::temp_directory_path() / "dz-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    data::AppPaths paths{std::filesystem::path(pattern) / "home"};
    paths.createOnFirstStart();
    {
      data::Workspace ws(paths);
      if (index) {
        ws.openTables();
      } else {
        ws.profiles.open();
        ws.candidates.open();
      }
      state.ResumeTiming();
      for (int i = 0; i < 200; ++i) addCandidate(ws.candidates, random, i);
      state.PauseTiming();
    }
    std::filesystem::remove_all(pattern);
    state.ResumeTiming();
  }
}

void BM_PostsWithIndex(benchmark::State& state) { posts(state, true); }
void BM_PostsWithoutIndex(benchmark::State& state) { posts(state, false); }

BENCHMARK(BM_SearchAsTheWindowDoes)->Unit(benchmark::kMillisecond)->DenseRange(0, 2);
BENCHMARK(BM_BareFts5Query)->Unit(benchmark::kMillisecond)->DenseRange(0, 2);
BENCHMARK(BM_PostsWithIndex)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PostsWithoutIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
