#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "data/field_lists.h"
#include "data/table.h"
#include "import/fixture/cv_table_writer.h"
#include "mail/net/scripted_server.h"
#include "support/temp_dir.h"
#include "tools/cli_run.h"

namespace {

namespace fx = dz::import::fixture;

using dz::testing::CliRun;
using dz::testing::runCli;

TEST(Cli, ImportsAndListsCandidatesAsJson) {
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  ASSERT_EQ(runCli(home, "import").exitCode, 0) << "the first run creates the base directory";
  fx::CvRow row = fx::sampleCvRow(1);
  row["Lastname"] = "M\xFCller \"Jr\"";  // Windows-1252 text with a quote
  fx::writeCvTable(home / "data" / "meier.db", {row});
  fx::writeFileBytes(home / "data" / "broken.db", "junk");

  const CliRun import = runCli(home, "import");
  EXPECT_EQ(import.exitCode, 1) << import.output;
  EXPECT_NE(import.output.find("imported meier.db"), std::string::npos) << import.output;
  EXPECT_NE(import.output.find("failed   broken.db"), std::string::npos) << import.output;
  EXPECT_NE(import.output.find("1 CV table(s) imported, 1 failed"), std::string::npos) << import.output;

  const CliRun list = runCli(home, "candidates --json");
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("\"Lastname\": \"M\xC3\xBCller \\\"Jr\\\"\""), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\"Photo\": {\"length\": " + std::to_string(row["Photo"].size()) + ", \"sha256\": \""),
            std::string::npos)
      << list.output;
  EXPECT_EQ(runCli(home, "profiles --json").output, "[]\n");
}

TEST(Cli, ErrorsQuotingTableTextPrintAsUtf8) {
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  ASSERT_EQ(runCli(home, "import").exitCode, 0) << "the first run creates the base directory";
  const auto write = [](const std::filesystem::path& file, std::span<const dz::data::FieldDef> fields,
                        const std::vector<std::pair<int, std::string>>& values) {
    dz::data::Table table(fields);
    table.setLocation(file.parent_path(), file.filename().string());
    table.open();
    table.insert();
    for (const auto& [position, value] : values) table.field(position).setAsString(value);
    table.post();
  };
  namespace p = dz::data::profile;
  namespace c = dz::data::candidate;
  write(home / "search.db", dz::data::profileFields(), {{p::kCode, "7"}, {p::kAgefrom, "zw\xF6lf"}, {p::kAgeto, "40"}});
  write(home / "resumetotal.db", dz::data::candidateFields(), {{c::kCode, "7"}, {c::kDatebirth, "1980-05-12"}});

  const CliRun run = runCli(home, "score 7");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("'zw\xC3\xB6lf' ist kein g\xC3\xBCltiger Integerwert"), std::string::npos) << run.output;
}

TEST(Cli, FailsClearlyWithoutTables) {
  dz::testing::TempDir dir;
  const CliRun run = runCli(dir.path(), "candidates --json");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("search.db"), std::string::npos) << run.output;
  EXPECT_EQ(runCli(dir.path(), "nonsense").exitCode, 2);
}

TEST(Cli, MailAccountAndReceive) {
  using namespace dz::mail::testing;
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  EXPECT_EQ(runCli(home, "--help").exitCode, 0);
  ScriptedServer server({{S("+OK ready"), C("USER hr"), S("+OK"), C("PASS p w"), S("+OK"), C("STAT"), S("+OK 0 0"),
                          C("QUIT"), S("+OK")}});
  const CliRun account = runCli(home, "account --pop3 127.0.0.1 --pop3-port " + std::to_string(server.port()) + " --delete");
  EXPECT_EQ(account.exitCode, 0) << account.output;
  EXPECT_NE(account.output.find("pop3-port  " + std::to_string(server.port()) + " (unencrypted)\n"), std::string::npos)
      << account.output;
  EXPECT_NE(account.output.find("delete     yes\n"), std::string::npos) << account.output;
  EXPECT_EQ(dz::import::fixture::readFileBytes(home / "data" / "mailaccount.txt"),
            "127.0.0.1\r\n\r\n" + std::to_string(server.port()) + "\r\n25\r\nloeschen\r\n");

  // The password comes from standard input when the environment has none.
  dz::import::fixture::writeFileBytes(dir.path() / "password", "p w\n");
  const CliRun receive = runCli(home, "receive --user hr < '" + (dir.path() / "password").string() + "'");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(receive.exitCode, 0) << receive.output;
  EXPECT_NE(receive.output.find("messages fetched: 0\n"), std::string::npos) << receive.output;

  const CliRun refused = runCli(home, "send --user hr < /dev/null");
  EXPECT_EQ(refused.exitCode, 0) << "no pending letter: nothing to send, no connection: " << refused.output;
  EXPECT_NE(refused.output.find("letters sent: 0"), std::string::npos) << refused.output;
}

}  // namespace
