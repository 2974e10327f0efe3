// Two desks as two processes of the tool, each with a base directory of its own, sharing one
// candidate pool on a throw-away PostgreSQL server: they receive from one mailbox at the same
// moment, one is killed while it imports, and the server goes away between runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "import/fixture/cv_table_writer.h"
#include "integration/dovecot_mailbox.h"
#include "support/postgres_server.h"
#include "tools/application_mail.h"
#include "tools/cli_run.h"
#include "tools/kill_run.h"

namespace {

namespace fs = std::filesystem;
namespace fx = dz::import::fixture;
using dz::testing::fieldCounts;
using dz::testing::PostgresServer;
using dz::testing::RunDir;
using dz::testing::runCli;
using dz::testing::runShell;

class DesksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uri_ = PostgresServer::shared().createDatabase();
    for (const fs::path& home : {desk1_, desk2_}) {
      ASSERT_EQ(runCli(home, "candidates --json").exitCode, 0);  // a base directory after its first start
      std::ofstream(home / "database.txt") << uri_ << "\n";
    }
  }

  // Distinct CV table pairs: writes pair `i` into `dir` as cv<i>.db/.mb; returns its last name.
  std::string writePair(const fs::path& dir, int i) {
    const fx::CvRow row = fx::sampleCvRow(i);
    fx::writeCvTable(dir / ("cv" + std::to_string(i) + ".db"), {row});
    return row.at("Lastname");
  }

  RunDir dir_;
  const fs::path desk1_ = dir_.path / "desk1";
  const fs::path desk2_ = dir_.path / "desk2";
  std::string uri_;
};

TEST_F(DesksTest, TwoDesksReceivingFromOneMailboxAtOnceTakeEachApplicationInOnce) {
  if (const auto why = dz::integration::DovecotMailbox::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
  dz::integration::DovecotMailbox mailbox;
  std::string error;
  ASSERT_TRUE(mailbox.start(&error)) << error;
  const fs::path tables = dir_.path / "tables";
  fs::create_directories(tables);
  std::map<std::string, int> expected;
  for (int i = 1; i <= 12; ++i) {
    ++expected[writePair(tables, i)];
    const fs::path db = tables / ("cv" + std::to_string(i) + ".db");
    mailbox.deliver(dz::testing::applicationMail(
        i, {{"CV.MB", fx::readFileBytes(fs::path(db).replace_extension(".mb"))}, {"CV.DB", fx::readFileBytes(db)}}));
  }
  for (const fs::path& home : {desk1_, desk2_}) {
    const auto account = runCli(home, "account --pop3 127.0.0.1 --pop3-port " + std::to_string(mailbox.port()) +
                                          " --delete");
    ASSERT_EQ(account.exitCode, 0) << account.output;
  }
  const auto receive = [&](const fs::path& home) {
    return "DIREZAVUZEDIDOZ_PASSWORD=secret " + dz::testing::cliCommand(home) + " receive --user cand";
  };
  // Both at the same moment; the one that finds the other at it stops and says who.
  const fs::path out1 = dir_.path / "out1", out2 = dir_.path / "out2";
  const auto both = runShell("(" + receive(desk1_) + " > '" + out1.string() + "' 2>&1; echo \"exit $?\" >> '" +
                             out1.string() + "') & (" + receive(desk2_) + " > '" + out2.string() +
                             "' 2>&1; echo \"exit $?\" >> '" + out2.string() + "') & wait");
  ASSERT_EQ(both.exitCode, 0);
  for (const fs::path& out : {out1, out2}) {
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const bool done = text.find("exit 0") != std::string::npos;
    const bool refused = text.find("exit 1") != std::string::npos &&
                         text.find("Another desk is receiving or importing applications") != std::string::npos;
    EXPECT_TRUE(done || refused) << text;
    std::printf("%s: %s\n", out.filename().c_str(), done ? "received" : "stopped: another desk was at it");
  }
  // What is left on the server (none, or all when one desk had it all) is taken in by either desk.
  for (int run = 0; run < 3 && mailbox.messageCount() > 0; ++run) {
    const auto again = runShell(receive(run % 2 ? desk1_ : desk2_));
    EXPECT_EQ(again.exitCode, 0) << again.output;
  }
  EXPECT_EQ(mailbox.messageCount(), 0);
  EXPECT_EQ(fieldCounts(desk1_, "Lastname"), expected) << "each application is one candidate";
  EXPECT_EQ(fieldCounts(desk2_, "Lastname"), expected) << "and the other desk sees the same";
}

TEST_F(DesksTest, ADeskKilledWhileImportingLeavesNoDuplicateAndNoHalfCandidate) {
  if (const auto why = dz::testing::straceMissing(); !why.empty()) GTEST_SKIP() << why;
  std::map<std::string, int> expected;
  for (int i = 1; i <= 8; ++i) ++expected[writePair(dir_.path, i)];
  for (const int n : {2, 6, 12, 20, 35, 60}) {
    SCOPED_TRACE("killed at the desk's send #" + std::to_string(n) + " to the server");
    const std::string uri = PostgresServer::shared().createDatabase();
    for (const fs::path& home : {desk1_, desk2_}) std::ofstream(home / "database.txt") << uri << "\n";
    for (int i = 1; i <= 8; ++i) {
      for (const char* ext : {".db", ".mb"}) {
        const std::string name = "cv" + std::to_string(i) + ext;
        fs::copy_file(dir_.path / name, desk1_ / "data" / name, fs::copy_options::overwrite_existing);
      }
    }
    const auto killed =
        runShell(dz::testing::cliCommand(desk1_, dz::testing::killedAt("sendto", n)) + " import");
    EXPECT_TRUE(killed.exitCode == dz::testing::kKilled || killed.exitCode == 0) << killed.output;
    const auto finished = runCli(desk1_, "import");
    EXPECT_EQ(finished.exitCode, 0) << finished.output;
    EXPECT_EQ(fieldCounts(desk2_, "Lastname"), expected);
    int left = 0;
    for (const auto& entry : fs::directory_iterator(desk1_ / "data")) left += entry.path().extension() != ".txt";
    EXPECT_EQ(left, 0) << "every pair was taken in and removed";
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(DesksTest, TheServerGoneGivesAClearErrorLosesNothingAndTheNextRunGoesOn) {
  std::map<std::string, int> expected;
  for (int i = 1; i <= 3; ++i) ++expected[writePair(desk1_ / "data", i)];
  PostgresServer::shared().stop();
  const auto down = runCli(desk1_, "import");
  EXPECT_EQ(down.exitCode, 1) << down.output;
  EXPECT_NE(down.output.find("cannot be reached"), std::string::npos) << down.output;
  EXPECT_TRUE(fs::exists(desk1_ / "data" / "cv1.db")) << "nothing is lost";
  PostgresServer::shared().start();
  const auto up = runCli(desk1_, "import");
  EXPECT_EQ(up.exitCode, 0) << up.output;
  EXPECT_EQ(fieldCounts(desk2_, "Lastname"), expected);
}

// A desk's tables with pictures, umlauts, a gap in the row ids and the records beside the rows move
// to an empty server database unchanged, and a second move into it is refused.
TEST_F(DesksTest, MigrateMovesEveryRowPictureAndRecordUnchanged) {
  const fs::path single = dir_.path / "single";
  ASSERT_EQ(runCli(single, "candidates --json").exitCode, 0);
  for (int i = 1; i <= 5; ++i) writePair(dir_.path, i);
  const auto copyPair = [&](int i, const fs::path& to) {
    for (const char* ext : {".db", ".mb"}) {
      const std::string name = "cv" + std::to_string(i) + ext;
      fs::copy_file(dir_.path / name, to / name, fs::copy_options::overwrite_existing);
    }
  };
  for (int i = 1; i <= 5; ++i) copyPair(i, single / "data");
  ASSERT_EQ(runCli(single, "import").exitCode, 0);
  ASSERT_EQ(runCli(single, "erase 2").exitCode, 0);  // a gap, an erased record and an audit entry
  const auto before = runCli(single, "candidates --json");
  ASSERT_EQ(before.exitCode, 0) << before.output;
  ASSERT_NE(before.output.find("Photo"), std::string::npos);

  const auto moved = runCli(single, "migrate --to '" + uri_ + "'");
  EXPECT_EQ(moved.exitCode, 0) << moved.output;
  EXPECT_NE(moved.output.find("resumetotal"), std::string::npos) << moved.output;

  // The other desk reads the same candidates, pictures and histories from the server.
  EXPECT_EQ(runCli(desk1_, "candidates --json").output, before.output);
  for (const char* row : {"1", "3"}) {
    EXPECT_EQ(runCli(desk1_, std::string("history ") + row + " --json").output,
              runCli(single, std::string("history ") + row + " --json").output);
  }
  // The erased CV stays refused on the server too.
  copyPair(2, desk1_ / "data");
  const auto again = runCli(desk1_, "import");
  EXPECT_NE(again.output.find("0 CV table(s) imported"), std::string::npos) << again.output;
  // New rows come after the moved ones.
  writePair(desk1_ / "data", 7);
  ASSERT_EQ(runCli(desk1_, "import").exitCode, 0);
  EXPECT_EQ(runCli(desk1_, "history 5 --json").exitCode, 0);

  const auto twice = runCli(single, "migrate --to '" + uri_ + "'");
  EXPECT_EQ(twice.exitCode, 1) << twice.output;
  EXPECT_NE(twice.output.find("already holds rows"), std::string::npos) << twice.output;
}

}  // namespace
