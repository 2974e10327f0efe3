// The real main window on the offscreen platform with 100,000 candidates of about 2 KB of text
// each on a PostgreSQL server: construction (which opens the tables), show, and one round of
// events, after which the window has painted. DZ_BENCH_ROWS runs another number of candidates.
// The window also counts the candidates due for erasure when it opens; that count is timed on its
// own as well.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <memory>

#include "app/application.h"
#include "app/data_grid.h"
#include "app/main_window.h"
#include "bench_server.h"
#include "privacy/clock.h"
#include "privacy/history.h"
#include "privacy/retention.h"

namespace {

using namespace dz;

const bench::ServerHome& home() {
  static const std::unique_ptr<bench::ServerHome> made = [] {
    auto h = bench::listHome(bench::benchRows(100000));
    // The first opening gives every candidate its history; later openings find it there.
    data::Workspace ws(h->paths());
    ws.openTables();
    privacy::completeHistory(ws.candidates);
    return h;
  }();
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

// Paints of a widget, counted.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// From the window's construction to the first paint of the candidate list.
void BM_CandidateListFirstPaint(benchmark::State& state) {
  const data::AppPaths& paths = home().paths();
  for (auto _ : state) {
    app::MainWindow window(paths);
    PaintCounter counter;
    window.control<app::DataGrid>("DBGrid1")->viewport()->installEventFilter(&counter);
    window.show();
    while (counter.paints == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    window.close();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}

// What the window's count of candidates due for erasure reads: every candidate's status and name.
void BM_DueList(benchmark::State& state) {
  data::Workspace ws(home().paths());
  ws.openTables();
  const privacy::RetentionPolicy policy = privacy::loadPolicy(ws.paths.base);
  std::size_t due = 0;
  for (auto _ : state) due = privacy::dueList(ws.candidates, policy, privacy::systemClock()).size();
  state.counters["due"] = static_cast<double>(due);
}

BENCHMARK(BM_MainWindowShown)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CandidateListFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DueList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  app::Application application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
