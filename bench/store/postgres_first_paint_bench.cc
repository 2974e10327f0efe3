// What the main window does before it can paint its lists, with 100,000 candidates of about 2 KB
// of text each on a PostgreSQL server: open both tables (the search index already made), take the
// lists' row ids, and read the list columns of the first 40 visible rows of each list, through the
// same RowList models the window shows. DZ_BENCH_ROWS runs another number of candidates. The whole
// should take under 300 ms. The parts are timed on their own as well, to show where the time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench_server.h"
#include "data/bindings.h"
#include "data/field_lists.h"
#include "data/workspace.h"

namespace {

using namespace dz;

constexpr int kVisibleRows = 40;

const bench::ServerHome& home() {
  static const std::unique_ptr<bench::ServerHome> made = bench::listHome(bench::benchRows(100000));
  return *made;
}

// The lists of the main window over `ws`, as it makes them.
struct Lists {
  explicit Lists(data::Workspace& ws)
      : candidates(ws.candidates,
                   {data::candidate::kCode, data::candidate::kPoints, data::candidate::kPosition,
                    data::candidate::kStatus, data::candidate::kLastname}),
        profiles(ws.profiles, {data::profile::kCode, data::profile::kPosition}) {}

  // Every cell of the first visible rows; returns their bytes.
  std::size_t paint() const {
    std::size_t bytes = 0;
    for (const data::RowList* list : {&candidates, &profiles}) {
      for (int row = 0; row < std::min(kVisibleRows, list->rowCount()); ++row) {
        for (int column = 0; column < list->columnCount(); ++column) bytes += list->text(row, column).size();
      }
    }
    return bytes;
  }

  data::RowList candidates;
  data::RowList profiles;
};

void BM_FirstPaint(benchmark::State& state) {
  const data::AppPaths& paths = home().paths();
  std::size_t bytes = 0;
  int rows = 0;
  for (auto _ : state) {
    data::Workspace ws(paths);
    ws.openTables();
    const Lists lists(ws);
    bytes = lists.paint();
    rows = lists.candidates.rowCount();
  }
  state.counters["candidates"] = rows;
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_OpenTables(benchmark::State& state) {
  for (auto _ : state) {
    data::Workspace ws(home().paths());
    ws.openTables();
  }
}

void BM_RowIds(benchmark::State& state) {
  data::Workspace ws(home().paths());
  ws.openTables();
  for (auto _ : state) benchmark::DoNotOptimize(ws.candidates.rowIds());
}

void BM_VisibleRows(benchmark::State& state) {
  data::Workspace ws(home().paths());
  ws.openTables();
  const Lists lists(ws);
  // A list keeps only the last row it read, so every pass reads the rows again.
  for (auto _ : state) benchmark::DoNotOptimize(lists.paint());
}

BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenTables)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RowIds)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VisibleRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
