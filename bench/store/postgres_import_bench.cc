// Imports 200 CV tables (photo and two references as blobs, as the SQLite import benchmark makes
// them) into a candidate table on a PostgreSQL server and, as the baseline, reads the same files
// and inserts their bytes (bytea) on the same server with one transaction per file. The import
// should take at most 1.5 times the baseline.
//
//   bench_postgres_import [--files=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_server.h"
#include "data/workspace.h"
#include "import/cv_import.h"
#include "import/cv_templates.h"
#include "support/temp_dir.h"

namespace {

int g_files = 200;

void BM_ImportCvTables(benchmark::State& state) {
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new database each time: the import would refuse tables it has taken in before.
    auto home = std::make_unique<dz::bench::ServerHome>();
    dz::data::Workspace workspace(home->paths());
    workspace.openTables();
    bytes = dz::bench::copyCvTemplates(g_files, workspace.paths.dataDir());
    state.ResumeTiming();
    const auto result = dz::import::importCvFiles(workspace.candidates, workspace.paths.dataDir());
    state.PauseTiming();
    if (result.importedCount() != g_files) state.SkipWithError("not every table was imported");
    workspace.candidates.close();
    workspace.profiles.close();
    home.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = g_files;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_BaselineReadAndStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    dz::testing::TempDir home;
    const auto data = home.path() / "data";
    dz::bench::copyCvTemplates(g_files, data);
    auto& server = dz::testing::PostgresServer::shared();
    const std::string uri = server.createDatabase();
    auto connection = std::make_unique<dz::bench::Connection>(uri);
    const dz::bench::Connection& conn = *connection;
    conn.exec("CREATE TABLE t (db bytea, mb bytea)");
    conn.prepare("insert", "INSERT INTO t VALUES ($1, $2)", 2);
    const std::vector<std::filesystem::path> tables = dz::bench::tableFiles(data);
    state.ResumeTiming();
    for (const auto& table : tables) {
      const std::string dbBytes = dz::bench::readAll(table);
      auto mbPath = table;
      const std::string mbBytes = dz::bench::readAll(mbPath.replace_extension(".mb"));
      conn.exec("BEGIN");
      const char* values[] = {dbBytes.data(), mbBytes.data()};
      const int lengths[] = {static_cast<int>(dbBytes.size()), static_cast<int>(mbBytes.size())};
      const int binary[] = {1, 1};
      PQclear(conn.check(PQexecPrepared(conn.get(), "insert", 2, values, lengths, binary, 0)));
      conn.exec("COMMIT");
    }
    state.PauseTiming();
    connection.reset();
    server.runSql("DROP DATABASE " + uri.substr(uri.rfind('/') + 1));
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
  dz::bench::cvTemplateDir(g_files);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
