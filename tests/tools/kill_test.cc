// The tool's import and first start killed at each system call that writes, creates or removes
// (strace injects SIGKILL at the Nth call of one system call), then run again: nothing is lost,
// nothing is imported twice, and the base directory is never left unusable.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include <map>
#include <string>
#include <vector>

#include "tools/cli_run.h"
#include "import/fixture/cv_table_writer.h"

namespace {

namespace fs = std::filesystem;
namespace fx = dz::import::fixture;
using dz::testing::runCli;
using dz::testing::runShell;

constexpr int kKilled = 128 + 9;

// Why the kill tests cannot run here, or "" when they can.
std::string straceMissing() {
  const auto probe = runShell("strace -f -o /dev/null -e inject=getpid:signal=SIGKILL:when=1 true");
  if (probe.exitCode == 127) return "strace is not installed (scripts/install-deps.sh installs it)";
  if (probe.exitCode != 0) return "strace cannot trace here: " + probe.output;
  return "";
}

// Runs the tool under strace, killed at the `n`th call of `syscall`; true when it was killed, false
// when it ran to its end before that call.
bool runKilled(const fs::path& home, const std::string& syscall, int n, const std::string& args) {
  // The leak checker cannot run under a tracer; the runs that are not traced check for leaks.
  const std::string strace = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                             std::string("strace -f -o /dev/null -e inject=") + syscall +
                             ":signal=SIGKILL:when=" + std::to_string(n);
  const auto run = runShell(dz::testing::cliCommand(home, strace) + " " + args);
  EXPECT_TRUE(run.exitCode == kKilled || run.exitCode <= 1) << syscall << " " << n << ": " << run.output;
  return run.exitCode == kKilled;
}

// A directory for the runs: in memory where possible, since a killed process (unlike a power cut)
// loses nothing that the kernel holds, and the runs' many syncs cost little there.
fs::path fastTempRoot() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

// A fresh directory under fastTempRoot(), removed at the end.
struct RunDir {
  RunDir() {
    std::string pattern = (fastTempRoot() / "dz-kill-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~RunDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// How often each code stands in the candidate list.
std::map<std::string, int> codeCounts(const fs::path& home) {
  const auto list = runCli(home, "candidates --json");
  EXPECT_EQ(list.exitCode, 0) << list.output;
  std::map<std::string, int> counts;
  const std::string key = "\"Code\": \"";
  for (auto pos = list.output.find(key); pos != std::string::npos; pos = list.output.find(key, pos + 1)) {
    const auto start = pos + key.size();
    ++counts[list.output.substr(start, list.output.find('"', start) - start)];
  }
  return counts;
}

TEST(KillSafety, EveryCvIsImportedExactlyOnceWhereverTheImportDies) {
  if (const auto why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  RunDir dir;
  const fs::path tables = dir.path / "tables";
  fs::create_directories(tables);
  std::map<std::string, int> expected;
  for (int i = 1; i <= 5; ++i) {
    fx::CvRow row = fx::sampleCvRow(i);
    row["Code"] = "C" + std::to_string(i);
    fx::writeCvTable(tables / ("cv" + std::to_string(i) + ".db"), {row});
    expected[row["Code"]] = 1;
  }

  const fs::path started = dir.path / "started";
  ASSERT_EQ(runCli(started, "import").exitCode, 0);  // a base directory after its first start

  int kills = 0;
  for (const std::string syscall : {"unlink", "fdatasync", "fsync"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(syscall + " #" + std::to_string(n));
      const fs::path home = dir.path / "home";
      fs::copy(started, home, fs::copy_options::recursive);
      fs::copy(tables, home / "data");
      const bool killed = runKilled(home, syscall, n, "import");
      const auto again = runCli(home, "import");
      EXPECT_EQ(again.exitCode, 0) << again.output;
      EXPECT_EQ(codeCounts(home), expected);
      EXPECT_TRUE(fs::is_empty(home / "data")) << again.output;
      fs::remove_all(home);
      if (!killed) break;
      ++kills;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(kills, 10) << "the kills reached the import";
}

TEST(KillSafety, TheFirstStartCompletesWhereverItDies) {
  if (const auto why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  RunDir dir;
  int kills = 0;
  for (const std::string syscall :
       {"mkdir", "openat", "pwrite64", "write", "ftruncate", "fsync", "fdatasync", "rename", "unlink", "rmdir"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(syscall + " #" + std::to_string(n));
      const fs::path home = dir.path / "home";
      const bool killed = runKilled(home, syscall, n, "import");
      const auto again = runCli(home, "import");  // opens both tables
      EXPECT_EQ(again.exitCode, 0) << again.output;
      EXPECT_TRUE(fs::is_directory(home / "data"));
      EXPECT_FALSE(fs::exists(home / ".first-start"));
      fs::remove_all(home);
      if (!killed) break;
      ++kills;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(kills, 20) << "the kills reached the first start";
}

}  // namespace
