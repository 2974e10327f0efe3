// What the PostgreSQL benchmarks share: the row count, a bare libpq connection, and a base folder
// whose tables are on a database of the benchmark's own server, filled directly (not measured).
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "data/paths.h"
#include "data/workspace.h"
#include "scoring/scoring_data.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace dz::bench {

/// `fallback` rows, or the number in DZ_BENCH_ROWS when it is set.
inline int benchRows(int fallback) {
  const char* rows = std::getenv("DZ_BENCH_ROWS");
  return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : fallback;
}

/// A bare libpq connection; every call throws with the server's message on failure.
class Connection {
 public:
  explicit Connection(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw std::runtime_error(message);
    }
  }
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* get() const { return conn_; }

  /// Throws unless `r` succeeded; returns it otherwise (the caller clears it).
  PGresult* check(PGresult* r) const {
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
      const std::string message = std::string(PQresultErrorMessage(r)) + PQerrorMessage(conn_);
      PQclear(r);
      throw std::runtime_error(message);
    }
    return r;
  }
  void exec(const std::string& sql) const { PQclear(check(PQexec(conn_, sql.c_str()))); }
  void prepare(const char* name, const std::string& sql, int params) const {
    PQclear(check(PQprepare(conn_, name, sql.c_str(), params, nullptr)));
  }

  /// Copies `rows` (text format, already escaped, one line each) into `columns` of `table`.
  void copyIn(const std::string& table, const std::string& columns, const std::string& rows) const {
    PQclear(check(PQexec(conn_, ("COPY " + table + " (" + columns + ") FROM STDIN").c_str())));
    if (PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) != 1 ||
        PQputCopyEnd(conn_, nullptr) != 1) {
      throw std::runtime_error(PQerrorMessage(conn_));
    }
    PQclear(check(PQgetResult(conn_)));
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }

 private:
  PGconn* conn_;
};

/// `text` as a field of COPY's text format.
inline std::string copyField(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

/// A base folder after its first start whose `database.txt` names a new database on the
/// benchmark's server, where opening the tables once has made the program's schema.
class ServerHome {
 public:
  ServerHome() : uri_(testing::PostgresServer::shared().createDatabase()) {
    paths_.base = dir_.path() / "home";
    paths_.createOnFirstStart();
    std::ofstream(paths_.base / "database.txt") << uri_ << "\n";
    data::Workspace ws(paths_);
    ws.openTables();
  }

  /// Drops the database, so that a long run does not fill the disk.
  ~ServerHome() {
    try {
      testing::PostgresServer::shared().runSql("DROP DATABASE IF EXISTS " + uri_.substr(uri_.rfind('/') + 1) +
                                               " WITH (FORCE)");
    } catch (const std::exception&) {
      // The server goes with its folder when the program ends anyway.
    }
  }
  ServerHome(const ServerHome&) = delete;
  ServerHome& operator=(const ServerHome&) = delete;

  const data::AppPaths& paths() const { return paths_; }
  const std::string& uri() const { return uri_; }

 private:
  testing::TempDir dir_;
  data::AppPaths paths_;
  std::string uri_;
};

/// Fills the server's candidate table of `home` with `rows` candidates (codes 100 and 200, tagged
/// memo lines for scoring), each with a Summary of `summaryBytes` bytes of text (none for 0), in
/// one COPY.
inline void fillCandidates(const ServerHome& home, int rows, std::size_t summaryBytes = 0) {
  std::string summary;
  while (summary.size() < summaryBytes)
    summary += "Worked as a clerk in accounting and payroll for many years.\r\n";
  summary.resize(summaryBytes);
  std::string data;
  for (int i = 0; i < rows; ++i) {
    const std::array<std::string, 8> t = scoringCandidate(i);
    const std::string fields[] = {t[0], "0", "Clerk", t[1], "Female", t[2], "single", "Germany",
                                  t[3], t[4],  t[5],    t[6], t[7]};
    for (const std::string& f : fields) data += copyField(f) + '\t';
    data += summary.empty() ? "\\N" : copyField(summary);
    data += '\n';
  }
  Connection conn(home.uri());
  conn.copyIn(
      "resumetotal",
      "\"Code\", \"Points\", \"Position\", \"Lastname\", \"Gender\", \"Datebirth\", \"Family\", "
      "\"Nationality\", \"Education\", \"Computer\", \"Languages\", \"Stayabroad\", \"Email\", \"Summary\"",
      data);
  conn.exec("VACUUM ANALYZE resumetotal");
}

/// Fills the server's profile table of `home` with `count` profiles (code, position, a few criteria).
inline void fillProfiles(const ServerHome& home, int count) {
  std::string data;
  for (int i = 0; i < count; ++i)
    data += std::to_string(100 + i) + "\tPosition " + std::to_string(i) + "\tFemale\t20\t60\n";
  Connection conn(home.uri());
  conn.copyIn("search", "\"Code\", \"Position\", \"Gender\", \"Agefrom\", \"Ageto\"", data);
  conn.exec("VACUUM ANALYZE search");
}

/// A base folder with `candidates` candidates of about 2 KB of text each (some 600 bytes of tagged
/// lines, the rest a summary) and 60 profiles, as the main window's lists show them; opened once,
/// so that the search index is there.
inline std::unique_ptr<ServerHome> listHome(int candidates) {
  auto home = std::make_unique<ServerHome>();
  fillCandidates(*home, candidates, 1400);
  fillProfiles(*home, 60);
  data::Workspace ws(home->paths());
  ws.openTables();
  return home;
}

}  // namespace dz::bench
