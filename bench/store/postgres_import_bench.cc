// Imports 200 CV tables (photo and two references as blobs, as the SQLite import benchmark makes
// them) into a candidate table on a PostgreSQL server and, as the baseline, reads the same files
// and inserts their bytes (bytea) on the same server with one transaction per file. The import
// should take at most 1.5 times the baseline.
//
//   bench_postgres_import [--files=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "bench_server.h"
#include "data/workspace.h"
#include "import/cv_import.h"
#include "import/fixture/cv_table_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fx = dz::import::fixture;
int g_files = 200;

// The CV tables, written once and copied into a fresh data directory before every iteration.
const std::filesystem::path& templateDir() {
  static dz::testing::TempDir dir;
  static bool written = [] {
    for (int i = 0; i < g_files; ++i) {
      fx::CvRow row = fx::sampleCvRow(i);
      row["Photo"] = fx::pictureFieldBytes(fx::sampleBmp(140, 140, i));
      row["Ref1"] = fx::pictureFieldBytes(fx::sampleBmp(150, 150, i + 1));
      row["Ref2"] = fx::pictureFieldBytes(fx::sampleBmp(150, 150, i + 2));
      for (int r = 3; r <= 10; ++r) row["Ref" + std::to_string(r)].clear();
      fx::writeCvTable(dir.path() / ("cv" + std::to_string(i) + ".db"), {row});
    }
    return true;
  }();
  (void)written;
  return dir.path();
}

std::uintmax_t copyTemplate(const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  std::uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(templateDir())) {
    std::filesystem::copy_file(e.path(), to / e.path().filename());
    bytes += e.file_size();
  }
  return bytes;
}

void BM_ImportCvTables(benchmark::State& state) {
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new database each time: the import would refuse tables it has taken in before.
    auto home = std::make_unique<dz::bench::ServerHome>();
    dz::data::Workspace workspace(home->paths());
    workspace.openTables();
    bytes = copyTemplate(workspace.paths.dataDir());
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

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_BaselineReadAndStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    dz::testing::TempDir home;
    const auto data = home.path() / "data";
    copyTemplate(data);
    auto& server = dz::testing::PostgresServer::shared();
    const std::string uri = server.createDatabase();
    auto connection = std::make_unique<dz::bench::Connection>(uri);
    const dz::bench::Connection& conn = *connection;
    conn.exec("CREATE TABLE t (db bytea, mb bytea)");
    conn.prepare("insert", "INSERT INTO t VALUES ($1, $2)", 2);
    std::vector<std::filesystem::path> tables;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      if (e.path().extension() == ".db") tables.push_back(e.path());
    }
    state.ResumeTiming();
    for (const auto& table : tables) {
      const std::string dbBytes = readAll(table);
      auto mbPath = table;
      const std::string mbBytes = readAll(mbPath.replace_extension(".mb"));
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
  templateDir();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
