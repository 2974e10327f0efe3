#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace dz::testing {

struct CliRun {
  int exitCode;
  std::string output;
};

/// Runs `command` through the shell; stdout and stderr together.
inline CliRun runShell(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WEXITSTATUS(status), output};
}

/// Runs the tool with the base directory `home`.
inline CliRun runCli(const std::filesystem::path& home, const std::string& args) {
  return runShell("DIREZAVUZEDIDOZ_HOME='" + home.string() + "' '" DZ_CLI_PATH "' " + args);
}

}  // namespace dz::testing
