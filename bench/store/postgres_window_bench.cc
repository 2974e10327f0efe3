// The real main window on the offscreen platform with 100,000 candidates of about 2 KB of text
// each on a PostgreSQL server: construction (which opens the tables), show, and one round of
// events, after which the window has painted. DZ_BENCH_ROWS runs another number of candidates.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <memory>

#include "app/application.h"
#include "app/main_window.h"
#include "bench_server.h"

namespace {

using namespace dz;

const bench::ServerHome& home() {
  static const std::unique_ptr<bench::ServerHome> made = bench::listHome(bench::benchRows(100000));
  return *made;
}

void BM_MainWindowShown(benchmark::State& state) {
  const data::AppPaths& paths = home().paths();
  for (auto _ : state) {
    app::MainWindow window(paths);
    window.show();
    QCoreApplication::processEvents();
    state.PauseTiming();
    window.close();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_MainWindowShown)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  app::Application application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
