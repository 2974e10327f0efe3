// Receiving and sending end to end: a real Dovecot POP3 server and an aiosmtpd SMTP server on
// 127.0.0.1, started by the tests, and the command-line tool over the same runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "exchange_test_support.h"
#include "import/fixture/cv_table_writer.h"
#include "integration/dovecot_mailbox.h"
#include "integration/server_process.h"
#include "exchange/receive_run.h"
#include "exchange/send_run.h"
#include "data/codepage.h"

namespace dz::mail {
namespace {

namespace fx = import::fixture;
using testing::AnsweringDialogs;
using testing::mailText;
using testing::RecordingView;

// `text` with LF line ends, as a mail transfer agent stores a message.
std::string storedForm(std::string text) {
  std::string out;
  for (char c : text) {
    // Drops every CR, not only the ones before an LF, so "a\r\nb\r\n" becomes "a\nb\n" and a lone
    // "\r" inside a line disappears as well.
    if (c != '\r') out += c;
  }
  return out;
}

// The base fixture supplies workspace_ and storedCandidates; answers_ says yes to the connection
// question, because its answer starts as true, and view_ collects what each run shows.
class ExchangeServersTest : public dz::testing::WorkspaceTest {
 protected:
  AnsweringDialogs answers_;
  RecordingView view_;
};

TEST_F(ExchangeServersTest, ReceivesApplicationsFromDovecotIntoTheCandidateTable) {
  // A non-empty reason means Dovecot cannot be run here, so the test is skipped rather than
  // failed.
  if (const std::string reason = integration::DovecotMailbox::unavailableReason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  integration::DovecotMailbox mailbox;
  dz::testing::TempDir tables;
  std::vector<fx::CvRow> rows;
  // Two seeds give two different CVs. Each gets a 64 by 80 bitmap made from the same seed, so the
  // two photos differ and the byte-for-byte check at the end tells them apart.
  for (int seed : {1, 2}) {
    fx::CvRow row = fx::sampleCvRow(seed);
    row["Photo"] = fx::pictureFieldBytes(fx::sampleBmp(64, 80, static_cast<unsigned>(seed)));
    // writeCvTable puts cvN.mb beside cvN.db; the .mb file is read from the same folder when the
    // mail is built.
    const auto db = tables.path() / ("cv" + std::to_string(seed) + ".db");
    fx::writeCvTable(db, {row});
    rows.push_back(row);
    const std::string name = seed == 1 ? "MEIER" : "schulz";  // a lower-case pair as well
    // The mails are delivered in this order: seed 1's application is message 1, the "Re: your
    // offer" mail is message 2, and seed 2's application is message 3. That order is why 1 and 3
    // are the deleted numbers below.
    mailbox.deliver(storedForm(mailText("Velmo application", {{name + ".db", fx::readFileBytes(db)},
                                                              {name + ".mb", fx::readFileBytes(db.parent_path() / ("cv" + std::to_string(seed) + ".mb"))},
                                                              {"letter.txt", "Dear Sir"}})));
    // OTHER.DB under a different subject does not make an application, so this mail must stay on
    // the server.
    if (seed == 1) mailbox.deliver(storedForm(mailText("Re: your offer", {{"OTHER.DB", "not an application"}})));
  }
  std::string error;
  // The server starts only after every message is delivered, so one session sees all three.
  ASSERT_TRUE(mailbox.start(&error)) << error;

  // The fields are host, port, user, password and delete-applications; true lets the run remove
  // application mails from the server.
  const ReceiveSettings settings{"127.0.0.1", std::to_string(mailbox.port()), "cand", "secret", true};
  const ReceiveOutcome outcome = receiveApplications(workspace_, answers_, view_, settings);
  EXPECT_EQ(outcome.problemReport(), "");
  // Every message counts here, the non-application one included, so the count is 3, not 2.
  EXPECT_EQ(outcome.messageCount, 3);
  // These are POP3 message numbers, which follow the delivery order above.
  EXPECT_EQ(outcome.deletedOnServer, (std::vector<int>{1, 3}));
  EXPECT_EQ(mailbox.messageCount(), 1) << "only the applications are gone from the server";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(workspace_.paths.dataDir()), {}), 0)
      << "the tables were imported and removed; nothing else was stored";

  // Exactly two candidates: one for each application. The mail that carried OTHER.DB added none.
  ASSERT_EQ(storedCandidates("Lastname").size(), 2u);
  auto& candidates = workspace_.candidates;
  // The loop expects the candidates in the same order as rows, that is, the import order follows
  // the message order.
  candidates.first();
  for (const fx::CvRow& row : rows) {
    EXPECT_EQ(candidates.fieldByName("Lastname").asString(), row.at("Lastname"));
    EXPECT_TRUE(candidates.fieldByName("Photo").asString() == row.at("Photo")) << "the photo arrives byte for byte";
    candidates.next();
  }
}

TEST_F(ExchangeServersTest, SendsLettersThroughAiosmtpdWithLogin) {
  // runProgram gives the exit status, so a non-zero result means the aiosmtpd import failed in
  // that interpreter.
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      integration::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0) {
    GTEST_SKIP() << "aiosmtpd for /usr/bin/python3 is not installed";
  }
  // The sink stores each accepted message in this folder as numbered .env and .eml files, beside
  // the server log.
  const std::string folder = integration::makeTempFolder("dz-send-");
  const int port = integration::freePort();
  integration::ServerProcess server;
  ASSERT_TRUE(server.start({"/usr/bin/python3", std::string(DZ_INTEGRATION_DIR) + "/smtp_sink.py",
                            std::to_string(port), folder, "120"},
                           folder + "/server.log"));
  // If the port never opens, the failure shows the server's log so the cause can be seen.
  ASSERT_TRUE(integration::waitForPort(port, 15000)) << integration::readFile(folder + "/server.log");
  // This body has a line holding a lone "." and ends with an empty line. SMTP dot-stuffing must be
  // added on the wire and removed by the server, so the stored body shows the dot unchanged.
  addRow(workspace_.candidates, {{"Lastname", "Meier"}, {"Status", "Interview invitation"}, {"Email", "meier@example.org"},
                                 {"Correspondence", "Dear Mr. Meier,\r\n.\r\nSee you.\r\n\r\n"}});
  // An empty Status gives Roe no letter, which is why only one is sent and 000002.env never
  // appears.
  addRow(workspace_.candidates, {{"Lastname", "Roe"}, {"Status", ""}, {"Email", "roe@example.org"}});

  const SendSettings settings{"127.0.0.1", std::to_string(port), "sender", "secret"};
  const SendOutcome outcome = sendLetters(workspace_, answers_, view_, settings);
  ASSERT_EQ(outcome.sent.size(), 1u);
  // The sent row's status gains " was sent"; the unsent row keeps its empty status.
  EXPECT_EQ(storedCandidates("Status"), (std::vector<std::string>{"Interview invitation was sent", ""}));
  // The envelope file holds the envelope sender, which is the login user here, and then the
  // recipient, each on its own line.
  EXPECT_EQ(integration::readFile(folder + "/000001.env"), "sender\nmeier@example.org\n");
  const std::string letter = integration::readFile(folder + "/000001.eml");
  EXPECT_NE(letter.find("Subject: Your Application\r\n"), std::string::npos) << letter;
  // The search ends at "See you.\r\n", so the closing empty line of the correspondence is not
  // checked.
  EXPECT_NE(letter.find("\r\n\r\nDear Mr. Meier,\r\n.\r\nSee you.\r\n"), std::string::npos)
      << "the body arrives un-stuffed, a lone dot included: " << letter;
  EXPECT_FALSE(std::filesystem::exists(folder + "/000002.env"));
  server.stop();
  integration::removeTree(folder);
}

// Correspondence texts in the program's code page reach the server as letters that a standards
// reader decodes to exactly those texts (in UTF-8), with every line on the wire within 998 bytes.
TEST_F(ExchangeServersTest, LettersThroughAiosmtpdDecodeToTheCorrespondence) {
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      integration::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0) {
    GTEST_SKIP() << "aiosmtpd for /usr/bin/python3 is not installed";
  }
  const std::string folder = integration::makeTempFolder("dz-send-mime-");
  const int port = integration::freePort();
  integration::ServerProcess server;
  ASSERT_TRUE(server.start({"/usr/bin/python3", std::string(DZ_INTEGRATION_DIR) + "/smtp_sink.py",
                            std::to_string(port), folder, "120"},
                           folder + "/server.log"));
  ASSERT_TRUE(integration::waitForPort(port, 15000)) << integration::readFile(folder + "/server.log");
  std::string longMixed;
  // Each piece is 11 bytes, so 120 of them make a 1320-byte line with tabs and non-ASCII bytes.
  // That line must be split or encoded to stay within the 998-byte line limit.
  for (int i = 0; i < 120; ++i) longMixed += "K\xF6ln = \x80\t. ";
  // The four texts test lone-dot and double-dot lines, code-page bytes inside quotes, a 1200-byte
  // ASCII line, tabs, trailing spaces, and the long mixed line.
  const std::vector<std::string> texts = {
      "Dear Mr. Meier,\r\n.\r\n..\r\n\r\nSee you.\r\n",
      "Sehr geehrte Frau M\xFCller,\r\nIhre Fahrtkosten (25 \x80) \x84" "erstatten\x93 wir.\r\n.\r\n",
      std::string(1200, 'x') + "\r\n\ttab\t\r\ntrailing  \r\n\r\n",
      longMixed + "\r\nFrom me\r\n",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each row gets its own address, m0 to m3, behind a display name with non-ASCII bytes; the
    // script later checks that the To header decodes back to that name.
    addRow(workspace_.candidates, {{"Lastname", "M\xFCller " + std::to_string(i)}, {"Status", "Refusal"},
                                   {"Email", "J\xFCrgen M\xFCller <m" + std::to_string(i) + "@example.org>"},
                                   {"Correspondence", texts[i]}});
  }
  const SendOutcome outcome = sendLetters(workspace_, answers_, view_, {"127.0.0.1", std::to_string(port), "sender", "secret"});
  // All four rows have the status "Refusal", so a letter goes out for each one.
  ASSERT_EQ(outcome.sent.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    char stem[32];
    // The sink numbers its files from 1 in the order they arrive, so letter i is file i + 1,
    // padded to six digits: i = 0 gives "/000001".
    std::snprintf(stem, sizeof stem, "/%06zu", i + 1);
    const std::string path = folder + stem + ".eml";
    const std::string letter = integration::readFile(path);
    // This splits the letter at each LF. The length counted includes the CR before the LF, so the
    // limit is 999, that is 998 bytes plus CR. When no LF is left, min clamps npos to the size so
    // the last piece is checked too.
    for (std::size_t start = 0; start < letter.size();) {
      const std::size_t end = std::min(letter.find('\n', start), letter.size());
      EXPECT_LE(end - start, 999u) << "a line of " << end - start << " bytes";
      start = end + 1;
    }
    // The expected body is the correspondence turned from Windows-1252 into UTF-8, and it is
    // written to a file for the script to compare.
    std::FILE* out = std::fopen((folder + "/expected").c_str(), "wb");
    std::string utf8;
    ASSERT_TRUE(data::toUtf8(texts[i], data::CodePage::Windows1252).has_value());
    utf8 = *data::toUtf8(texts[i], data::CodePage::Windows1252);
    std::fwrite(utf8.data(), 1, utf8.size(), out);
    std::fclose(out);
    // The script gets three arguments: the letter, the expected body and the index. It checks the
    // MIME, Message-ID, Date, Subject and To headers and decodes the body. Any failed assert, or a
    // body that differs, gives a non-zero exit status.
    const int status = integration::runProgram(
        {"/usr/bin/python3", "-c",
         "import email, email.policy, sys\n"
         "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
         "assert m['MIME-Version'] == '1.0', m['MIME-Version']\n"
         "assert m.get_content_type() == 'text/plain' and m.get_content_charset() == 'utf-8'\n"
         "assert m['Message-ID'].startswith('<') and m['Message-ID'].endswith('@localhost>'), m['Message-ID']\n"
         "assert m['Date'] is not None and m['Subject'] == 'Your Application'\n"
         "assert str(m['To']) == 'Jürgen Müller <m' + sys.argv[3] + '@example.org>', str(m['To'])\n"
         "body = m.get_content().encode('utf-8')\n"
         "expected = open(sys.argv[2], 'rb').read()\n"
         "sys.exit(0 if body == expected else 'decoded %r, expected %r' % (body, expected))\n",
         path, folder + "/expected", std::to_string(i)});
    EXPECT_EQ(status, 0) << letter;
  }
  // The status of every row gains " was sent".
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>(texts.size(), "Refusal was sent"));
  server.stop();
  integration::removeTree(folder);
}

}  // namespace
}  // namespace dz::mail
