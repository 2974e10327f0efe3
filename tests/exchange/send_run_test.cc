// The send run against scripted SMTP servers on 127.0.0.1: which letters go out, their bytes, the
// statuses afterwards, and where a failure stops the run.
#include "exchange/send_run.h"

#include <gtest/gtest.h>

#include "exchange_test_support.h"
#include <deque>

#include "exchange/errors.h"
#include "import/fixture/cv_table_writer.h"
#include "mail/net/cancel_signal.h"
#include "mail/net/smtp_client.h"
#include "privacy/history.h"
#include "mail/net/scripted_server.h"

namespace dz::mail {
namespace {

using testing::AnsweringDialogs;
using testing::C;
using testing::Close;
using testing::Data;
using testing::RecordingView;
using testing::S;
using testing::Script;
using testing::ScriptedServer;

// One letter over its own connection: EHLO offering LOGIN, the login as "hr"/"pw", one recipient.
Script letterTo(const std::string& recipient, bool quitAnswered = true) {
  Script script = {S("220 mail ready"), C("EHLO " + localHostName()), S("250-mail.example"), S("250 AUTH LOGIN PLAIN"),
                   C("RSET"), S("250 ok"), C("AUTH LOGIN"), S("334 VXNlcm5hbWU6"), C(encodeBase64("hr@example.org")),
                   S("334 UGFzc3dvcmQ6"), C(encodeBase64("pw")), S("235 ok"), C("MAIL FROM:<hr@example.org>"),
                   S("250 ok"), C("RCPT TO:<" + recipient + ">"), S("250 ok"), C("DATA"), S("354 go"), Data(),
                   S("250 queued")};
  // With quitAnswered false, the server hangs up right after "250 queued", so the client's goodbye
  // gets no reply. This is how a failure after acceptance is staged.
  if (quitAnswered) {
    script.insert(script.end(), {C("QUIT"), S("221 bye")});
  } else {
    script.push_back(Close());
  }
  return script;
}

// The fixture's workspace_ holds the candidate table. Every test here writes rows through
// addCandidate and reads the Status column back through storedCandidates.
class SendRunTest : public dz::testing::WorkspaceTest {
 protected:
  // The default correspondence uses CRLF line ends, the same form the body takes on the wire.
  void addCandidate(const std::string& lastname, const std::string& status, const std::string& email,
                    const std::string& correspondence = "Dear Mr. X,\r\nThank you.\r\n") {
    addRow(workspace_.candidates,
           {{"Lastname", lastname}, {"Status", status}, {"Email", email}, {"Correspondence", correspondence}});
  }
  SendOutcome send(const ScriptedServer& server, std::string port = {}) {
    // An empty port means the scripted server's own port. Any other text is passed through
    // unchanged, so a case can feed a non-numeric port such as "smtp".
    const SendSettings settings{"127.0.0.1", port.empty() ? std::to_string(server.port()) : port, "hr@example.org", "pw"};
    return sendLetters(workspace_, answers_, view_, settings);
  }

  // These dialogs answer the run's questions; answer, busyDepth and shown are read back by the
  // tests.
  AnsweringDialogs answers_;
  RecordingView view_;
};

// Only an exact "Refusal", "Send CV" or "Interview invitation" status counts as pending. Such a
// letter gets " was sent" appended, and every other status is left untouched.
TEST_F(SendRunTest, MailsEachPendingLetterOverItsOwnConnectionAndMarksItSent) {
  addCandidate("Alpha", "Refusal", "alpha@example.org", "Dear Mr. Alpha,\r\n.\r\n..two dots\r\n\r\n");
  addCandidate("Beta", "", "beta@example.org");
  addCandidate("Gamma", "Send CV", "Gamma <gamma@example.org>");
  addCandidate("Delta", "refusal", "delta@example.org");          // other letter case: not pending
  addCandidate("Epsilon", "Send CV ", "epsilon@example.org");     // trailing blank: not pending
  addCandidate("Zeta", "Interview invitation was sent", "zeta@example.org");
  // Each script is used by one connection, in order: Alpha's letter first, then Gamma's.
  ScriptedServer server({letterTo("alpha@example.org"), letterTo("gamma@example.org")});

  const SendOutcome outcome = send(server);
  // finish() lists every deviation from the scripts; an empty list means each script was played
  // through exactly.
  ASSERT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(storedCandidates("Status"),
            (std::vector<std::string>{"Refusal was sent", "", "Send CV was sent", "refusal", "Send CV ",
                                      "Interview invitation was sent"}));
  ASSERT_EQ(outcome.sent.size(), 2u);
  // The outcome keeps the address as written, display name included, while RCPT TO carries only
  // the bare address, as Gamma's script shows.
  EXPECT_EQ(outcome.sent[1].recipient, "Gamma <gamma@example.org>");
  // Each letter sent is in its candidate's history, committed with the sent status.
  const std::vector<std::int64_t> rows = workspace_.candidates.rowIds();
  const auto alpha = privacy::historyOf(workspace_.candidates, rows.at(0));
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0].event, privacy::Event::LetterSent);
  // The history detail is the status before " was sent" was appended.
  EXPECT_EQ(alpha[0].detail, "Refusal");
  EXPECT_TRUE(privacy::historyOf(workspace_.candidates, rows.at(1)).empty());
  EXPECT_EQ(privacy::historyOf(workspace_.candidates, rows.at(2)).at(0).detail, "Send CV");
  EXPECT_TRUE(view_.closed);
  // A busyDepth of zero means every busy indication the run started was ended again.
  EXPECT_EQ(answers_.busyDepth, 0);

  const std::vector<std::string> letter = server.dataBlocks().at(0);
  const auto has = [&](const std::string& line) { return std::find(letter.begin(), letter.end(), line) != letter.end(); };
  EXPECT_TRUE(has("From: hr@example.org"));
  EXPECT_TRUE(has("Subject: Your Application"));
  EXPECT_TRUE(has("To: alpha@example.org"));
  // The body: the correspondence lines, dot-stuffed on the wire.
  const auto body = std::find(letter.begin(), letter.end(), "Dear Mr. Alpha,");
  ASSERT_NE(body, letter.end());
  // Dot-stuffing, worked through: "." becomes ".." and "..two dots" becomes "...two dots". The
  // final CRLF CRLF of the correspondence leaves one empty line.
  EXPECT_EQ(std::vector<std::string>(body, letter.end()),
            (std::vector<std::string>{"Dear Mr. Alpha,", "..", "...two dots", ""}));
}

// With no rows, the run must neither connect nor write anything.
TEST_F(SendRunTest, NoRowsNoLettersNoWrites) {
  ScriptedServer server({});
  send(server);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  // The Status column stays empty; sending must not add a row just to store a status.
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>{}) << "no empty row may be created";
  EXPECT_TRUE(view_.closed);

  // With answer false, the first confirmation is refused. Port "1" is never dialled because the
  // run stops before connecting.
  answers_.answer = false;
  RecordingView view;
  EXPECT_FALSE(sendLetters(workspace_, answers_, view, {"127.0.0.1", "1", "hr@example.org", "pw"}).confirmed);
  EXPECT_FALSE(view.closed) << "answering no leaves the window open";
}

// A 500 reply to EHLO makes the client fall back to HELO. HELO advertises no AUTH, so no login is
// attempted, yet RSET is still sent.
TEST_F(SendRunTest, ServerRefusingEhloGetsHeloAndNoLogin) {
  addCandidate("Alpha", "Interview invitation", "alpha@example.org");
  ScriptedServer server({{S("220 old"), C("EHLO " + localHostName()), S("500 what?"), C("HELO " + localHostName()),
                          S("250 hi"), C("RSET"), S("250 ok"), C("MAIL FROM:<hr@example.org>"), S("250 ok"),
                          C("RCPT TO:<alpha@example.org>"), S("250 ok"), C("DATA"), S("354 go"), Data(), S("250 ok"),
                          C("QUIT"), S("221 bye")}});
  send(server);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>{"Interview invitation was sent"});
}

// The status is stored once "250 queued" arrives. A connection that breaks at QUIT therefore does
// not bring the letter back.
TEST_F(SendRunTest, ALetterTheServerAcceptedIsNeverMailedAgain) {
  addCandidate("Alpha", "Refusal", "alpha@example.org");
  {
    ScriptedServer server({letterTo("alpha@example.org", /*quitAnswered=*/false)});
    try {
      send(server);
    } catch (const std::exception&) {
      // A failure at the goodbye may or may not surface; the letter is on its way either way.
    }
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>{"Refusal was sent"});
  // A server with no scripts reports any connection through finish().
  ScriptedServer again({});
  send(again);
  EXPECT_EQ(again.finish(), std::vector<std::string>{}) << "the second run connects nowhere";
}

TEST_F(SendRunTest, FailuresStopTheRunAndKeepWhatWasSent) {
  addCandidate("Alpha", "Refusal", "alpha@example.org");
  addCandidate("Beta", "Send CV", "beta@example.org");
  {
    // The second connection's greeting is 554. The client answers QUIT and the run throws, leaving
    // Beta unsent.
    ScriptedServer first({letterTo("alpha@example.org"), {S("554 go away"), C("QUIT")}});
    EXPECT_ANY_THROW(send(first));
    EXPECT_EQ(first.finish(), std::vector<std::string>{});
  }
  EXPECT_EQ(storedCandidates("Status"), (std::vector<std::string>{"Refusal was sent", "Send CV"}));
  // The window stays open after a failed run, and the busy depth is still balanced.
  EXPECT_FALSE(view_.closed);
  EXPECT_EQ(answers_.busyDepth, 0);

  struct Case {
    const char* name;
    std::vector<Script> scripts;
    std::string port;
    std::string message;
  };
  // Every case starts from the same state, Alpha sent and Beta pending. The expected message is
  // the server's reply text without its code. The lines of a multi-line reply are joined with
  // "\n", dropping each "550-" or "550 " prefix. In the "port text" case the port text fails as a
  // number before any connection, so that case has no scripts.
  const std::vector<Case> cases = {
      {"port text", {}, "smtp", "'smtp' ist kein gültiger Integerwert"},
      {"sender refused",
       {{S("220 x"), C("EHLO " + localHostName()), S("250 x"), C("RSET"), S("250 ok"), C("MAIL FROM:<hr@example.org>"),
         S("553 not yours")}},
       "",
       "not yours"},
      {"greeting refused", {{S("554 go away"), C("QUIT")}}, "", "go away"},
      {"recipient refused, reply of two lines",
       {{S("220 x"), C("EHLO " + localHostName()), S("250 x"), C("RSET"), S("250 ok"), C("MAIL FROM:<hr@example.org>"),
         S("250 ok"), C("RCPT TO:<beta@example.org>"), S("550-5.1.1 no such user"), S("550 5.1.1 try another")}},
       "",
       "5.1.1 no such user\n5.1.1 try another"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer failing(c.scripts);
    try {
      send(failing, c.port);
      ADD_FAILURE() << "the run must fail";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(failing.finish(), std::vector<std::string>{});
    EXPECT_EQ(storedCandidates("Status"), (std::vector<std::string>{"Refusal was sent", "Send CV"}));
    // Each case fails before DATA, so no record of a letter in flight may be left behind.
    EXPECT_EQ(workspace_.candidates.sideKeys(kLettersInFlight), std::vector<std::string>{})
        << "nothing was in flight before the data";
  }
}

// An address that cannot be used skips its letter, named by row and last name; the other letters
// go out. No control character of a CV table's address reaches the server.
TEST_F(SendRunTest, UnusableAddressesSkipTheirLettersAndAreReported) {
  // Each entry is rejected before any connection. "Nul" uses an explicit length of 14 so that the
  // trailing NUL byte is part of the string.
  const std::vector<std::pair<std::string, std::string>> unusable = {
      {"Empty", ""},
      {"Blank", "   "},
      {"NoAt", "meier.example.org"},
      {"Smuggled", "a@example.org\r\nRCPT TO:<evil@example.net>"},
      {"LineFeed", "a@example.org\nDATA"},
      {"Nul", std::string("a@example.org\0", 14)},
      {"Tab", "a@example.org\t"},
      {"Escape", "a\x1b@example.org"},
      {"EncodedBreak", "=?UTF-8?Q?Eve=0D=0ARCPT_TO:<evil@example.net>?= <eve@example.org>"},
      {"EncodedTab", "=?UTF-8?B?RXZlCQ==?= <eve@example.org>"},
      {"Unparsable", "<a@example.org>@example.net"},
  };
  // These rows are added in list order as rows 1 to 11, all pending as "Refusal"; "Good" becomes
  // row 12.
  for (const auto& [lastname, email] : unusable) addCandidate(lastname, "Refusal", email);
  addCandidate("Good", "Send CV", "good@example.org");
  ScriptedServer server({letterTo("good@example.org")});

  const SendOutcome outcome = send(server);
  ASSERT_EQ(server.finish(), std::vector<std::string>{});
  ASSERT_EQ(outcome.sent.size(), 1u);
  // Every unusable row keeps its pending "Refusal"; only Good's status changes.
  std::vector<std::string> statuses(unusable.size(), "Refusal");
  statuses.push_back("Send CV was sent");
  EXPECT_EQ(storedCandidates("Status"), statuses);
  ASSERT_EQ(outcome.problems.size(), unusable.size());
  // The row in the message is the 1-based position of the row in the table.
  EXPECT_EQ(outcome.problems[0], "The letter to Empty (row 1) cannot be sent: the e-mail address '' is not usable.");
  // Control characters appear escaped as the two-character text \r\n, so the reported address
  // stays on one line.
  EXPECT_EQ(outcome.problems[3],
            "The letter to Smuggled (row 4) cannot be sent: the e-mail address "
            "'a@example.org\\r\\nRCPT TO:<evil@example.net>' is not usable.");
  for (std::size_t i = 0; i < unusable.size(); ++i) {
    SCOPED_TRACE(unusable[i].first);
    EXPECT_NE(outcome.problems[i].find(unusable[i].first + " (row " + std::to_string(i + 1) + ")"), std::string::npos);
  }
  const std::string report = outcome.problemReport();
  // The report puts one newline between problems: 11 problems give 10 newlines.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), static_cast<long>(unusable.size()) - 1);
  EXPECT_EQ(report.find('\r'), std::string::npos) << "no line of the report can be forged";
  EXPECT_TRUE(view_.closed);
}

// Dialogs that answer the internet question with yes and the questions about letters in flight
// from a list.
class ResendDialogs : public AnsweringDialogs {
 public:
  // Queued answers to the questions about letters in flight, consumed front first.
  std::deque<bool> resendAnswers;
  bool confirm(std::string_view text) override {
    // The base call records the question, so the tests can read it from shown.
    AnsweringDialogs::confirm(text);
    if (text == kInternetQuestion) return true;
    // Any question beyond the queued answers fails the test and is answered no.
    if (resendAnswers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool resend = resendAnswers.front();
    resendAnswers.pop_front();
    return resend;
  }
};

// A letter whose final "." went out without a 250 coming back was perhaps delivered: the next
// runs ask, "no" keeps it pending and asks again later, "yes" sends it under the same Message-ID.
TEST_F(SendRunTest, ALetterInFlightIsSentAgainOnlyWhenTheUserSaysSo) {
  addCandidate("Alpha", "Refusal", "alpha@example.org");
  addCandidate("Beta", "Send CV", "beta@example.org");
  Script lost = letterTo("beta@example.org");
  // This drops the last three entries ("250 queued", QUIT, "221 bye") and closes instead. The
  // server receives the data but never confirms it.
  lost.resize(lost.size() - 3);  // the data arrives, then the connection breaks: no 250
  lost.push_back(Close());
  ResendDialogs dialogs;
  const SendSettings settings{"127.0.0.1", "", "hr@example.org", "pw"};
  std::string messageId;
  {
    ScriptedServer server({letterTo("alpha@example.org"), lost});
    SendSettings s = settings;
    s.port = std::to_string(server.port());
    // Alpha's letter is accepted, then Beta's connection breaks after the data, and the run
    // throws.
    EXPECT_ANY_THROW(sendLetters(workspace_, dialogs, view_, s));
    ASSERT_EQ(server.finish(), std::vector<std::string>{});
    const std::vector<std::vector<std::string>> blocks = server.dataBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    // substr(12) drops the 12 characters of "Message-ID: ", leaving only the id.
    for (const std::string& line : blocks[1])
      if (line.starts_with("Message-ID: ")) messageId = line.substr(12);
  }
  ASSERT_FALSE(messageId.empty());
  EXPECT_EQ(storedCandidates("Status"), (std::vector<std::string>{"Refusal was sent", "Send CV"}));
  const std::int64_t betaRow = workspace_.candidates.rowIds().at(1);
  // The record reads "<row id> <Message-ID>" and survives the failed run because Beta's data had
  // been sent.
  EXPECT_EQ(workspace_.candidates.sideKeys(kLettersInFlight),
            std::vector<std::string>{std::to_string(betaRow) + " " + messageId});

  // Two rounds show that answering no keeps the record, so the same question comes again in the
  // next run.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dialogs.resendAnswers = {false};
    dialogs.shown.clear();
    // Answering no means Beta's letter is not mailed in this run, so no connection is expected.
    ScriptedServer none({});
    SendSettings s = settings;
    s.port = std::to_string(none.port());
    const SendOutcome outcome = sendLetters(workspace_, dialogs, view_, s);
    EXPECT_EQ(none.finish(), std::vector<std::string>{}) << "no connection";
    ASSERT_EQ(outcome.interrupted.size(), 1u);
    // The interrupted entry names the row by its 1-based position, not by its row id.
    EXPECT_EQ(outcome.interrupted[0].row, 2);
    EXPECT_FALSE(outcome.interrupted[0].resent);
    // The question text separates its two sentences with \r.
    EXPECT_EQ(dialogs.shown.back(),
              "confirm: The letter to Beta (row 2) was being sent when the program stopped last time; the server may "
              "have received it.\rSend it again?");
    EXPECT_EQ(storedCandidates("Status"), (std::vector<std::string>{"Refusal was sent", "Send CV"}));
    EXPECT_EQ(workspace_.candidates.sideKeys(kLettersInFlight).size(), 1u);
  }

  dialogs.resendAnswers = {true};
  ScriptedServer again({letterTo("beta@example.org")});
  SendSettings s = settings;
  s.port = std::to_string(again.port());
  const SendOutcome outcome = sendLetters(workspace_, dialogs, view_, s);
  ASSERT_EQ(again.finish(), std::vector<std::string>{});
  ASSERT_EQ(outcome.interrupted.size(), 1u);
  EXPECT_TRUE(outcome.interrupted[0].resent);
  const std::vector<std::string> letter = again.dataBlocks().at(0);
  // The resent letter reuses the recorded Message-ID, so a receiver can recognise a duplicate.
  EXPECT_NE(std::find(letter.begin(), letter.end(), "Message-ID: " + messageId), letter.end());
  EXPECT_EQ(storedCandidates("Status"), (std::vector<std::string>{"Refusal was sent", "Send CV was sent"}));
  // The record is removed once the server confirms the resent letter.
  EXPECT_EQ(workspace_.candidates.sideKeys(kLettersInFlight), std::vector<std::string>{});
}

// Records of rows that were deleted or whose letter is no longer pending are dropped unasked.
TEST_F(SendRunTest, StaleRecordsOfLettersInFlightAreDropped) {
  addCandidate("Alpha", "Refusal was sent", "alpha@example.org");
  const std::int64_t alpha = workspace_.candidates.rowIds().at(0);
  // This record points at a row whose letter is already sent, so it is dropped.
  workspace_.candidates.addSideKey(kLettersInFlight, std::to_string(alpha) + " <a@x>");
  // Row 999 does not exist, so this record is dropped.
  workspace_.candidates.addSideKey(kLettersInFlight, "999 <gone@x>");
  // A record that does not parse as a row and id is kept as it is.
  workspace_.candidates.addSideKey(kLettersInFlight, "not a record");
  ScriptedServer none({});
  const SendOutcome outcome = send(none);
  EXPECT_EQ(none.finish(), std::vector<std::string>{});
  EXPECT_TRUE(outcome.interrupted.empty());
  EXPECT_EQ(workspace_.candidates.sideKeys(kLettersInFlight), std::vector<std::string>{"not a record"});
}

// The run notes a STARTTLS offer in the data directory; a later run against the same server
// without the offer sends no password and keeps the letter pending.
TEST_F(SendRunTest, AServerThatOfferedStartTlsGetsNoPasswordWithoutIt) {
  addCandidate("Alpha", "Refusal", "alpha@example.org");
  const std::string ehlo = "EHLO " + localHostName();
  // The first connection offers STARTTLS and answers it with 454, so the client quits and the run
  // throws. The second connection lacks the offer, and the client quits before AUTH.
  ScriptedServer server({{S("220 x"), C(ehlo), S("250-x"), S("250-STARTTLS"), S("250 AUTH LOGIN"), C("STARTTLS"),
                          S("454 not now"), C("QUIT")},
                         {S("220 x"), C(ehlo), S("250-x"), S("250 AUTH LOGIN"), C("QUIT")}});
  EXPECT_THROW(send(server), TlsError);
  const std::string port = std::to_string(server.port());
  // The note is one line: "smtp", host, port and the login name.
  EXPECT_EQ(dz::import::fixture::readFileBytes(workspace_.paths.dataDir() / "tls-servers.txt"),
            "smtp 127.0.0.1 " + port + " hr@example.org\n");
  try {
    send(server);
    ADD_FAILURE() << "the run must fail";
  } catch (const EncryptionWithdrawnError& error) {
    EXPECT_EQ(std::string(error.what()), "The server 127.0.0.1:" + port +
                                             " no longer offers encryption (STARTTLS); it did before, so the "
                                             "password was not sent.");
  }
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  // Neither run sent the letter, so it stays pending.
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>{"Refusal"});
}

}  // namespace
}  // namespace dz::mail

namespace dz::mail {
namespace {

// A view whose network work watches a cancel signal, as the window's does; `cancelAt` counts the
// network works of the run and raises the signal before that one starts.
class CancellingView : public testing::RecordingView {
 public:
  // The count is 1-based: the cancelAt-th network work sees the signal already raised.
  int cancelAt = 1;
  // Each call counts one network work. The signal is raised before the matching work starts, so
  // that work runs already cancelled.
  void runNetworkWork(const std::function<void()>& work) override {
    if (++calls_ == cancelAt) signal_.raise();
    // The work runs inside a CancelScope over this view's signal.
    const CancelScope scope(&signal_);
    work();
  }

 private:
  CancelSignal signal_;
  int calls_ = 0;
};

// A cancelled send posts no status for a letter the server did not accept; the letters it sent
// keep theirs, and the text says what was done.
TEST_F(SendRunTest, ACancelledRunSaysWhatItSentAndLeavesTheRestPending) {
  addCandidate("Alpha", "Refusal", "alpha@example.org");
  addCandidate("Beta", "Send CV", "beta@example.org");
  ScriptedServer server({letterTo("alpha@example.org")});
  CancellingView view;
  // The first two network works are Alpha's letter and its goodbye. The third is Beta's
  // connection, which runs cancelled.
  view.cancelAt = 3;  // Alpha's letter and goodbye go through, Beta's connection is cancelled
  const SendSettings settings{"127.0.0.1", std::to_string(server.port()), "hr@example.org", "pw"};
  try {
    sendLetters(workspace_, answers_, view, settings);
    ADD_FAILURE() << "the run must end cancelled";
  } catch (const RunCancelled& cancelled) {
    EXPECT_STREQ(cancelled.what(), "Sending was cancelled: 1 letter was sent; the others stay pending.");
  }
  // Only Alpha's script exists; finish() being empty shows the cancelled work caused no further
  // exchange with the server.
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(storedCandidates("Status"), (std::vector<std::string>{"Refusal was sent", "Send CV"}));
  // A cancelled run leaves the window open, as a failed one does.
  EXPECT_FALSE(view.closed);
}

}  // namespace
}  // namespace dz::mail
