// Scoring 100,000 candidates (the data of the SQLite scoring benchmark) with the tables on a
// PostgreSQL server, next to a bare libpq loop that writes the same Points, one prepared
// single-row UPDATE per candidate, all in one transaction. DZ_BENCH_ROWS runs another number of
// rows. Scoring should take at most twice the bare loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_server.h"
#include "data/dialogs.h"
#include "data/workspace.h"
#include "evaluation/scoring.h"

namespace {

using namespace dz;

class QuietDialogs : public data::Dialogs {
 public:
  bool confirmWarning(std::string_view) override { return false; }
  bool confirm(std::string_view) override { return false; }
  void showMessage(std::string_view) override {}
  void showError(std::string_view) override {}
};

// One profile with every criterion and the candidates, made once for the whole run.
const bench::ServerHome& home() {
  static const std::unique_ptr<bench::ServerHome> made = [] {
    auto h = std::make_unique<bench::ServerHome>();
    data::Workspace ws(h->paths());
    ws.openTables();
    bench::insertScoringProfile(ws.profiles);
    bench::fillCandidates(*h, bench::benchRows(100000));
    return h;
  }();
  return *made;
}

void BM_ScoringOnServer(benchmark::State& state) {
  data::Workspace ws(home().paths());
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

// The Points that scoring wrote, by row; read once, not measured.
std::vector<std::pair<std::string, std::string>> scoredPoints(const bench::Connection& conn) {
  {
    data::Workspace ws(home().paths());
    ws.openTables();
    QuietDialogs dialogs;
    evaluation::scoreCandidates(ws, dialogs, evaluation::FixedClock({2010, 6, 1}));
  }
  PGresult* r = conn.check(PQexec(
      conn.get(), "SELECT dz_row_id::text, coalesce(\"Points\", '') FROM resumetotal ORDER BY dz_row_id"));
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(static_cast<std::size_t>(PQntuples(r)));
  for (int i = 0; i < PQntuples(r); ++i) rows.emplace_back(PQgetvalue(r, i, 0), PQgetvalue(r, i, 1));
  PQclear(r);
  return rows;
}

void BM_BareLibpqUpdates(benchmark::State& state) {
  const bench::Connection conn(home().uri());
  const auto rows = scoredPoints(conn);
  conn.prepare(
      "write",
      "UPDATE resumetotal SET \"Points\" = $1, dz_row_version = dz_row_version + 1 WHERE dz_row_id = $2", 2);
  for (auto _ : state) {
    conn.exec("BEGIN");
    for (const auto& [id, points] : rows) {
      const char* values[] = {points.c_str(), id.c_str()};
      PQclear(conn.check(PQexecPrepared(conn.get(), "write", 2, values, nullptr, nullptr, 0)));
    }
    conn.exec("COMMIT");
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}

BENCHMARK(BM_BareLibpqUpdates)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScoringOnServer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
