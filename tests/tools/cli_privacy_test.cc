// The tool's history, retention, keep, erase and export commands, and an erasure killed at each
// write and sync: the candidate is whole or gone, never half.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "import/fixture/cv_table_writer.h"
#include "support/temp_dir.h"
#include "tools/cli_run.h"
#include "tools/kill_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = dz::import::fixture;
using dz::testing::CliRun;
using dz::testing::runCli;

// Tells whether part occurs anywhere in text.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A base directory with the candidates C1 .. C`count` imported from the data folder.
void importCandidates(const fs::path& home, int count) {
  // The first run only creates the base directory and its data folder, which the table files are
  // then written into.
  ASSERT_EQ(runCli(home, "import").exitCode, 0);
  for (int i = 1; i <= count; ++i) {
    fx::CvRow row = fx::sampleCvRow(i);
    row["Code"] = "C" + std::to_string(i);
    // Each candidate gets a table file of its own, so every history names the file that candidate
    // arrived in, cv1.db, cv2.db and so on.
    fx::writeCvTable(home / "data" / ("cv" + std::to_string(i) + ".db"), {row});
  }
  const CliRun import = runCli(home, "import");
  ASSERT_EQ(import.exitCode, 0) << import.output;
}

TEST(CliPrivacy, HistoryKeepRetentionExportAndErase) {
  dz::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  importCandidates(home, 2);

  const CliRun history = runCli(home, "history 1 --json");
  ASSERT_EQ(history.exitCode, 0) << history.output;
  EXPECT_TRUE(holds(history.output, "\"event\": \"arrived\", \"detail\": \"data folder; cv1.db; ")) << history.output;

  EXPECT_EQ(runCli(home, "keep 1 --until 2099-12-31").exitCode, 0);
  // February 30 is not a date, so this is a usage error (status 2), while a row that does not
  // exist gives status 1.
  EXPECT_EQ(runCli(home, "keep 1 --until 2099-02-30").exitCode, 2);
  EXPECT_EQ(runCli(home, "keep 3 --until 2099-01-01").exitCode, 1);
  EXPECT_TRUE(holds(runCli(home, "history 1").output, "kept-until"));

  // Nothing is due on the day of arrival.
  const CliRun due = runCli(home, "retention --json");
  EXPECT_EQ(due.exitCode, 0);
  EXPECT_EQ(due.output, "[]\n");
  EXPECT_EQ(runCli(home, "retention --erase-due").output, "0\n");
  // Zero months after refusal is refused with status 2, and a later check shows that retention.txt
  // holds only the values of the accepted call.
  EXPECT_EQ(runCli(home, "retention --months-after-refusal 0 --months-inactive 3").exitCode, 2);
  EXPECT_EQ(runCli(home, "retention --months-after-refusal 2 --months-inactive 3").exitCode, 0);
  EXPECT_EQ(fx::readFileBytes(home / "retention.txt"), "months after refusal=2\nmonths inactive=3\n");

  const fs::path file = dir.path() / "c1.json";
  const CliRun exported = runCli(home, "export 1 --json '" + file.string() + "'");
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  const std::string json = fx::readFileBytes(file);
  EXPECT_TRUE(holds(json, "\"Code\": \"C1\"")) << json;
  EXPECT_TRUE(holds(json, "\"kept_until\": \"2099-12-31\"")) << json;
  EXPECT_TRUE(holds(json, "\"months_inactive\": 3")) << json;

  // The output is the number of candidates erased.
  const CliRun erased = runCli(home, "erase 1");
  EXPECT_EQ(erased.exitCode, 0) << erased.output;
  EXPECT_EQ(erased.output, "1\n");
  const CliRun left = runCli(home, "history 1 --json");
  // After the erasure the former row 2 is row 1, so its history names cv2.db and there is no row 2
  // any more.
  EXPECT_TRUE(holds(left.output, "cv2.db")) << left.output;
  EXPECT_EQ(runCli(home, "history 2").exitCode, 1);
}

TEST(KillSafety, AnErasureKilledAnywhereLeavesTheCandidateWholeOrGone) {
  if (const auto why = dz::testing::straceMissing(); !why.empty()) GTEST_SKIP() << why;
  dz::testing::RunDir dir;
  const fs::path started = dir.path / "started";
  // The started directory is imported once, and every run below works on a fresh recursive copy of
  // it.
  importCandidates(started, 3);
  const std::map<std::string, int> whole{{"C1", 1}, {"C2", 1}, {"C3", 1}};
  // C2 is the candidate that "erase 2" removes.
  const std::map<std::string, int> gone{{"C1", 1}, {"C3", 1}};

  int kills = 0;
  for (const std::string syscall : {"pwrite64", "fdatasync", "fsync", "ftruncate"}) {
    // Run n kills the tool at the n-th call of this system call. n grows until a run finishes
    // unkilled, which means the erasure makes fewer than n such calls.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(syscall + " #" + std::to_string(n));
      const fs::path home = dir.path / "home";
      fs::copy(started, home, fs::copy_options::recursive);
      const CliRun run = dz::testing::runShell(dz::testing::cliCommand(home, dz::testing::killedAt(syscall, n)) +
                                               " erase 2");
      const bool killed = run.exitCode == dz::testing::kKilled;
      EXPECT_TRUE(killed || run.exitCode == 0) << run.output;
      const std::map<std::string, int> codes = dz::testing::fieldCounts(home, "Code");
      EXPECT_TRUE(codes == whole || codes == gone);
      // An untouched table is only acceptable from a killed run, and then the last names and C2's
      // history must be intact as well.
      if (codes == whole) {
        EXPECT_TRUE(killed);
        EXPECT_EQ(dz::testing::fieldCounts(home, "Lastname"),
                  (std::map<std::string, int>{{"Meier1", 1}, {"Meier2", 1}, {"Meier3", 1}}));
        EXPECT_TRUE(holds(runCli(home, "history 2").output, "cv2.db"));
      } else {
        // Once C2 is gone, row 2 is C3, and its history must no longer mention cv2.db.
        EXPECT_FALSE(holds(runCli(home, "history 2").output, "cv2.db"));
      }
      fs::remove_all(home);
      if (!killed) break;
      ++kills;
      // The first failure stops the whole sweep, so a broken erasure does not repeat the same
      // error for every later kill point.
      if (::testing::Test::HasFailure()) return;
    }
  }
  RecordProperty("kills", kills);
  // More than three kills across the four system calls shows that the kill points actually fell
  // inside the erasure.
  EXPECT_GT(kills, 3) << "the kills reached the erasure";
}

}  // namespace
