#pragma once

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/run_shell.h"

namespace dz::testing {

/// A PostgreSQL 15 server of its own for one test program: a new cluster in a temporary folder
/// (owned by the `postgres` system user when the tests run as root), listening on 127.0.0.1 on a
/// free port with its socket in that folder, trust authentication, fsync off. The destructor stops
/// it at once and removes the folder. One per test program: use `PostgresServer::shared()`.
class PostgresServer {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

  PostgresServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dz-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (pw == nullptr) throw std::runtime_error("no postgres system user");
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
      asUser_ = "runuser -u postgres -- ";
    }
    port_ = freePort();
    const CliRun init = runShell(asUser_ + kBin + "initdb -D '" + data() +
                                 "' -U postgres -A trust -E UTF8 --locale=C --no-sync --no-instructions");
    if (init.exitCode != 0) throw std::runtime_error("initdb failed: " + init.output);
    start();
    // Should the test program die without its destructors (a crash, a time-out), a watchdog
    // stops the server and removes the folder once the program has gone.
    runShell("setsid sh -c 'while kill -0 " + std::to_string(getpid()) + "; do sleep 1; done; " + asUser_ +
             kBin + "pg_ctl stop -m immediate -D " + data() + "; rm -rf " + dir_.string() +
             "' </dev/null >/dev/null 2>&1 &");
  }

  ~PostgresServer() {
    if (running_) stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// The server of this test program, started on first use.
  static PostgresServer& shared() {
    static PostgresServer server;
    return server;
  }

  /// Starts the server (again) on the same folder and port; returns when it accepts connections.
  void start() {
    const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " +
                                dir_.string() + " -c fsync=off -c full_page_writes=off";
    const CliRun run = runShell(asUser_ + kBin + "pg_ctl start -w -t 60 -D '" + data() + "' -l '" +
                                (dir_ / "server.log").string() + "' -o '" + options + "'");
    if (run.exitCode != 0) {
      throw std::runtime_error("the test database server did not start: " + run.output +
                               runShell("cat '" + (dir_ / "server.log").string() + "'").output);
    }
    running_ = true;
  }

  /// Stops the server, leaving its folder for start(): at once as a crash would ("immediate"), or
  /// ending the sessions first ("fast").
  void stop(const std::string& mode = "immediate") {
    runShell(asUser_ + kBin + "pg_ctl stop -w -m " + mode + " -D '" + data() + "'");
    running_ = false;
  }

  int port() const { return port_; }

  /// The URI of the server without a database name.
  std::string baseUri() const { return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/"; }

  /// Makes a new empty database and returns its URI ("postgresql://postgres@127.0.0.1:PORT/dbN").
  std::string createDatabase() {
    const std::string name = "db" + std::to_string(++databases_);
    runSql("CREATE DATABASE " + name);
    return baseUri() + name;
  }

  /// Runs `sql` on the database `database` as the superuser; throws with the server's message.
  void runSql(const std::string& sql, const std::string& database = "postgres") const {
    PGconn* conn = PQconnectdb((baseUri() + database).c_str());
    std::string failure;
    if (PQstatus(conn) != CONNECTION_OK) {
      failure = PQerrorMessage(conn);
    } else {
      PGresult* r = PQexec(conn, sql.c_str());
      const ExecStatusType status = PQresultStatus(r);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failure = PQresultErrorMessage(r);
      PQclear(r);
    }
    PQfinish(conn);
    if (!failure.empty()) throw std::runtime_error(sql + ": " + failure);
  }

 private:
  std::string data() const { return (dir_ / "data").string(); }

  static int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      if (s >= 0) close(s);
      throw std::runtime_error("no free port");
    }
    close(s);
    return ntohs(addr.sin_port);
  }

  std::filesystem::path dir_;
  std::string asUser_;
  int port_ = 0;
  int databases_ = 0;
  bool running_ = false;
};

}  // namespace dz::testing
