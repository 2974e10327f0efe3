// The tool's import and first start killed at each system call that writes, creates or removes
// (strace injects SIGKILL at the Nth call of one system call), then run again: nothing is lost,
// nothing is imported twice, and the base directory is never left unusable.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/cli_run.h"
#include "tools/kill_run.h"
#include "import/fixture/cv_table_writer.h"

namespace {

namespace fs = std::filesystem;
namespace fx = dz::import::fixture;
using dz::testing::runCli;
using dz::testing::runShell;
using dz::testing::fieldCounts;
using dz::testing::kKilled;
using dz::testing::RunDir;
using dz::testing::straceMissing;

// Runs the tool under strace, killed at the `n`th call of `syscall`; true when it was killed, false
// when it ran to its end before that call.
bool runKilled(const fs::path& home, const std::string& syscall, int n, const std::string& args) {
  const auto run = runShell(dz::testing::cliCommand(home, dz::testing::killedAt(syscall, n)) + " " + args);
  EXPECT_TRUE(run.exitCode == kKilled || run.exitCode <= 1) << syscall << " " << n << ": " << run.output;
  return run.exitCode == kKilled;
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
      EXPECT_EQ(fieldCounts(home, "Code"), expected);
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
