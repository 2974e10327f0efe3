#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace dz::testing {

struct CliRun {
  int exitCode;        ///< the exit code, or 128 + the signal that ended the command
  std::string output;  ///< stdout and stderr together
};

/// Runs `command` through the shell; stdout and stderr together.
inline CliRun runShell(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), output};
}

/// The number of pages of the PDF file `pdf` by poppler's pdfinfo; -1 when it cannot tell.
inline int pdfPages(const std::string& pdf) {
  const CliRun info = runShell("pdfinfo '" + pdf + "'");
  const auto at = info.output.find("Pages:");
  if (info.exitCode != 0 || at == std::string::npos) return -1;
  return std::stoi(info.output.substr(at + 6));
}

}  // namespace dz::testing
