// Imports 1,000 CV tables of about 200 KB each (photo and two references as blobs) and, as the
// baseline, reads the same files from disk and inserts their bytes into an SQLite table with one
// transaction per file, with the same journal and durability settings as the program's tables.
//
//   import_bench [--files=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "data/paths.h"
#include "data/workspace.h"
#include "import/cv_import.h"
#include "import/cv_templates.h"
#include "support/temp_dir.h"

namespace {

// Number of CV tables per run. main sets it from --files= before the first cvTemplateDir call,
// because that call fixes the template set for the whole process.
int g_files = 1000;

void BM_ImportCvTables(benchmark::State& state) {
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    // Each iteration gets a fresh home, opened tables and a new copy of the templates in the data
    // folder, all untimed, so the timed part is only importCvFiles.
    state.PauseTiming();
    dz::testing::TempDir home;
    dz::data::Workspace workspace(dz::data::AppPaths{home.path() / "home"});
    workspace.paths.createOnFirstStart();
    workspace.openTables();
    bytes = dz::bench::copyCvTemplates(g_files, workspace.paths.dataDir());
    state.ResumeTiming();
    const auto result = dz::import::importCvFiles(workspace.candidates, workspace.paths.dataDir());
    // A short count marks the run as failed instead of reporting a time for a partial import.
    if (result.importedCount() != g_files) state.SkipWithError("not every table was imported");
  }
  state.counters["files"] = g_files;
  // Every iteration copies the same templates, so the last iteration's byte count stands for all
  // of them.
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_BaselineReadAndStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    dz::testing::TempDir home;
    const auto data = home.path() / "data";
    dz::bench::copyCvTemplates(g_files, data);
    sqlite3* db = nullptr;
    sqlite3_open((home.path() / "baseline.db").c_str(), &db);
    // Two blob columns hold one file pair per row, the .db bytes and the .mb bytes.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t (db BLOB, mb BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    const std::vector<std::filesystem::path> tables = dz::bench::tableFiles(data);
    state.ResumeTiming();
    for (const auto& table : tables) {
      const std::string dbBytes = dz::bench::readAll(table);
      auto mbPath = table;
      const std::string mbBytes = dz::bench::readAll(mbPath.replace_extension(".mb"));
      // One transaction per file. SQLITE_STATIC does not copy the buffers, so they must outlive
      // the step; reset runs before the strings go out of scope.
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_bind_blob64(insert, 1, dbBytes.data(), dbBytes.size(), SQLITE_STATIC);
      sqlite3_bind_blob64(insert, 2, mbBytes.data(), mbBytes.size(), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Finalizing and closing stay out of the timed part.
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["files"] = g_files;
}

BENCHMARK(BM_BaselineReadAndStore)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_ImportCvTables)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0) g_files = std::atoi(argv[i] + 8);
  }
  benchmark::Initialize(&argc, argv);
  // Writes the templates before any benchmark runs, so no iteration pays for them.
  dz::bench::cvTemplateDir(g_files);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
