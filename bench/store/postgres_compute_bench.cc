// computeColumn (Points = Code * 2 for every candidate) next to a bare libpq loop that reads the
// same inputs and updates the rows one prepared single-row UPDATE at a time in one transaction.
// DZ_BENCH_ROWS runs one other number of rows instead of 10,000. computeColumn should take at most
// twice the bare loop.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "data/field_lists.h"
#include "data/store/postgres_store.h"
#include "support/postgres_server.h"

namespace {

using namespace dz;
namespace c = dz::data::candidate;

// Registers a single row count per benchmark, in milliseconds: DZ_BENCH_ROWS when it parses to a
// positive number, otherwise 10,000. For example "0" or "abc" both give 10,000.
void rowCounts(benchmark::internal::Benchmark* b) {
  const char* rows = std::getenv("DZ_BENCH_ROWS");
  b->Arg(rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 10000)->Unit(benchmark::kMillisecond);
}

// A database with `rows` candidates whose codes are 0, 1, 2, ...
std::string candidates(int rows) {
  auto& server = testing::PostgresServer::shared();
  const std::string uri = server.createDatabase();
  // Opened before the INSERT, which writes into resumetotal. The store is released when the
  // function returns; only the URI is handed on.
  auto store = data::store::openPostgresStore(uri, "resumetotal", data::candidateFields());
  // generate_series(0, rows - 1) yields exactly `rows` text codes, e.g. rows 3 gives "0", "1" and
  // "2". The last argument names the database, the part of the URI after its last slash.
  server.runSql("INSERT INTO resumetotal (\"Code\") SELECT g::text FROM generate_series(0, " +
                    std::to_string(rows - 1) + ") g",
                uri.substr(uri.rfind('/') + 1));
  return uri;
}

// Clears `r` on both paths, so callers must not touch it afterwards. Any status other than command
// or tuples OK throws with the result's message followed by the connection's.
void check(PGconn* conn, PGresult* r) {
  const ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string message = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(message + PQerrorMessage(conn));
  }
  PQclear(r);
}

void BM_ComputeColumn(benchmark::State& state) {
  auto store = data::store::openPostgresStore(candidates(static_cast<int>(state.range(0))), "resumetotal",
                                              data::candidateFields());
  constexpr int inputs[] = {c::kCode};
  for (auto _ : state) {
    // Each row exposes only the inputs listed, so value(0) is Code. The returned text is made from
    // `out`.
    const auto result =
        store->computeColumn(c::kPoints, inputs, [](const data::store::RowView& row, std::string& out) {
          // Code "7" becomes Points "14".
          out = std::to_string(std::stoll(std::string(row.value(0).data)) * 2);
          return data::store::StoredValue::text(out);
        });
    benchmark::DoNotOptimize(result.rows);
  }
}
BENCHMARK(BM_ComputeColumn)->Apply(rowCounts);

void BM_BareLibpqUpdates(benchmark::State& state) {
  PGconn* conn = PQconnectdb(candidates(static_cast<int>(state.range(0))).c_str());
  check(conn, PQprepare(conn, "read", "SELECT dz_row_id::text, \"Code\" FROM resumetotal ORDER BY dz_row_id",
                        0, nullptr));
  check(conn, PQprepare(conn, "write",
                        "UPDATE resumetotal SET \"Points\" = $1, dz_row_version = dz_row_version + 1 "
                        "WHERE dz_row_id = $2",
                        2, nullptr));
  // Every pass rewrites all rows with the same Points. Each UPDATE still bumps dz_row_version, as
  // in the prepared "write".
  for (auto _ : state) {
    check(conn, PQexec(conn, "BEGIN"));
    PGresult* rows = PQexecPrepared(conn, "read", 0, nullptr, nullptr, nullptr, 0);
    for (int i = 0; i < PQntuples(rows); ++i) {
      const std::string points = std::to_string(std::stoll(PQgetvalue(rows, i, 1)) * 2);
      const char* values[] = {points.c_str(), PQgetvalue(rows, i, 0)};
      // The order matches the prepared statement: $1 is Points and $2 is the dz_row_id read as
      // text.
      check(conn, PQexecPrepared(conn, "write", 2, values, nullptr, nullptr, 0));
    }
    PQclear(rows);
    check(conn, PQexec(conn, "COMMIT"));
  }
  PQfinish(conn);
}
BENCHMARK(BM_BareLibpqUpdates)->Apply(rowCounts);

}  // namespace
