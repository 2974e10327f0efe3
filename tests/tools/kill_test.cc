// The tool's import and first start killed at each system call that writes, creates or removes
// (strace injects SIGKILL at the Nth call of one system call), then run again: nothing is lost,
// nothing is imported twice, and the base directory is never left unusable. The tool's send
// killed at random calls of the network and the disk: every letter arrives, and none twice unless
// sending it again was asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/workspace.h"
#include "tools/cli_run.h"
#include "tools/kill_run.h"
#include "import/fixture/cv_table_writer.h"
#include "integration/server_process.h"
#include "tools/cli_run.h"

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

// Recipient -> how many letters the SMTP sink stored for it.
std::map<std::string, int> deliveries(const fs::path& folder) {
  std::map<std::string, int> counts;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".env") continue;
    std::ifstream in(entry.path());
    std::string sender, recipient;
    std::getline(in, sender);
    while (std::getline(in, recipient)) ++counts[recipient];
  }
  return counts;
}

TEST(KillSafety, SendMailsEveryLetterAndNoneTwiceUnlessAskedWhereverItDies) {
  if (const auto why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  if (dz::integration::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0)
    GTEST_SKIP() << "aiosmtpd for /usr/bin/python3 is not installed";
  RunDir dir;
  const fs::path sink = dir.path / "sink";
  fs::create_directories(sink);
  const int port = dz::integration::freePort();
  dz::integration::ServerProcess server;
  ASSERT_TRUE(server.start({"/usr/bin/python3", std::string(DZ_INTEGRATION_DIR) + "/smtp_sink.py", std::to_string(port),
                            sink.string(), "300"},
                           (dir.path / "server.log").string()));
  ASSERT_TRUE(dz::integration::waitForPort(port, 15000));

  constexpr int kLetters = 20;
  const fs::path home = dir.path / "home";
  ASSERT_EQ(runCli(home, "account --smtp 127.0.0.1 --smtp-port " + std::to_string(port)).exitCode, 0);
  {
    dz::data::Workspace workspace(dz::data::AppPaths{home});
    workspace.openTables();
    for (int i = 1; i <= kLetters; ++i) {
      dz::data::Table& candidates = workspace.candidates;
      candidates.insert();
      candidates.fieldByName("Lastname").setAsString("Name" + std::to_string(i));
      candidates.fieldByName("Status").setAsString(i % 2 ? "Refusal" : "Send CV");
      candidates.fieldByName("Email").setAsString("c" + std::to_string(i) + "@example.org");
      candidates.fieldByName("Correspondence").setAsString("Dear Name" + std::to_string(i) + ",\r\n.\r\n");
      candidates.post();
    }
  }
  ::setenv("DIREZAVUZEDIDOZ_PASSWORD", "secret", 1);
  const std::string send = "send --user sender";

  // Kills at random calls: socket writes and reads (before and after the final ".") and the
  // writes and syncs of the table file (the record of a letter in flight, the sent status). A
  // letter takes about 11 sends, 15 receives, 12 writes and 2 to 3 syncs; the call is drawn from
  // those of the next two letters, so that most runs die and each gets a little further.
  std::mt19937 random(20261213);
  const std::vector<std::pair<std::string, int>> calls = {
      {"sendto", 11}, {"recvfrom", 15}, {"pwrite64", 12}, {"fdatasync", 3}};
  int kills = 0;
  for (int attempt = 0; attempt < 100 && kills < 50; ++attempt) {
    const int toGo = kLetters - static_cast<int>(deliveries(sink).size());
    if (toGo == 0) break;
    const auto& [syscall, perLetter] = calls[random() % calls.size()];
    const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(perLetter * std::min(toGo, 2)));
    SCOPED_TRACE(syscall + " #" + std::to_string(n));
    if (runKilled(home, syscall, n, send)) ++kills;
    if (::testing::Test::HasFailure()) return;
  }
  const std::map<std::string, int> before = deliveries(sink);
  const auto countOf = [](const std::map<std::string, int>& counts, const std::string& recipient) {
    const auto it = counts.find(recipient);
    return it == counts.end() ? 0 : it->second;
  };
  int duplicatesAfterKills = 0;
  for (const auto& [recipient, count] : before) duplicatesAfterKills += count - 1;
  EXPECT_EQ(duplicatesAfterKills, 0) << "no letter is mailed twice without being asked";

  // Completed without --resend-interrupted: letters in flight are skipped and named, not mailed.
  const auto completed = runCli(home, send);
  EXPECT_LE(completed.exitCode, 1) << completed.output;
  const std::map<std::string, int> afterOff = deliveries(sink);
  std::set<int> skipped;
  for (int i = 1; i <= kLetters; ++i) {
    const std::string recipient = "c" + std::to_string(i) + "@example.org";
    const bool named = completed.output.find("not sent: the letter to Name" + std::to_string(i) + " (row ") !=
                       std::string::npos;
    if (named) skipped.insert(i);
    EXPECT_EQ(countOf(afterOff, recipient), named ? countOf(before, recipient) : 1)
        << recipient << "\n" << completed.output;
  }
  EXPECT_EQ(completed.exitCode, skipped.empty() ? 0 : 1) << completed.output;

  // Completed with it: every letter has arrived, a second time at most for those in flight.
  const auto resent = runCli(home, send + " --resend-interrupted");
  EXPECT_EQ(resent.exitCode, 0) << resent.output;
  const std::map<std::string, int> afterOn = deliveries(sink);
  int duplicatesAfterResend = 0;
  for (int i = 1; i <= kLetters; ++i) {
    const std::string recipient = "c" + std::to_string(i) + "@example.org";
    ASSERT_TRUE(afterOn.count(recipient)) << recipient << " never arrived";
    EXPECT_LE(afterOn.at(recipient), skipped.count(i) ? 2 : 1) << recipient;
    duplicatesAfterResend += afterOn.at(recipient) - 1;
  }
  EXPECT_EQ(runCli(home, send).output.find("letters sent: 0"), 0u) << "nothing is left pending";
  int inFlightDelivered = 0;
  for (const int i : skipped) inFlightDelivered += countOf(before, "c" + std::to_string(i) + "@example.org") > 0;
  std::cout << "[ figures  ] " << kills << " kills; " << skipped.size() << " letter(s) in flight, " << inFlightDelivered
            << " of them delivered before; duplicates " << duplicatesAfterKills
            << " after the kills and the run without resending, " << duplicatesAfterResend
            << " after --resend-interrupted\n";
  EXPECT_GT(kills, 10) << "the kills reached the send";
  server.stop();
}

}  // namespace
