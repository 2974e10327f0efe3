/*
 * Runs the built command-line tool end to end, each test in a fresh temporary base directory
 * reached through runCli or runShell. The tests check exit codes, where 0 is success, 1 a failed
 * operation and 2 a usage error, and they check the exact text or JSON the tool prints. Input is
 * prepared directly: CV tables written with the fixture writer or with data::Table, raw .eml
 * files, and a scripted POP3 server. Several tests use the first run of "import" only to create
 * the base directory before writing files into it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/field_lists.h"
#include "data/table.h"
#include "dz_version.h"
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
  fx::writeFileBytes(home / "data" / "x\nfailed   FAKE.db", "junk");  // a name that tries to forge a line

  const CliRun import = runCli(home, "import");
  // One good table and two broken ones give status 1 overall, although meier.db is still imported.
  EXPECT_EQ(import.exitCode, 1) << import.output;
  EXPECT_NE(import.output.find("imported meier.db"), std::string::npos) << import.output;
  EXPECT_NE(import.output.find("failed   broken.db"), std::string::npos) << import.output;
  // The newline in the file name is printed as the two characters backslash and n, so the name
  // stays on its own "failed" line.
  EXPECT_NE(import.output.find("failed   x\\nfailed   FAKE.db: is not a table file"), std::string::npos)
      << import.output;
  // No output line may begin with the forged "failed   FAKE.db".
  EXPECT_EQ(import.output.find("\nfailed   FAKE.db"), std::string::npos) << "no forged line: " << import.output;
  EXPECT_NE(import.output.find("1 CV table(s) imported, 2 failed"), std::string::npos) << import.output;

  const CliRun list = runCli(home, "candidates --json");
  EXPECT_EQ(list.exitCode, 0) << list.output;
  // The single Windows-1252 byte of the last name comes out in its UTF-8 form, and the quotes
  // around Jr are escaped for JSON.
  EXPECT_NE(list.output.find("\"Lastname\": \"M\xC3\xBCller \\\"Jr\\\"\""), std::string::npos) << list.output;
  // The photo is not printed in full: it is listed by its byte length and its SHA-256.
  EXPECT_NE(list.output.find("\"Photo\": {\"length\": " + std::to_string(row["Photo"].size()) + ", \"sha256\": \""),
            std::string::npos)
      << list.output;
  EXPECT_EQ(runCli(home, "profiles --json").output, "[]\n");
}

TEST(Cli, ErrorsQuotingTableTextPrintAsUtf8) {
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  ASSERT_EQ(runCli(home, "import").exitCode, 0) << "the first run creates the base directory";
  // Adds one row to an existing table file, setting fields by position rather than by name.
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
  // The lower age limit holds Windows-1252 text that is not a number, so scoring candidate 7
  // against profile 7 fails on it.
  write(home / "search.db", dz::data::profileFields(), {{p::kCode, "7"}, {p::kAgefrom, "zw\xF6lf"}, {p::kAgeto, "40"}});
  write(home / "resumetotal.db", dz::data::candidateFields(), {{c::kCode, "7"}, {c::kDatebirth, "1980-05-12"}});

  const CliRun run = runCli(home, "score 7");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // The error text quoting the bad value must come out in UTF-8, not as the raw Windows-1252 byte.
  EXPECT_NE(run.output.find("'zw\xC3\xB6lf' ist kein g\xC3\xBCltiger Integerwert"), std::string::npos) << run.output;
}

// Names in every script, each in a CV table of its own code page, through the import and the JSON
// output: whole under the UTF-8 code page, with today's "?" under Windows-1252.
TEST(Cli, NamesOfEveryScriptImportWholeUnderUtf8) {
  struct Name {
    const char* file;
    int codePage;
    std::string bytes;  // in the table's code page
    std::string utf8;
    std::string in1252;  // what the Windows-1252 code page keeps of it
  };
  // Each table records the code page its last name was written in. The xx.db row records 0, and
  // the import reads it as Windows-1252.
  const Name names[] = {
      {"pl.db", 1250, "Wa\xB3\xEAsa", "Wa\xC5\x82\xC4\x99sa", "Wa??sa"},
      {"tr.db", 1254, "Y\xFDlmaz", "Y\xC4\xB1lmaz", "Y?lmaz"},
      {"sr.db", 1251, "\x80\xEE\xF0\x90\xE5\xE2\xE8\x9E",
       "\xD0\x82\xD0\xBE\xD1\x80\xD1\x92\xD0\xB5\xD0\xB2\xD0\xB8\xD1\x9B", "????????"},
      {"el.db", 1253, "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2",
       "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82",
       "????????????"},
      {"ja.db", 932, "\x8E\x52\x93\x63", "\xE5\xB1\xB1\xE7\x94\xB0", "??"},
      {"vi.db", 65001, "Nguy\xE1\xBB\x85n \xF0\x9F\x98\x80", "Nguy\xE1\xBB\x85n \xF0\x9F\x98\x80", "Nguy?n ?"},
      {"xx.db", 0, "M\xFCller", "M\xC3\xBCller", "M\xC3\xBCller"},  // none recorded: read as 1252
  };
  // The whole scenario runs once under each CLI code page, each time in a new base directory, so
  // the two passes share no imported rows.
  for (const char* codePage : {"utf-8", "1252"}) {
    SCOPED_TRACE(codePage);
    const bool utf8 = std::string(codePage) == "utf-8";
    dz::testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto cli = [&](const std::string& args) {
      return dz::testing::runShell(std::string("DIREZAVUZEDIDOZ_CODEPAGE=") + codePage + " " +
                                   dz::testing::cliCommand(home) + " " + args);
    };
    ASSERT_EQ(cli("import").exitCode, 0) << "the first run creates the base directory";
    for (const Name& name : names) {
      fx::CvRow row = fx::sampleCvRow(1);
      row["Lastname"] = name.bytes;
      fx::CvTableOptions options;
      options.codePage = name.codePage;
      fx::writeCvTable(home / "data" / name.file, {row}, options);
    }
    const CliRun import = cli("import");
    EXPECT_EQ(import.exitCode, 0) << import.output;
    // All seven tables import, including the one with an unknown code page; that one only gets a
    // note.
    EXPECT_NE(import.output.find("7 CV table(s) imported, 0 failed"), std::string::npos) << import.output;
    EXPECT_NE(import.output.find(std::string("note     xx.db: code page 0 unknown, read as 1252\n")),
              std::string::npos)
        << import.output;
    // Tables with a known code page get no note.
    EXPECT_EQ(import.output.find("note     pl.db"), std::string::npos) << import.output;

    const CliRun list = cli("candidates --json");
    EXPECT_EQ(list.exitCode, 0) << list.output;
    for (const Name& name : names) {
      SCOPED_TRACE(name.file);
      EXPECT_NE(list.output.find("\"Lastname\": \"" + (utf8 ? name.utf8 : name.in1252) + "\""), std::string::npos)
          << list.output;
    }
  }
}

// Every command makes the first start on a new base directory, as the window does; a base
// directory that lost one table is reported, not mended.
TEST(Cli, FirstStartOnANewHomeAndALostTable) {
  dz::testing::TempDir dir;
  // The nested path does not exist yet, so the first start must create its parents as well.
  const auto home = dir.path() / "new" / "home";
  const CliRun list = runCli(home, "candidates --json");
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_EQ(list.output, "[]\n");
  for (const char* made : {"search.db", "resumetotal.db", "data"})
    EXPECT_TRUE(std::filesystem::exists(home / made)) << made;
  EXPECT_EQ(runCli(dir.path() / "other", "profiles --json").output, "[]\n");
  // Scoring fails with status 1 because there is no profile 100, yet the first start has already
  // created the tables.
  EXPECT_EQ(runCli(dir.path() / "third", "score 100").exitCode, 1) << "no profile, but the tables are there";
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "third" / "resumetotal.db"));

  // With one table gone, the tool reports it and exits with status 1 instead of making a new empty
  // table.
  std::filesystem::remove(home / "resumetotal.db");
  const CliRun lost = runCli(home, "candidates --json");
  EXPECT_EQ(lost.exitCode, 1);
  EXPECT_NE(lost.output.find("resumetotal.db"), std::string::npos) << lost.output;
  EXPECT_FALSE(std::filesystem::exists(home / "resumetotal.db"));
  EXPECT_EQ(runCli(home, "nonsense").exitCode, 2);
}

// --version and every command's --help answer at once and touch nothing, not even a new base directory.
TEST(Cli, VersionAndHelpOfEveryCommand) {
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  const CliRun version = runCli(home, "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, std::string("direzavuzedidoz-cli ") + dz::kVersion + "\n");

  const CliRun help = runCli(home, "--help");
  ASSERT_EQ(help.exitCode, 0);
  std::vector<std::string> commands;
  // Only the part from "commands:" on is scanned. A line indented by exactly two spaces names a
  // command, and the name ends at the next space: "  import ..." gives "import". If no space
  // follows, npos makes substr take the rest of the line.
  std::istringstream lines(help.output.substr(help.output.find("commands:\n")));
  for (std::string line; std::getline(lines, line);) {
    // A command's line is indented by two spaces; continuation lines by more.
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_GE(commands.size(), 8u) << help.output;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const CliRun run = runCli(home, command + " --help");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // rfind with position 0 returns 0 only when the output starts with the usage line.
    EXPECT_EQ(run.output.rfind("usage: direzavuzedidoz-cli " + command, 0), 0u) << run.output;
  }
  // None of the version or help runs may create the base directory.
  EXPECT_FALSE(std::filesystem::exists(home));
}

// A port that is no port number refuses the whole command with status 2; the file stays as it is.
TEST(Cli, AccountRefusesPortsOutOfRange) {
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  ASSERT_EQ(runCli(home, "account --pop3 pop.example --pop3-port 995 --smtp-port 587").exitCode, 0);
  const auto file = home / "data" / "mailaccount.txt";
  const std::string saved = dz::import::fixture::readFileBytes(file);
  // The account file holds CRLF-ended lines: the POP3 host, an empty line, the POP3 port, the SMTP
  // port, and an empty fifth line because --delete was not given.
  ASSERT_EQ(saved, "pop.example\r\n\r\n995\r\n587\r\n\r\n");
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--smtp-port 99999",
       "The SMTP port '99999' is not a port number: type a whole number from 1 to 65535."},
      {"--pop3 other.example --pop3-port abc", "The POP3 port 'abc' is not a port number"},
      {"--pop3-port 0", "The POP3 port '0' is not a port number"},
      {"--smtp-port -25", "The SMTP port '-25' is not a port number"},
      {"--pop3-port ' 110'", "The POP3 port ' 110' is not a port number"},
      {"--smtp-port ''", "The SMTP port '' is not a port number"},
  };
  // Every refused case leaves the file byte for byte as saved, even the one that also gives a new
  // POP3 host alongside the bad port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = runCli(home, std::string("account ") + c.args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(dz::import::fixture::readFileBytes(file), saved);
  }
  // 1 and 65535 are the ends of the accepted range, and both are saved.
  EXPECT_EQ(runCli(home, "account --pop3-port 1 --smtp-port 65535").exitCode, 0);
  EXPECT_EQ(dz::import::fixture::readFileBytes(file), "pop.example\r\n\r\n1\r\n65535\r\n\r\n");
}

TEST(Cli, MailAccountAndReceive) {
  using namespace dz::mail::testing;
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  EXPECT_EQ(runCli(home, "--help").exitCode, 0);
  // S lines are what the server sends and C lines what it expects from the client. The server
  // refuses CAPA, so the tool logs in with USER and PASS, the password "p w" keeping its space,
  // and finds an empty mailbox.
  ScriptedServer server({{S("+OK ready"), C("CAPA"), S("-ERR"), C("USER hr"), S("+OK"), C("PASS p w"), S("+OK"), C("STAT"), S("+OK 0 0"),
                          C("QUIT"), S("+OK")}});
  const CliRun account = runCli(home, "account --pop3 127.0.0.1 --pop3-port " + std::to_string(server.port()) + " --delete");
  EXPECT_EQ(account.exitCode, 0) << account.output;
  EXPECT_NE(account.output.find("pop3-port  " + std::to_string(server.port()) + " (STARTTLS when offered)\n"), std::string::npos)
      << account.output;
  EXPECT_NE(account.output.find("delete     yes\n"), std::string::npos) << account.output;
  // --delete is stored as "loeschen" in the fifth line, and the SMTP port, never given, is saved
  // as 25.
  EXPECT_EQ(dz::import::fixture::readFileBytes(home / "data" / "mailaccount.txt"),
            "127.0.0.1\r\n\r\n" + std::to_string(server.port()) + "\r\n25\r\nloeschen\r\n");

  // The password comes from standard input when the environment has none.
  dz::import::fixture::writeFileBytes(dir.path() / "password", "p w\n");
  const CliRun receive = runCli(home, "receive --user hr < '" + (dir.path() / "password").string() + "'");
  // The scripted exchange must end with finish() returning an empty list.
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(receive.exitCode, 0) << receive.output;
  EXPECT_NE(receive.output.find("messages fetched: 0\n"), std::string::npos) << receive.output;

  // A network failure keeps the library's words and names the server it concerns.
  std::string port;
  {
    // The server is started only to get a port and is then finished, so the receive below meets a
    // port where nobody listens.
    ScriptedServer gone({});
    port = std::to_string(gone.port());
    gone.finish();
  }  // nobody listens there any more
  ASSERT_EQ(runCli(home, "account --pop3-port " + port).exitCode, 0);
  const CliRun failed = runCli(home, "receive --user hr < '" + (dir.path() / "password").string() + "'");
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  // The library's own error text is kept as it is, with the server and port added in parentheses.
  EXPECT_NE(failed.output.find("Socket-Fehler # 10061"), std::string::npos) << failed.output;
  EXPECT_NE(failed.output.find("(POP3 server 127.0.0.1:" + port + ")"), std::string::npos) << failed.output;

  const CliRun refused = runCli(home, "send --user hr < /dev/null");
  // With no letter pending, send needs no connection and ends with status 0.
  EXPECT_EQ(refused.exitCode, 0) << "no pending letter: nothing to send, no connection: " << refused.output;
  EXPECT_NE(refused.output.find("letters sent: 0"), std::string::npos) << refused.output;
}

// Letters that cannot be sent are named on stderr and the exit status is 1; the usage names the
// option that sends letters in flight again.
TEST(Cli, SendNamesLettersItCannotSend) {
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  ASSERT_EQ(runCli(home, "import").exitCode, 0) << "the first run creates the base directory";
  {
    dz::data::Table table(dz::data::candidateFields());
    table.setLocation(home, "resumetotal.db");
    table.open();
    table.insert();
    table.fieldByName("Lastname").setAsString("M\xFCller");
    table.fieldByName("Status").setAsString("Refusal");
    // The address carries a CRLF followed by a second SMTP recipient line, and send must refuse
    // it.
    table.fieldByName("Email").setAsString("a@example.org\r\nRCPT TO:<evil@example.net>");
    table.post();
  }
  const CliRun send = runCli(home, "send --user hr < /dev/null");
  EXPECT_EQ(send.exitCode, 1) << send.output;
  // The refusal shows the address with CR and LF escaped, so the injected recipient never reaches
  // the output as a line of its own.
  EXPECT_NE(send.output.find("The letter to M\xC3\xBCller (row 1) cannot be sent: the e-mail address "
                             "'a@example.org\\r\\nRCPT TO:<evil@example.net>' is not usable."),
            std::string::npos)
      << send.output;
  EXPECT_NE(send.output.find("letters sent: 0"), std::string::npos) << send.output;
  EXPECT_NE(runCli(home, "--help").output.find("send --user NAME [--resend-interrupted]"), std::string::npos);
  // --resend-interrupted does not make --user optional, so leaving it out is a usage error.
  EXPECT_EQ(runCli(home, "send --resend-interrupted").exitCode, 2) << "the user name is still needed";
}

TEST(Cli, MailInfoShowsWhatTheProgramMakesOfAMessage) {
  dz::testing::TempDir dir;
  const auto tmp = dir.path() / "tmp";
  std::filesystem::create_directories(tmp);
  // The tool with its own temporary directory, to see that it leaves nothing there.
  auto mailInfo = [&](const std::string& args) {
    // The tool gets its own TMPDIR, which must be empty at the end, proving it removed the
    // attachment files it wrote there.
    return dz::testing::runShell("TMPDIR='" + tmp.string() + "' '" DZ_CLI_PATH "' mail-info " + args);
  };
  // As a mail program stores it: LF line ends, a body line beginning with ".", a name in UTF-8.
  const auto file = dir.path() / "message.eml";
  // The first attachment is named only through the RFC 2231 filename* parameter, which the tool
  // must decode to a UTF-8 name. The second has a .exe name, so it is listed but not stored.
  dz::import::fixture::writeFileBytes(file,
                                      "Subject: Velmo application\n"
                                      "Content-Type: multipart/mixed; boundary=b\n\n"
                                      "--b\nContent-Type: text/plain\n\n.hello\n"
                                      "--b\nContent-Type: application/octet-stream\n"
                                      "Content-Transfer-Encoding: base64\n"
                                      "Content-Disposition: attachment; filename*=UTF-8''M%C3%BCller.db\n\n"
                                      "Y3YgYnl0ZXMAAQ==\n"
                                      "--b\nContent-Type: application/octet-stream; name=\"run.exe\"\n"
                                      "Content-Transfer-Encoding: base64\n\nTVo=\n--b--\n");
  const CliRun json = mailInfo("'" + file.string() + "' --json");
  EXPECT_EQ(json.exitCode, 0) << json.output;
  // The output must match exactly: the field order, the null for an attachment that was not
  // stored, and each attachment's byte count and SHA-256 over its decoded bytes.
  EXPECT_EQ(json.output,
            "{\"subject\": \"Velmo application\", \"application\": true, \"attachments\": ["
            "{\"name\": \"Müller.db\", \"stored_as\": \"Müller.db\", \"bytes\": 10, "
            "\"sha256\": \"fec82e23e7198b39401fad7e590bc780c4875ff075d8eb35a6cc1817e09f67e3\"}, "
            "{\"name\": \"run.exe\", \"stored_as\": null, \"refusal\": \"not a CV table file (.db or .mb)\", "
            "\"bytes\": 2, \"sha256\": \"9b8db510ef42b8ed54a3712636fda55a4f8cfcd5493e20b74ab00cd4f3979f2d\"}]}\n");
  const CliRun text = mailInfo("'" + file.string() + "'");
  EXPECT_EQ(text.exitCode, 0) << text.output;
  EXPECT_NE(text.output.find("Application: yes\nAttachment: Müller.db\n  stored as: Müller.db\n  bytes: 10\n"),
            std::string::npos)
      << text.output;
  EXPECT_NE(text.output.find("Attachment: run.exe\n  not stored: not a CV table file (.db or .mb)\n"),
            std::string::npos)
      << text.output;

  // A message the reader cannot read: its error, exit code 1.
  dz::import::fixture::writeFileBytes(file, "Subject: x\r\n\r\nbegin 644 a.db\r\nM\r\n");
  const CliRun broken = mailInfo("'" + file.string() + "'");
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.output, "Unerwartetes Ende der Botschaft im UUE-Block.\n");
  EXPECT_EQ(mailInfo("'" + (dir.path() / "missing.eml").string() + "'").exitCode, 1);
  // A missing file name is a usage error (status 2), while a file that does not exist gives status
  // 1.
  EXPECT_EQ(mailInfo("").exitCode, 2);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary attachment files are removed";
}

// A forwarded application's tables are listed after the message's own parts; a damaged one says why.
TEST(Cli, MailInfoListsForwardedTablesAndDamage) {
  dz::testing::TempDir dir;
  const auto file = dir.path() / "forwarded.eml";
  // The outer message carries the real application as an inline message/rfc822 part, and its two
  // tables are nested inside it.
  dz::import::fixture::writeFileBytes(file,
                                      "Subject: Fwd: Velmo application\n"
                                      "Content-Type: multipart/mixed; boundary=o\n\n"
                                      "--o\nContent-Type: message/rfc822\nContent-Disposition: inline\n\n"
                                      "Subject: Velmo application\n"
                                      "Content-Type: multipart/mixed; boundary=i\n\n"
                                      "--i\nContent-Type: application/octet-stream; name=cv.db\n"
                                      "Content-Transfer-Encoding: base64\n\nY3YgYnl0ZXMAAQ==\n"
                                      "--i\nContent-Type: application/octet-stream; name=cv.mb\n"
                                      "Content-Transfer-Encoding: base64\n\nY3YgYnl0ZMAAQ==\n--i--\n"
                                      "--o--\n");
  const CliRun json = dz::testing::runShell("'" DZ_CLI_PATH "' mail-info '" + file.string() + "' --json");
  EXPECT_EQ(json.exitCode, 0) << json.output;
  EXPECT_NE(
      json.output.find("{\"name\": \"cv.db\", \"stored_as\": \"cv.db\", \"bytes\": 10, "
                       "\"sha256\": \"fec82e23e7198b39401fad7e590bc780c4875ff075d8eb35a6cc1817e09f67e3\"}"),
      std::string::npos)
      << json.output;
  // The base64 body of cv.mb has 15 characters, which is not a multiple of four, so that
  // attachment is reported as damaged.
  EXPECT_NE(json.output.find("\"damaged\": \"base64 data is not in whole groups of four characters\"}]}"),
            std::string::npos)
      << json.output;
  const CliRun text = dz::testing::runShell("'" DZ_CLI_PATH "' mail-info '" + file.string() + "'");
  // In the text output, the damaged cv.mb is still listed with the name it is stored as, followed
  // by a line saying why it is damaged.
  EXPECT_NE(text.output.find("Attachment: cv.mb\n  stored as: cv.mb\n"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("  damaged: base64 data is not in whole groups of four characters\n"),
            std::string::npos)
      << text.output;
}

}  // namespace

// The import names a candidate that looks like one already there; search and duplicates list them
// as JSON with rows counted as `print` counts them.
TEST(Cli, ImportNamesPossibleDuplicatesAndSearchAndDuplicatesListThem) {
  dz::testing::TempDir dir;
  const auto home = dir.path() / "home";
  ASSERT_EQ(runCli(home, "import").exitCode, 0) << "the first run creates the base directory";
  // Rows 1 and 3 share a birth date and the same e-mail address, written in different case and
  // with a display name in row 3. Row 2 shares only the last name.
  fx::CvRow first = fx::sampleCvRow(1);
  first["Lastname"] = "M\xFC" "ller";
  first["Email"] = "mm@example.de";
  first["Datebirth"] = "1978-11-23";
  first["Summary"] = "Bilanzierung nach HGB";
  fx::CvRow other = fx::sampleCvRow(2);
  other["Lastname"] = "M\xFC" "ller";
  other["Email"] = "anna@example.de";
  other["Datebirth"] = "1990-01-01";
  fx::CvRow again = fx::sampleCvRow(3);
  again["Lastname"] = "M\xDC" "LLER";
  again["Email"] = "\"M\xFC" "ller, Hans\" <MM@EXAMPLE.DE>";
  again["Datebirth"] = "1978-11-23";
  fx::writeCvTable(home / "data" / "MUELLER.DB", {first});
  fx::writeCvTable(home / "data" / "MUELLER1.DB", {other});
  fx::writeCvTable(home / "data" / "MUELLER2.DB", {again});

  const CliRun import = runCli(home, "import");
  EXPECT_EQ(import.exitCode, 0) << import.output;
  // Only the third table is named as a possible duplicate, pointing at row 1 by its last name and
  // birth date. A shared last name alone, as in the second table, is not enough.
  EXPECT_NE(import.output.find("MUELLER2.DB: possible duplicate of row 1 (M\xC3\xBCller, 1978-11-23)\n"),
            std::string::npos)
      << import.output;
  EXPECT_EQ(import.output.find("MUELLER1.DB: possible"), std::string::npos) << import.output;

  // The lower-case search term still matches the capitalised word in row 1's summary.
  const CliRun search = runCli(home, "search 'bilanz' --json");
  EXPECT_EQ(search.exitCode, 0) << search.output;
  EXPECT_EQ(search.output,
            "[\n  {\"row\": 1, \"Lastname\": \"M\xC3\xBCller\", \"field\": \"Summary\", \"snippet\": \"Bilanzierung nach "
            "HGB\"}\n]\n");
  // A query made of an unbalanced quote and parenthesis gives an empty list with status 0, not an
  // error.
  const CliRun none = runCli(home, "search '\"(AND' --json");
  EXPECT_EQ(none.exitCode, 0) << none.output;
  EXPECT_EQ(none.output, "[]\n");

  const CliRun duplicates = runCli(home, "duplicates --json");
  EXPECT_EQ(duplicates.exitCode, 0) << duplicates.output;
  // The duplicates come as one group holding rows 1 and 3, and both are marked with the reason
  // "e-mail".
  EXPECT_EQ(duplicates.output,
            "[\n  [{\"row\": 1, \"Lastname\": \"M\xC3\xBCller\", \"Email\": \"mm@example.de\", \"Datebirth\": "
            "\"1978-11-23\", \"reason\": \"e-mail\"}, {\"row\": 3, \"Lastname\": \"M\xC3\x9CLLER\", \"Email\": "
            "\"\\\"M\xC3\xBCller, Hans\\\" <MM@EXAMPLE.DE>\", \"Datebirth\": \"1978-11-23\", \"reason\": "
            "\"e-mail\"}]\n]\n");
}
