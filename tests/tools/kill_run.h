#pragma once

// Running the tool under strace, killed with SIGKILL at the Nth call of one system call, in a
// throw-away directory: what the kill tests share.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "support/run_shell.h"
#include "tools/cli_run.h"

namespace dz::testing {

/// The exit code of a command that SIGKILL ended.
inline constexpr int kKilled = 128 + 9;

/// Why the kill tests cannot run here, or "" when they can.
inline std::string straceMissing() {
  const auto probe = runShell("strace -f -o /dev/null -e inject=getpid:signal=SIGKILL:when=1 true");
  if (probe.exitCode == 127) return "strace is not installed (scripts/install-deps.sh installs it)";
  if (probe.exitCode != 0) return "strace cannot trace here: " + probe.output;
  return "";
}

/// A command prefix that runs the next command under strace, killed at the `n`th call of
/// `syscall`.
inline std::string killedAt(const std::string& syscall, int n) {
  // The leak checker cannot run under a tracer; the runs that are not traced check for leaks.
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -o /dev/null -e inject=" + syscall +
         ":signal=SIGKILL:when=" + std::to_string(n);
}

/// A directory for the runs: in memory where possible, since a killed process (unlike a power
/// cut) loses nothing that the kernel holds, and the runs' many syncs cost little there.
inline std::filesystem::path fastTempRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

/// A fresh directory under fastTempRoot(), removed at the end.
struct RunDir {
  RunDir() {
    std::string pattern = (fastTempRoot() / "dz-kill-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~RunDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  std::filesystem::path path;
};

/// How often each value of the candidate field `field` stands in the candidate list of the base
/// directory `home` (read with the tool's list command).
inline std::map<std::string, int> fieldCounts(const std::filesystem::path& home, const std::string& field) {
  const auto list = runCli(home, "candidates --json");
  std::map<std::string, int> counts;
  if (list.exitCode != 0) {
    ++counts["(the list command failed: " + list.output + ")"];
    return counts;
  }
  const std::string key = "\"" + field + "\": \"";
  for (auto pos = list.output.find(key); pos != std::string::npos; pos = list.output.find(key, pos + 1)) {
    const auto start = pos + key.size();
    ++counts[list.output.substr(start, list.output.find('"', start) - start)];
  }
  return counts;
}

}  // namespace dz::testing
