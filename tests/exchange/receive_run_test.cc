// The receive run against scripted POP3 servers on 127.0.0.1: what is stored, deleted, skipped and
// reported, and how each failure ends the run.
#include "exchange/receive_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "exchange_test_support.h"
#include "import/fixture/cv_table_writer.h"
#include "exchange/attachment_names.h"
#include "mail/net/scripted_server.h"
#include "privacy/history.h"

namespace dz::mail {
namespace {

namespace fx = import::fixture;
using testing::AnsweringDialogs;
using testing::C;
using testing::Close;
using testing::Forever;
using testing::mailText;
using testing::Raw;
using testing::RecordingView;
using testing::S;
using testing::Script;
using testing::ScriptedServer;
using testing::TestAttachment;

// The dialogue up to the message count.
Script loginAnd(int count) {
  // CAPA is refused, so the client goes on with USER and PASS. STAT answers the message count and
  // a total size of 1000 octets.
  return {S("+OK ready"), C("CAPA"), S("-ERR unknown command"), C("USER hr"), S("+OK"), C("PASS pw"), S("+OK"),
          C("STAT"), S("+OK " + std::to_string(count) + " 1000")};
}

// RETR of one message: the text dot-stuffed, then ".".
void serve(Script& script, int number, const std::string& text) {
  // text must be made of CR LF-ended lines, as mailText gives. Each line that starts with "." gets
  // one more, so ".a line with a dot" goes out as "..a line with a dot".
  script.push_back(C("RETR " + std::to_string(number)));
  std::string stuffed;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    stuffed += (line.starts_with(".") ? "." : "") + line + "\r\n";
    start = end + 2;
  }
  script.push_back(S("+OK message follows"));
  // Raw sends the stuffed text and the closing ".\r\n" exactly as given.
  script.push_back(Raw(stuffed + ".\r\n"));
}

class ReceiveRunTest : public dz::testing::WorkspaceTest {
 protected:
  // A non-empty port replaces the server's own, so tests can try port texts that are not numbers.
  // Deletion is off unless asked for.
  ReceiveOutcome receive(ScriptedServer& server, bool deleteApplications = false, std::string port = {}) {
    const ReceiveSettings settings{"127.0.0.1", port.empty() ? std::to_string(server.port()) : port, "hr", "pw",
                                   deleteApplications};
    return receiveApplications(workspace_, answers_, view_, settings);
  }
  std::filesystem::path dataDir() const { return workspace_.paths.dataDir(); }
  // The names are sorted, so comparisons do not depend on the order of the directory listing.
  std::vector<std::string> dataFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  AnsweringDialogs answers_;
  RecordingView view_;
};

// Writes seed's one-row CV table and returns the .db bytes. The partner .mb bytes go into *blob,
// which must not be null.
std::string cvTableBytes(const dz::testing::TempDir& dir, int seed, std::string* blob) {
  const auto path = dir.path() / ("cv" + std::to_string(seed) + ".db");
  fx::writeCvTable(path, {fx::sampleCvRow(seed)});
  *blob = fx::readFileBytes(dir.path() / ("cv" + std::to_string(seed) + ".mb"));
  return fx::readFileBytes(path);
}

TEST_F(ReceiveRunTest, StoresApplicationsImportsThemAndDeletesOnlyThem) {
  dz::testing::TempDir tables;
  std::string mb;
  const std::string db = cvTableBytes(tables, 1, &mb);
  Script script = loginAnd(3);
  // The subject differs from "Velmo application" only in letter case, yet the mail is not taken as
  // an application, gets no DELE, and its OTHER.DB is not stored.
  serve(script, 1, mailText("velmo application", {{"OTHER.DB", db}}));  // not exactly the subject
  serve(script, 2, mailText("Velmo application", {{"photo.jpg", "jpeg"}, {"MEIER.DB", db}, {"MEIER.MB", mb}}));
  // The script expects DELE 2 right after message 2's retrieval. The view only reports the
  // deletion at the end, once QUIT has been answered.
  script.insert(script.end(), {C("DELE 2"), S("+OK")});
  serve(script, 3, mailText("Velmo application", {}, ".a line with a dot"));  // no CV: kept and reported
  script.insert(script.end(), {C("QUIT"), S("+OK bye")});
  // These leftovers lie in the data directory before the run; they must be gone afterwards.
  fx::writeFileBytes(dataDir() / "left.MME", "x");
  fx::writeFileBytes(dataDir() / "old.tmp", "x");
  ScriptedServer server({script});

  ReceiveOutcome outcome;
  try {
    // A throw is recorded as a failure instead of ending the test, so the checks below still run.
    outcome = receive(server, true);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // finish lists each way the client left the script; an empty list means every step was followed.
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(outcome.messageCount, 3);
  EXPECT_EQ(outcome.applications, 2);
  // Only the attachments of message 2 are listed, the photo included, in their order in the mail.
  EXPECT_EQ(outcome.runNames, (std::vector<std::string>{"photo.jpg", "MEIER.DB", "MEIER.MB"}));
  EXPECT_EQ(outcome.deletedOnServer, (std::vector<int>{2}));
  EXPECT_EQ(outcome.problemReport(), "message 3 was left on the server: it carries no CV table (.db with .mb)");
  ASSERT_EQ(outcome.import.importedCount(), 1);
  EXPECT_EQ(storedCandidates("Lastname"), std::vector<std::string>{fx::sampleCvRow(1).at("Lastname")});
  const auto history = privacy::historyOf(workspace_.candidates, workspace_.candidates.rowIds().at(0));
  ASSERT_EQ(history.size(), 1u);
  // The history detail names the source and the table file that produced the candidate.
  EXPECT_TRUE(history[0].detail.starts_with("mail; MEIER.DB; ")) << history[0].detail;
  EXPECT_EQ(dataFiles(), std::vector<std::string>{}) << "tables imported, leftovers removed, photo.jpg never stored";
  // The run first resets the display, then for each message sets the text, the maximum and the
  // position. Stored files are noted as they are written, with .MB before .DB. The problem and
  // deletion notes come after the last message.
  EXPECT_EQ(view_.events,
            (std::vector<std::string>{"pos: 0", "text: 0 Emails von 0 empfangen", "pos: 0",
                                      "text: 1 Emails of 3 recieved", "max: 3", "pos: 1",
                                      "text: 2 Emails of 3 recieved", "max: 3", "pos: 2", "note: stored MEIER.MB",
                                      "note: stored MEIER.DB", "text: 3 Emails of 3 recieved", "max: 3", "pos: 3",
                                      "note: message 3 was left on the server: it carries no CV table (.db with .mb)",
                                      "note: message 2 deleted on the server", "text: 3 Emails recieved"}));
  EXPECT_TRUE(view_.closed);
  // Zero means each beginBusy was matched by an endBusy.
  EXPECT_EQ(answers_.busyDepth, 0);
}

TEST_F(ReceiveRunTest, AnsweringNoStaysOfflineButCleansUpAndImports) {
  // With the answer no, no connection is made: the server gets no script. The run still cleans the
  // data directory and imports HAND.DB, which was placed there by hand.
  answers_.answer = false;
  fx::writeFileBytes(dataDir() / "x.mme", "x");
  fx::writeCvTable(dataDir() / "HAND.DB", {fx::sampleCvRow(2)});
  ScriptedServer server({});
  const ReceiveOutcome outcome = receive(server);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_FALSE(outcome.confirmed);
  EXPECT_EQ(outcome.import.importedCount(), 1);
  EXPECT_TRUE(privacy::historyOf(workspace_.candidates, workspace_.candidates.rowIds().at(0))
                  .at(0)
                  .detail.starts_with("data folder; HAND.DB; "));
  EXPECT_EQ(dataFiles(), std::vector<std::string>{});
  EXPECT_EQ(view_.events, std::vector<std::string>{"text: 0 Emails recieved"});
  EXPECT_TRUE(view_.closed);
}

// The name of a table's partner: ".db" and ".mb" swapped, letter case kept; empty for other names.
std::string partnerOf(const std::string& name) {
  // Only the second-to-last character changes. For example "taken.DB" gives "taken.MB" and
  // "a/../../mixed.mb" gives "a/../../mixed.db". The final branch covers 'M', the only case left
  // once hasTableExtension holds.
  if (!hasTableExtension(name)) return {};
  std::string partner = name;
  char& letter = partner[partner.size() - 2];
  letter = letter == 'd' ? 'm' : letter == 'D' ? 'M' : letter == 'm' ? 'd' : 'D';
  return partner;
}

TEST_F(ReceiveRunTest, AttachmentNamesNeverReachOutsideTheDataDirectory) {
  dz::testing::TempDir outside;
  const auto victim = outside.path() / "victim.db";
  fx::writeFileBytes(victim, "precious");
  // The symlink in the data directory points outside it. A stored attachment must neither write
  // through it nor replace it.
  std::filesystem::create_symlink(victim, dataDir() / "link.db");
  fx::writeFileBytes(dataDir() / "TAKEN.db", "old");
  struct Case {
    std::string presented;  // sent with its partner (".db" and ".mb" swapped) where it is a table
    std::string storedAs;   // empty: not stored
    bool deleted;           // the mail is deleted on the server
  };
  // Only the last part of a name is kept. The C++ literal of the second case holds two
  // backslashes, and it is cut down to "back.db". Names are compared without regard to letter
  // case, so "LINK.DB" collides with link.db and link-2.db and becomes LINK-3.DB.
  const std::vector<Case> cases = {
      {"../up.db", "up.db", true},
      {"..\\\\back.db", "back.db", true},
      {(outside.path() / "abs.db").string(), "abs.db", true},
      {"a/../../mixed.mb", "mixed.mb", true},
      {"link.db", "link-2.db", true},  // a link lies there: never followed, never replaced
      {"LINK.DB", "LINK-3.DB", true},  // the same name in other letters
      {"taken.DB", "taken-2.DB", true},  // an existing file is never overwritten
      {"notes.txt", "", false},  // only CV tables are stored; a mail without one stays
      {"..", "", false},
      {"dir/", "", false},
      {std::string(300, 'n') + ".db", "", false},
  };
  Script script = loginAnd(static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    std::vector<TestAttachment> attachments{{cases[i].presented, "junk " + std::to_string(i)}};
    if (const std::string partner = partnerOf(cases[i].presented); !partner.empty()) {
      attachments.push_back({partner, "partner " + std::to_string(i)});
    }
    serve(script, number, mailText("Velmo application", attachments));
    // Only mails whose table was stored are expected to be deleted.
    if (cases[i].deleted) script.insert(script.end(), {C("DELE " + std::to_string(number)), S("+OK")});
  }
  script.insert(script.end(), {C("QUIT"), S("+OK")});
  ScriptedServer server({script});
  const ReceiveOutcome outcome = receive(server, true);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});

  // outcome.attachments lists every attachment, partners included, so a table case takes two
  // records and anything else takes one.
  for (std::size_t i = 0, record = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].presented);
    ASSERT_LT(record, outcome.attachments.size());
    EXPECT_EQ(outcome.attachments[record].presented, cases[i].presented);
    EXPECT_EQ(outcome.attachments[record].storedAs, cases[i].storedAs);
    if (cases[i].storedAs.empty()) {
      EXPECT_NE(outcome.attachments[record].reason, "");
    }
    record += partnerOf(cases[i].presented).empty() ? 1 : 2;
  }
  EXPECT_EQ(fx::readFileBytes(victim), "precious");
  // The folder outside still holds only victim.db, so abs.db was not written there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 1);
  EXPECT_EQ(fx::readFileBytes(dataDir() / "TAKEN.db"), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(dataDir() / "link.db"));
  // workspace_.paths.base is checked because "../up.db" taken literally would land there.
  EXPECT_FALSE(std::filesystem::exists(workspace_.paths.base / "up.db"));
  EXPECT_NE(outcome.problemReport().find("message 11 was left on the server: \"" + std::string(300, 'n') +
                                         ".db\": the file name is longer than 255 bytes"),
            std::string::npos)
      << outcome.problemReport();
}

TEST_F(ReceiveRunTest, ADifferentCvUnderATakenNameIsStoredBesideIt) {
  // Names in the system code page (Windows-1252 here): notes and reports show them as UTF-8.
  fx::writeFileBytes(dataDir() / "m\xDCller.db", "an older CV waiting for its import");
  Script script = loginAnd(1);
  // The new names differ from the waiting file only in the letter case of the ASCII letters, so
  // they count as taken. The pair gets the suffix -2 on both files, and the older CV is left as it
  // is.
  serve(script, 1, mailText("Velmo application", {{"M\xDCLLER.DB", "new table"}, {"M\xDCLLER.MB", "new blobs"}}));
  script.insert(script.end(), {C("DELE 1"), S("+OK"), C("QUIT"), S("+OK")});
  ScriptedServer server({script});
  const ReceiveOutcome outcome = receive(server, true);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(outcome.deletedOnServer, std::vector<int>{1});
  EXPECT_EQ(fx::readFileBytes(dataDir() / "m\xDCller.db"), "an older CV waiting for its import");
  EXPECT_EQ(fx::readFileBytes(dataDir() / "M\xDCLLER-2.DB"), "new table");
  EXPECT_EQ(fx::readFileBytes(dataDir() / "M\xDCLLER-2.MB"), "new blobs");
}

TEST_F(ReceiveRunTest, AMailThatWouldLoseACvStaysOnTheServer) {
  dz::testing::TempDir tables;
  std::string mb;
  const std::string db = cvTableBytes(tables, 7, &mb);
  // Each case is a single mail; problems are the reasons expected after the "message 1 was left on
  // the server: " prefix.
  struct Case {
    const char* name;
    std::vector<TestAttachment> attachments;
    std::vector<std::string> problems;
    int imported;  // candidates the run's import made
  };
  // The cases cover a half pair in either direction, a name that repeats in other letters, and a
  // mail whose good pair is imported although the half pair keeps the mail on the server.
  const std::vector<Case> cases = {
      {"no CV at all", {{"letter.pdf", "%PDF"}}, {"it carries no CV table (.db with .mb)"}, 0},
      {"table without blobs", {{"HALF.DB", db}}, {"HALF.DB comes without its blob file (.mb)"}, 0},
      {"blobs without table", {{"HALF.MB", mb}}, {"HALF.MB comes without its table file (.db)"}, 0},
      {"a name twice", {{"TWICE.DB", db}, {"TWICE.MB", mb}, {"twice.db", "other"}}, {"it carries twice.db twice"}, 0},
      {"one good pair, one half",
       {{"GOOD.DB", db}, {"GOOD.MB", mb}, {"HALF.DB", "x"}},
       {"HALF.DB comes without its blob file (.mb)"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The data directory is emptied so a case does not see files from the one before.
    for (const auto& entry : std::filesystem::directory_iterator(dataDir())) std::filesystem::remove(entry.path());
    RecordingView view;
    Script script = loginAnd(1);
    serve(script, 1, mailText("Velmo application", c.attachments));
    script.insert(script.end(), {C("QUIT"), S("+OK")});  // never DELE
    ScriptedServer server({script});
    // Deletion is on, so keeping the mail has to come from the problems found and not from the
    // settings.
    const ReceiveSettings settings{"127.0.0.1", std::to_string(server.port()), "hr", "pw", true};
    ReceiveOutcome outcome;
    try {
      outcome = receiveApplications(workspace_, answers_, view, settings);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
    EXPECT_EQ(outcome.import.importedCount(), c.imported);
    std::vector<std::string> expected;
    for (const auto& problem : c.problems) expected.push_back("message 1 was left on the server: " + problem);
    EXPECT_EQ(outcome.messageProblems, expected);
    EXPECT_EQ(outcome.deletedOnServer, std::vector<int>{});
  }
}

TEST_F(ReceiveRunTest, ARunBrokenOffTakesEveryApplicationInOnceAtTheNextRuns) {
  dz::testing::TempDir tables;
  std::string mbA;
  std::string mbB;
  const std::string dbA = cvTableBytes(tables, 1, &mbA);
  const std::string dbB = cvTableBytes(tables, 2, &mbB);
  const std::string mailA = mailText("Velmo application", {{"A.DB", dbA}, {"A.MB", mbA}});
  const std::string mailB = mailText("Velmo application", {{"B.DB", dbB}, {"B.MB", mbB}});

  // 1: the connection drops after the first application was stored: nothing deleted, nothing
  // imported, the pair waits in the data directory.
  Script dropped = loginAnd(2);
  serve(dropped, 1, mailA);
  // The connection closes after DELE 1. POP3 carries out deletions only on a confirmed QUIT, so
  // mail 1 stays on the server. Its pair was already written but is not imported.
  dropped.insert(dropped.end(), {C("DELE 1"), S("+OK"), C("RETR 2"), Close()});
  // 2: both mails again; the first one's pair lies there already with the same content.
  Script again = loginAnd(2);
  serve(again, 1, mailA);
  again.push_back(C("DELE 1"));
  again.push_back(S("+OK"));
  serve(again, 2, mailB);
  again.insert(again.end(), {C("DELE 2"), S("+OK"), C("QUIT"), S("+OK")});
  // 3: a server that failed to carry the deletions out hands the first mail over once more.
  Script stale = loginAnd(1);
  serve(stale, 1, mailA);
  stale.insert(stale.end(), {C("DELE 1"), S("+OK"), C("QUIT"), S("+OK")});
  ScriptedServer server({dropped, again, stale});

  EXPECT_THROW(receive(server, true), std::exception);
  EXPECT_EQ(dataFiles(), (std::vector<std::string>{"A.DB", "A.MB"}));
  const ReceiveOutcome second = receive(server, true);
  EXPECT_EQ(second.deletedOnServer, (std::vector<int>{1, 2}));
  EXPECT_EQ(second.import.importedCount(), 2);
  const ReceiveOutcome third = receive(server, true);
  EXPECT_EQ(third.deletedOnServer, std::vector<int>{1});
  EXPECT_EQ(third.attachments.at(0).reason, "taken in before (a CV with the same content was imported)");
  EXPECT_EQ(third.import.importedCount(), 0);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(storedCandidates("Lastname"),
            (std::vector<std::string>{fx::sampleCvRow(1).at("Lastname"), fx::sampleCvRow(2).at("Lastname")}));
  EXPECT_EQ(dataFiles(), std::vector<std::string>{});
}

TEST_F(ReceiveRunTest, ForwardedApplicationsComeInAndDamagedTablesStayOnTheServer) {
  dz::testing::TempDir tables;
  std::string mb;
  const std::string db = cvTableBytes(tables, 3, &mb);
  // A colleague forwards the application as an attachment of a mail of the same subject.
  const std::string inner = mailText("Velmo application", {{"FWD.DB", db}, {"FWD.MB", mb}});
  // The application comes as a message/rfc822 part inside the outer mail; its attachments are
  // searched and imported.
  const std::string forwarded =
      "From: colleague@example.org\r\nSubject: Velmo application\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\nContent-Type: text/plain\r\n\r\n"
      "See the attached application.\r\n--outer\r\nContent-Type: message/rfc822\r\n"
      "Content-Disposition: inline\r\n\r\n" +
      inner + "--outer--\r\n";
  // Two base64 characters lost in transit.
  std::string damaged = mailText("Velmo application", {{"LOST.DB", db}, {"LOST.MB", mb}});
  // This finds the empty line after LOST.DB's part headers and steps past it to the first base64
  // character. The erase then removes two characters ten bytes into the encoded text.
  const std::size_t body = damaged.find("\r\n\r\n", damaged.find("LOST.DB")) + 4;
  damaged.erase(body + 10, 2);

  Script script = loginAnd(2);
  serve(script, 1, forwarded);
  script.insert(script.end(), {C("DELE 1"), S("+OK")});
  serve(script, 2, damaged);
  script.insert(script.end(), {C("QUIT"), S("+OK")});
  ScriptedServer server({script});
  const ReceiveOutcome outcome = receive(server, true);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(outcome.deletedOnServer, std::vector<int>{1});
  EXPECT_EQ(outcome.import.importedCount(), 1);
  EXPECT_EQ(storedCandidates("Lastname"), std::vector<std::string>{fx::sampleCvRow(3).at("Lastname")});
  ASSERT_EQ(outcome.messageProblems.size(), 1u);
  EXPECT_TRUE(outcome.messageProblems[0].starts_with("message 2 was left on the server: \"LOST.DB\" is damaged ("))
      << outcome.messageProblems[0];
  EXPECT_EQ(dataFiles(), std::vector<std::string>{}) << "nothing of the damaged mail stored, no temporary file left";
}

TEST_F(ReceiveRunTest, AMessageThatCannotBeReadIsSkippedAndTheRunGoesOn) {
  Script script = loginAnd(2);
  // The 20000-byte body line goes past the reader's line limit. Message 1 is reported as
  // unreadable and stays, and the run still stores message 2 and deletes it.
  serve(script, 1, mailText("Velmo application", {}, std::string(20000, 'x')));
  serve(script, 2, mailText("Velmo application", {{"A.DB", "a"}, {"A.MB", "b"}}));
  script.insert(script.end(), {C("DELE 2"), S("+OK"), C("QUIT"), S("+OK")});
  ScriptedServer server({script});
  const ReceiveOutcome outcome = receive(server, true);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(outcome.applications, 1);
  EXPECT_EQ(outcome.messageProblems,
            std::vector<std::string>{"message 1 could not be read: Max. Zeilenlänge überschritten."});
  EXPECT_TRUE(view_.closed);
}

TEST_F(ReceiveRunTest, FailuresEndTheRunWithTheirMessageAndCarryOutNoDeletion) {
  struct Case {
    const char* name;
    Script script;
    std::string port;  // empty: the server's
    std::string message;
  };
  const std::vector<TestAttachment> pair{{"A.DB", "a"}, {"A.MB", "b"}};
  Script deleteRefused = loginAnd(1);
  serve(deleteRefused, 1, mailText("Velmo application", pair));
  deleteRefused.insert(deleteRefused.end(), {C("DELE 1"), S("-ERR mailbox locked")});
  Script closedMidway = loginAnd(2);
  serve(closedMidway, 1, mailText("Velmo application", pair));
  closedMidway.insert(closedMidway.end(), {C("DELE 1"), S("+OK"), C("RETR 2"), Close()});
  // The port cases fail before any connection. The error texts come from the libraries the run
  // uses, so they are compared word for word.
  const std::vector<Case> cases = {
      {"port text", {}, "11O", "'11O' ist kein gültiger Integerwert"},
      {"empty port", {}, " ", "' ' ist kein gültiger Integerwert"},
      {"password refused",
       {S("+OK"), C("CAPA"), S("-ERR"), C("USER hr"), S("+OK"), C("PASS pw"), S("-ERR invalid login"), C("QUIT")}, "",
       " invalid login\r\n"},
      {"not POP3", {S("220 smtp.example ESMTP"), C("QUIT")}, "",
       "Nicht erkannter POP3-Response-Header:\n\"smtp.example ESMTP\r\n\""},
      {"deletion refused", deleteRefused, "", " mailbox locked\r\n"},
      {"server closes", closedMidway, "", "Die Verbindung wurde erfolgreich geschlossen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingView view;
    std::vector<Script> scripts;
    // A case without a script gives a server that expects no connection.
    if (!c.script.empty()) scripts.push_back(c.script);
    ScriptedServer server(scripts);
    const ReceiveSettings settings{"127.0.0.1", c.port.empty() ? std::to_string(server.port()) : c.port, "hr", "pw", true};
    try {
      receiveApplications(workspace_, answers_, view, settings);
      ADD_FAILURE() << "the run must fail";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << "no QUIT after a failure past the login";
    // A failed run leaves the window open so its error can be seen.
    EXPECT_FALSE(view.closed);
    EXPECT_EQ(answers_.busyDepth, 0);
  }
}

// A server that never ends a message, before or after the reader gave up on it: the run stops
// reading within the limits, closes without QUIT (the deletion marked before is not carried out)
// and says which message and why.
TEST_F(ReceiveRunTest, AMessageTheServerNeverEndsEndsTheRunWithoutDeleting) {
  const std::string gone = "; the connection was closed, nothing was deleted on the server";
  // 500 ms for a whole message with nothing added per MiB, and 500 ms for skipping the rest of an
  // unreadable message, so the timeouts come within the test's time limit.
  Pop3Client::FetchLimits quick;
  quick.messageTime = std::chrono::milliseconds(500);
  quick.messageTimePerMiB = std::chrono::milliseconds(0);
  quick.skipTime = std::chrono::milliseconds(500);
  struct Case {
    const char* name;
    Pop3Client::FetchLimits limits;
    std::vector<testing::Step> message;  // what follows "+OK" to RETR 2
    std::string error;                   // the message's start, up to the part that depends on timing
  };
  // A line of 20002 bytes with its CR LF, long enough to go past the reader's line limit.
  const std::string longLine = std::string(20000, 'x') + "\r\n";
  const Case cases[] = {
      {"endless lines after an over-long one (default limits)", {}, {Raw("Subject: x\r\n\r\n" + longLine), Forever(longLine)},
       "message 2 could not be read (Max. Zeilenlänge überschritten.) and the server did not end it within a "
       "further 4 MiB" + gone},
      {"a trickle after an over-long line", quick, {Raw("Subject: x\r\n\r\n" + longLine), Forever("x", 20)},
       "message 2 could not be read (Max. Zeilenlänge überschritten.) and the server did not end it within a "
       "further 500 ms" + gone},
      {"header lines that trickle", quick, {Forever("X: y\r\n", 20)}, "message 2 did not arrive within 500 ms ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = loginAnd(2);
    serve(script, 1, mailText("Velmo application", {{"A.DB", "a"}, {"A.MB", "b"}}));
    script.insert(script.end(), {C("DELE 1"), S("+OK"), C("RETR 2"), S("+OK")});
    // These steps come after the "+OK" to RETR 2, and Forever keeps sending.
    script.insert(script.end(), c.message.begin(), c.message.end());
    ScriptedServer server({script});
    RecordingView view;
    ReceiveSettings settings{"127.0.0.1", std::to_string(server.port()), "hr", "pw", true};
    settings.fetchLimits = c.limits;
    const auto start = std::chrono::steady_clock::now();
    try {
      receiveApplications(workspace_, answers_, view, settings);
      ADD_FAILURE() << "the run must fail";
    } catch (const std::exception& error) {
      const std::string text = error.what();
      // Only the start is compared because the rest of the text depends on timing; every case must
      // also end with the text for no deletion.
      EXPECT_EQ(text.substr(0, c.error.size()), c.error);
      EXPECT_TRUE(text.ends_with(gone)) << text;
    }
    // The limits must stop the run well before ten seconds, even though the server never ends the
    // message.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << "no QUIT";
    EXPECT_FALSE(view.closed);
    EXPECT_EQ(answers_.busyDepth, 0);
  }
}

// A server that drops the connection in the middle of a message: the run fails and deletes
// nothing; the next run fetches everything again and deletes it.
TEST_F(ReceiveRunTest, AConnectionLostMidMessageIsFetchedAgainNextTime) {
  const std::string first = mailText("Velmo application", {{"A.DB", "a"}, {"A.MB", "b"}}, "a body line");
  const std::string second = mailText("Velmo application", {{"B.DB", "c"}, {"B.MB", "d"}}, "a body line");
  Script broken = loginAnd(2);
  serve(broken, 1, first);
  // Only the first 60 bytes of the second mail arrive before the connection closes. The run throws
  // NetError, and DELE 1 is not carried out because QUIT never came.
  broken.insert(broken.end(), {C("DELE 1"), S("+OK"), C("RETR 2"), S("+OK"), Raw(second.substr(0, 60)), Close()});
  Script whole = loginAnd(2);
  serve(whole, 1, first);
  whole.insert(whole.end(), {C("DELE 1"), S("+OK")});
  serve(whole, 2, second);
  whole.insert(whole.end(), {C("DELE 2"), S("+OK"), C("QUIT"), S("+OK")});
  ScriptedServer server({broken, whole});
  EXPECT_THROW(receive(server, true), NetError);
  const ReceiveOutcome outcome = receive(server, true);
  EXPECT_EQ(outcome.deletedOnServer, (std::vector<int>{1, 2}));
  EXPECT_EQ(outcome.messageProblems, std::vector<std::string>{});
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

// Deletions count only once the server has confirmed the goodbye that carries them out.
TEST_F(ReceiveRunTest, DeletionsAreReportedOnlyWhenTheServerConfirmsTheGoodbye) {
  const std::string mail = mailText("Velmo application", {{"A.DB", "a"}, {"A.MB", "b"}});
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    for (const auto& entry : std::filesystem::directory_iterator(dataDir())) std::filesystem::remove(entry.path());
    Script script = loginAnd(1);
    serve(script, 1, mail);
    // The server either confirms QUIT, which carries out DELE 1, or refuses it, in which case
    // nothing was deleted.
    script.insert(script.end(), {C("DELE 1"), S("+OK"), C("QUIT"), S(confirmed ? "+OK bye" : "-ERR cannot update")});
    ScriptedServer server({script});
    RecordingView view;
    const ReceiveSettings settings{"127.0.0.1", std::to_string(server.port()), "hr", "pw", true};
    const ReceiveOutcome outcome = receiveApplications(workspace_, answers_, view, settings);
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
    // After a refused QUIT no deletion is reported, and a message problem says why.
    EXPECT_EQ(outcome.deletedOnServer, confirmed ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(outcome.messageProblems.empty(), confirmed) << outcome.problemReport();
  }
}

// STLS through the run: the offer is noted in the data directory beside the account settings,
// survives the run's clean-up and the import, and a later server without it gets no password.
TEST_F(ReceiveRunTest, AServerThatOfferedStlsGetsNoPasswordWithoutIt) {
  // The first server lists STLS in CAPA and then refuses it. The client must neither fall back to
  // USER and PASS nor send the password in clear; it only sends QUIT.
  const Script offered = {S("+OK"), C("CAPA"), S("+OK"), S("STLS"), S("."), C("STLS"), S("-ERR not today"), C("QUIT")};
  // The second server no longer offers STLS. Because the first server was noted, the client
  // refuses to log in and sends QUIT.
  const Script plain = {S("+OK"), C("CAPA"), S("+OK"), S("USER"), S("."), C("QUIT")};
  ScriptedServer server({offered, plain});
  try {
    receive(server);
    ADD_FAILURE() << "the run must fail";
  } catch (const TlsError& error) {
    EXPECT_EQ(error.reason(), "der Server hat STLS abgelehnt (-ERR not today); Benutzername und Passwort wurden nicht gesendet");
  }
  // The note has the protocol, host, port and user on one line, so the same server and account are
  // recognised on the next run.
  EXPECT_EQ(fx::readFileBytes(dataDir() / "tls-servers.txt"), "pop3 127.0.0.1 " + std::to_string(server.port()) + " hr\n");
  try {
    receive(server);
    ADD_FAILURE() << "the run must fail";
  } catch (const EncryptionWithdrawnError& error) {
    EXPECT_EQ(std::string(error.what()), "The server 127.0.0.1:" + std::to_string(server.port()) +
                                             " no longer offers encryption (STLS); it did before, so the password "
                                             "was not sent.");
  }
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  // The note is still there after the second run's clean-up.
  EXPECT_TRUE(std::filesystem::exists(dataDir() / "tls-servers.txt"));
}

}  // namespace
}  // namespace dz::mail
