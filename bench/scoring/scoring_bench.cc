// Scoring 10,000 and 100,000 candidates (5 lines in each tagged memo field) against a profile with
// every criterion filled, next to a plain loop that updates `Points` of the same rows of the same
// table in one transaction with the same durability. DZ_BENCH_ROWS runs one other number of rows
// instead. The scoring pass should take at most 1.5 times the plain update at each size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "data/dialogs.h"
#include "data/workspace.h"
#include "evaluation/scoring.h"
#include "scoring/scoring_data.h"

namespace {

using namespace dz;

// The row counts the benchmarks run with.
void rowCounts(benchmark::internal::Benchmark* b) {
  const char* rows = std::getenv("DZ_BENCH_ROWS");
  if (rows != nullptr && std::atoi(rows) > 0) {
    b->Arg(std::atoi(rows));
  } else {
    b->Arg(10000)->Arg(100000);
  }
}

void check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(sqlite3_errmsg(db));
}

class QuietDialogs : public data::Dialogs {
 public:
  bool confirmWarning(std::string_view) override { return false; }
  bool confirm(std::string_view) override { return false; }
  void showMessage(std::string_view) override {}
  void showError(std::string_view) override {}
};

// A base directory with one profile and `rows` candidates, made once for the whole run.
class Data {
 public:
  explicit Data(int rows) : rows_(rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "dz-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    paths_.base = std::filesystem::path(pattern) / "home";
    paths_.createOnFirstStart();
    fill();
  }
  ~Data() {
    std::error_code ec;
    std::filesystem::remove_all(paths_.base.parent_path(), ec);
  }
  const data::AppPaths& paths() const { return paths_; }
  int rows() const { return rows_; }

 private:
  void fill() {
    data::Workspace ws(paths_);
    ws.openTables();
    bench::insertScoringProfile(ws.profiles);
    ws.candidates.close();

    // Candidates are written directly (not measured), as UTF-8 text the way the table stores them.
    sqlite3* db = nullptr;
    check(sqlite3_open(paths_.candidateTable().c_str(), &db), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO resumetotal (Code, Points, Position, Lastname, Gender, Datebirth, Family, "
                             "Nationality, Education, Computer, Languages, Stayabroad, Email) "
                             "VALUES (?, '0', 'Clerk', ?, 'Female', ?, 'single', 'Germany', ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    for (int i = 0; i < rows_; ++i) {
      const std::array<std::string, 8> texts = bench::scoringCandidate(i);
      for (int k = 0; k < 8; ++k) {
        sqlite3_bind_text(insert, k + 1, texts[k].c_str(), static_cast<int>(texts[k].size()), SQLITE_TRANSIENT);
      }
      check(sqlite3_step(insert), db, SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
  }

  int rows_;
  data::AppPaths paths_;
};

// The data of each size, made once for the whole run.
const Data& benchData(int rows) {
  static std::map<int, std::unique_ptr<Data>> data;
  std::unique_ptr<Data>& of = data[rows];
  if (!of) of = std::make_unique<Data>(rows);
  return *of;
}

void BM_ScoringPass(benchmark::State& state) {
  const Data& d = benchData(static_cast<int>(state.range(0)));
  data::Workspace ws(d.paths());
  ws.openTables();
  QuietDialogs dialogs;
  const evaluation::FixedClock clock({2010, 6, 1});
  evaluation::ScoringSummary summary;
  for (auto _ : state) {
    summary = evaluation::scoreCandidates(ws, dialogs, clock);
  }
  state.counters["rows"] = static_cast<double>(summary.records);
  state.counters["matching"] = static_cast<double>(summary.matching);
  state.counters["points"] = static_cast<double>(summary.points);
}

// The same rows, the same column, one transaction, the same journal and synchronous settings as
// the table engine uses; nothing read, nothing computed.
void BM_PlainUpdateBaseline(benchmark::State& state) {
  const Data& d = benchData(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  check(sqlite3_open(d.paths().candidateTable().c_str(), &db), db);
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* update = nullptr;
  check(sqlite3_prepare_v2(db, "UPDATE resumetotal SET Points = ? WHERE rowid = ?", -1, &update, nullptr), db);
  const int rows = d.rows();
  for (auto _ : state) {
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    for (int id = 1; id <= rows; ++id) {
      const std::string points = std::to_string(id % 7);
      sqlite3_bind_text(update, 1, points.c_str(), static_cast<int>(points.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(update, 2, id);
      check(sqlite3_step(update), db, SQLITE_DONE);
      sqlite3_reset(update);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  state.counters["rows"] = rows;
}

// The least a cursor pass can do on the same rows: read the fields scoring needs with one
// statement per row, in rowid order, and update `Points`, in one transaction. Shows how much of
// the pass is the store's reading rather than the scoring.
void BM_ReadAndUpdateFloor(benchmark::State& state) {
  const Data& d = benchData(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  check(sqlite3_open(d.paths().candidateTable().c_str(), &db), db);
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* update = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT rowid, Code, Gender, Datebirth, Family, Nationality, Education, Computer, "
                           "Languages, Stayabroad FROM resumetotal WHERE rowid > ? ORDER BY rowid LIMIT 1",
                           -1, &read, nullptr),
        db);
  check(sqlite3_prepare_v2(db, "UPDATE resumetotal SET Points = ? WHERE rowid = ?", -1, &update, nullptr), db);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    std::int64_t id = 0;
    for (;;) {
      sqlite3_bind_int64(read, 1, id);
      if (sqlite3_step(read) != SQLITE_ROW) {
        sqlite3_reset(read);
        break;
      }
      id = sqlite3_column_int64(read, 0);
      for (int k = 1; k < 10; ++k) bytes += sqlite3_column_bytes(read, k);
      sqlite3_reset(read);
      const std::string points = std::to_string(id % 7);
      sqlite3_bind_text(update, 1, points.c_str(), static_cast<int>(points.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(update, 2, id);
      check(sqlite3_step(update), db, SQLITE_DONE);
      sqlite3_reset(update);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(read);
  sqlite3_finalize(update);
  sqlite3_close(db);
}

BENCHMARK(BM_PlainUpdateBaseline)->Apply(rowCounts)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadAndUpdateFloor)->Apply(rowCounts)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScoringPass)->Apply(rowCounts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
