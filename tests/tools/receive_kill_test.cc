// The tool's receive run against a real Dovecot mailbox of 30 applications, killed (strace injects
// SIGKILL at the Nth call of one system call) while it reads the mails, stores their CV tables,
// says goodbye to the server and imports, then run again until it completes: every application
// becomes exactly one candidate, no mail stays on the server, no file is left behind, and the
// candidate file is intact.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "import/fixture/cv_table_writer.h"
#include "integration/dovecot_mailbox.h"
#include "tools/application_mail.h"
#include "tools/cli_run.h"
#include "tools/kill_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = dz::import::fixture;
using dz::testing::fieldCounts;
using dz::testing::kKilled;
using dz::testing::RunDir;
using dz::testing::applicationMail;
using dz::testing::runShell;

constexpr int kApplications = 30;

// The system calls the runs are killed at, and at how many of their calls besides the first and the
// last two (spread evenly over the rest). A call the run does not make is passed over.
struct KillPlan {
  const char* syscall;
  int points;
};
constexpr KillPlan kPlan[] = {
    // The conversation with the server: commands (USER ... DELE, QUIT), replies and message text.
    {"sendto", 6},
    {"recvfrom", 6},
    {"shutdown", 1},  // right after "QUIT": the server deletes, the run stops before its import
    // The decoded attachments, the stored pairs (temporary file, link, removal) and their flush.
    {"openat", 4},
    {"write", 4},
    {"copy_file_range", 4},
    {"link", 5},
    {"linkat", 5},
    {"unlink", 6},
    {"unlinkat", 6},
    {"rename", 3},
    {"renameat", 3},
    {"renameat2", 3},
    {"syncfs", 1},
    {"fsync", 1},
    // The import's transactions.
    {"pwrite64", 4},
    {"fdatasync", 5},
};

// The call numbers to kill at among `count` calls.
std::vector<int> killPoints(int count, int points) {
  std::set<int> at{1, count, std::max(1, count - 1)};
  for (int i = 1; i <= points && i < count; ++i) at.insert(1 + static_cast<int>((count - 1LL) * i / (points + 1)));
  return {at.begin(), at.end()};
}

// The result of SQLite's integrity check of the database `file` ("ok" when it is intact).
std::string integrityOf(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    result = "cannot open: " + std::string(sqlite3_errmsg(db));
  } else {
    const auto collect = [](void* out, int columns, char** values, char**) {
      auto& text = *static_cast<std::string*>(out);
      for (int i = 0; i < columns; ++i) text += (text.empty() ? "" : "\n") + std::string(values[i] ? values[i] : "");
      return 0;
    };
    char* error = nullptr;
    if (sqlite3_exec(db, "PRAGMA integrity_check", collect, &result, &error) != SQLITE_OK) {
      result = "integrity check failed: " + std::string(error ? error : "");
      sqlite3_free(error);
    }
  }
  sqlite3_close(db);
  return result;
}

// The names in `dir` (sorted), less `except`.
std::vector<std::string> entriesOf(const fs::path& dir, const std::string& except = "") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How often the receive run made each system call of `syscalls`, read from strace's summary.
std::map<std::string, int> callCounts(const std::string& summaryFile) {
  std::map<std::string, int> counts;
  std::ifstream in(summaryFile);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (word.size() < 5 || word[3].find_first_not_of("0123456789") != std::string::npos) continue;
    if (word.back() != "total") counts[word.back()] = std::stoi(word[3]);
  }
  return counts;
}

class ReceiveKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = dz::testing::straceMissing(); !why.empty()) GTEST_SKIP() << why;
    if (const auto why = dz::integration::DovecotMailbox::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    // Distinct CVs: most under names of their own, a few in lower case, and six under one name
    // (stored as LEBENSLAUF, LEBENSLAUF-2, ...); some mails carry a letter beside the tables.
    const fs::path tables = dir_.path / "tables";
    fs::create_directories(tables);
    for (int i = 1; i <= kApplications; ++i) {
      fx::CvRow row = fx::sampleCvRow(i);
      const fs::path db = tables / ("cv" + std::to_string(i) + ".db");
      fx::writeCvTable(db, {row});
      ++expected_[row.at("Lastname")];
      char stem[16];
      std::snprintf(stem, sizeof stem, i <= 20 ? "CV%02d" : "cv%02d", i);
      const std::string name = i > 24 ? "LEBENSLAUF" : stem;
      const std::string db_ext = i > 20 && i <= 24 ? ".db" : ".DB";
      const std::string mb_ext = i > 20 && i <= 24 ? ".mb" : ".MB";
      std::vector<std::pair<std::string, std::string>> attachments{
          {name + mb_ext, fx::readFileBytes(fs::path(db).replace_extension(".mb"))},
          {name + db_ext, fx::readFileBytes(db)}};
      if (i % 5 == 0) attachments.emplace_back("letter.txt", "Dear Sir or Madam,\r\nI apply.\r\n");
      mails_.push_back(applicationMail(i, attachments));
    }
    std::string error;
    ASSERT_TRUE(mailbox_.start(&error)) << error;
    const auto account = dz::testing::runCli(
        started_, "account --pop3 127.0.0.1 --pop3-port " + std::to_string(mailbox_.port()) + " --delete");
    ASSERT_EQ(account.exitCode, 0) << account.output;  // a base directory after its first start
  }

  // A base directory after its first start, an empty $TMPDIR and the 30 mails in the mailbox.
  void prepare() {
    fs::remove_all(home_);
    fs::copy(started_, home_, fs::copy_options::recursive);
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    ASSERT_EQ(mailbox_.messageCount(), 0);
    for (const std::string& mail : mails_) mailbox_.deliver(mail);
  }

  // The receive command line, started through `wrapper` when one is given.
  std::string receive(const std::string& wrapper = "") const {
    return "TMPDIR='" + tmp_.string() + "' DIREZAVUZEDIDOZ_PASSWORD=secret " +
           dz::testing::cliCommand(home_, wrapper) + " receive --user cand";
  }

  // Checks that the mailbox was taken in exactly once; returns the files left in $TMPDIR.
  std::vector<std::string> checkTakenInOnce(const std::string& lastOutput) {
    EXPECT_EQ(fieldCounts(home_, "Lastname"), expected_) << "each application is one candidate\n" << lastOutput;
    EXPECT_EQ(mailbox_.messageCount(), 0) << "no mail stays on the server\n" << lastOutput;
    EXPECT_EQ(entriesOf(home_ / "data", "mailaccount.txt"), std::vector<std::string>{})
        << "no table, blob or temporary file stays in the data directory";
    for (const char* file : {"resumetotal.db", "search.db"}) EXPECT_EQ(integrityOf(home_ / file), "ok") << file;
    return entriesOf(tmp_);
  }

  RunDir dir_;
  const fs::path started_ = dir_.path / "started";
  const fs::path home_ = dir_.path / "home";
  const fs::path tmp_ = dir_.path / "tmpdir";
  dz::integration::DovecotMailbox mailbox_;
  std::vector<std::string> mails_;
  std::map<std::string, int> expected_;  // last name -> 1
};

TEST_F(ReceiveKillTest, EveryApplicationIsTakenInExactlyOnceWhereverTheRunDies) {
  // A run that is not killed, counting the calls ("?": a name this machine does not have is no error).
  std::string syscalls;
  for (const KillPlan& plan : kPlan) syscalls += (syscalls.empty() ? "?" : ",?") + std::string(plan.syscall);
  const std::string summary = (dir_.path / "calls.txt").string();
  prepare();
  const auto counted = runShell(receive("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                        "strace -f -c -o '" + summary + "' -e 'trace=" + syscalls + "'"));
  ASSERT_EQ(counted.exitCode, 0) << counted.output;
  ASSERT_EQ(checkTakenInOnce(counted.output), std::vector<std::string>{}) << "a run that is not killed leaves nothing";
  const std::map<std::string, int> counts = callCounts(summary);
  ASSERT_GT(counts.count("sendto") + counts.count("write"), 0u) << counted.output;

  int kills = 0;
  std::string report;
  for (const KillPlan& plan : kPlan) {
    const auto count = counts.find(plan.syscall);
    if (count == counts.end()) continue;
    report += std::string(plan.syscall) + " (" + std::to_string(count->second) + " calls): killed at";
    for (const int n : killPoints(count->second, plan.points)) {
      SCOPED_TRACE(std::string(plan.syscall) + " #" + std::to_string(n));
      prepare();
      if (::testing::Test::HasFailure()) return;
      // Killed, then killed again at the same call (now in the run that picks up after the first),
      // then run to its end.
      int killedHere = 0;
      for (int attempt = 0; attempt < 2; ++attempt) {
        const auto run = runShell(receive(dz::testing::killedAt(plan.syscall, n)));
        EXPECT_TRUE(run.exitCode == kKilled || run.exitCode == 0) << run.output;
        if (run.exitCode != kKilled) break;
        ++killedHere;
      }
      const auto last = runShell(receive());
      EXPECT_EQ(last.exitCode, 0) << last.output;
      const std::vector<std::string> left = checkTakenInOnce(last.output);
      // Decoded attachments go to the data directory's temporary files, never to $TMPDIR.
      if (!left.empty()) ADD_FAILURE() << left.size() << " file(s) left in $TMPDIR, e.g. " << left.front();
      kills += killedHere;
      report += " " + std::to_string(n) + (killedHere == 0 ? "(ran through)" : killedHere == 1 ? "" : "x2");
      if (::testing::Test::HasFailure()) return;
    }
    report += "\n";
  }
  std::printf("kills: %d\n%s", kills, report.c_str());
  EXPECT_GT(kills, 60) << "the kills reached every part of the run";
}

}  // namespace
