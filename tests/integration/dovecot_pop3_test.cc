// The POP3 client and the message reader against a real Dovecot POP3 server on 127.0.0.1, and
// over TLS on port 995 of an address of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mail/message/encoders.h"
#include "mail/message/message.h"
#include "mail/net/pop3_client.h"
#include "server_process.h"

namespace dz::mail {
namespace {

using integration::readFile;
using integration::writeFile;

// The fixture's SetUp checks this path for execute rights and skips every test when it fails, so a
// machine without Dovecot reports skips rather than failures.
constexpr const char* kDovecot = "/usr/sbin/dovecot";

// Splits the encoding into lines of 76 characters, each ended by LF, as mail bodies carry base64.
// For example, 300000 bytes encode to 400000 characters, which gives 5263 full lines and a last
// line of 12 characters.
std::string base64Lines(const std::string& bytes) {
  const std::string encoded = encodeBase64(bytes);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\n";
  return out;
}

// A seeded generator gives the same bytes on every run for a given seed. Each byte takes the low 8
// bits of one draw, so NUL, CR, LF and dots may all appear and must come through the POP3 transfer
// unchanged.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// A mailbox in a throw-away folder, served by a Dovecot of its own on a free port.
class DovecotTest : public ::testing::Test {
 public:
  // Must run before any helper below: it sets root_ and port_, creates the folders that config()
  // and the users file point into, and writes a plain-POP3 configuration.
  void SetUp() override {
    // A missing binary or a non-root run ends the test as skipped; TearDown still runs and copes
    // with an empty root_ and a server that never started.
    if (::access(kDovecot, X_OK) != 0) GTEST_SKIP() << "Dovecot is not installed (" << kDovecot << ")";
    if (::geteuid() != 0) GTEST_SKIP() << "starting Dovecot with its own users needs root";
    root_ = integration::makeTempFolder("dz-dovecot-");
    ASSERT_FALSE(root_.empty());
    port_ = integration::freePort();
    // A Maildir needs all of new, cur and tmp; run, state and log are the base_dir, state_dir and
    // log_path named in config().
    for (const char* sub : {"run", "state", "log", "mail/cand/Maildir/new", "mail/cand/Maildir/cur",
                            "mail/cand/Maildir/tmp"}) {
      std::filesystem::create_directories(root_ + "/" + sub);
    }
    ::chmod(root_.c_str(), 0755);
    // This is the plain configuration; useTls and useStls rewrite the same file, so they must be
    // called before startServer.
    writeFile(root_ + "/dovecot.conf", config());
    // One passwd-file entry: user cand, plain-text password "secret", uid and gid 5000, home under
    // the mailbox folder; startServer chowns the mail tree to the same ids.
    writeFile(root_ + "/users", "cand:{PLAIN}secret:5000:5000::" + root_ + "/mail/cand::\n");
    // The file goes to the dovecot group with mode 0640, so that group can read it but other users
    // cannot.
    ASSERT_EQ(integration::runProgram({"/bin/chgrp", "dovecot", root_ + "/users"}), 0);
    ::chmod((root_ + "/users").c_str(), 0640);
  }

  // The server is stopped before its folder is removed. SSL_CERT_FILE is unset because useTls and
  // useStls point it at this test's throw-away authority, which later tests must not inherit.
  void TearDown() override {
    server_.stop();
    integration::removeTree(root_);
    ::unsetenv("SSL_CERT_FILE");
  }

  // Serves POP3 over TLS only, on port 995 of an address of its own, with a certificate of a
  // throw-away authority that the client trusts. Skips the test when port 995 cannot be bound.
  void useTls() {
    // GTEST_SKIP inside this helper returns only from useTls, so each caller checks IsSkipped
    // itself before going on.
    bool denied = false;
    address_ = integration::freeLoopbackAddress(kPop3TlsPort, &denied);
    if (denied) GTEST_SKIP() << "binding port " << kPop3TlsPort << " needs root";
    ASSERT_FALSE(address_.empty()) << "no free address for port " << kPop3TlsPort;
    // The certificates are issued for address_, which must therefore be final before this call;
    // the resulting good.pem and server.key are the files that config() names.
    ASSERT_TRUE(integration::makeTestCertificates(root_, address_));
    ::setenv("SSL_CERT_FILE", (root_ + "/ca.pem").c_str(), 1);
    // Overrides the port that freePort chose in SetUp.
    port_ = kPop3TlsPort;
    tls_ = true;
    writeFile(root_ + "/dovecot.conf", config());
  }

  // Serves POP3 on its plain port with STLS offered (or, `offered` false, without TLS again),
  // with a certificate for the address that the client trusts.
  void useStls(bool offered = true) {
    if (offered && !std::filesystem::exists(root_ + "/good.pem")) {
      ASSERT_TRUE(integration::makeTestCertificates(root_, address_));
      ::setenv("SSL_CERT_FILE", (root_ + "/ca.pem").c_str(), 1);
    }
    stls_ = offered;
    writeFile(root_ + "/dovecot.conf", config());
  }

  // Puts a message (LF line ends, as a mail transfer agent stores it) into the mailbox. Messages
  // are served in the order of their names.
  void deliver(const std::string& text) {
    // The first delivery is named 1700000000.M1P1.dz, the second 1700000001.M1P1.dz, and so on, so
    // message number n is the n-th call to deliver.
    const std::string name = std::to_string(1700000000 + delivered_++) + ".M1P1.dz";
    writeFile(root_ + "/mail/cand/Maildir/new/" + name, text);
  }

  void startServer() {
    // The chown runs after all deliveries, so that files written by deliver also belong to the
    // mailbox owner from the users file.
    ASSERT_EQ(integration::runProgram({"/bin/chown", "-R", "5000:5000", root_ + "/mail"}), 0);
    // With -F Dovecot stays in the foreground, so the child that ServerProcess tracks is the
    // master process and stop() ends the whole server.
    ASSERT_TRUE(server_.start({kDovecot, "-F", "-c", root_ + "/dovecot.conf"}, root_ + "/log/stdout.log"));
    // Waits up to 10 s for address_:port_ to accept connections; on a timeout, Dovecot's own log
    // is printed with the failure.
    ASSERT_TRUE(integration::waitForPort(port_, 10000, address_)) << readFile(root_ + "/log/dovecot.log");
  }

  // The user and the default password match the users file written in SetUp; passing another
  // password is how the login-failure test is set up.
  void configure(Pop3Client& client, const std::string& password = "secret") {
    client.setHost(address_);
    client.setPort(port_);
    client.setUsername("cand");
    client.setPassword(password);
    client.setReadTimeout(10000);
  }

  // With tls_, the plain pop3 listener is disabled by port 0 and pop3s listens on address_:port_.
  // Otherwise the roles swap. Then ssl = yes offers STLS on the plain port, and ssl = no offers no
  // TLS at all.
  std::string config() const {
    const std::string listeners =
        tls_ ? "  inet_listener pop3 {\n    port = 0\n  }\n  inet_listener pop3s {\n    address = " + address_ +
                   "\n    port = " + std::to_string(port_) + "\n  }\n"
             : "  inet_listener pop3 {\n    address = " + address_ + "\n    port = " + std::to_string(port_) +
                   "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n";
    const std::string certificate = "ssl_cert = <" + root_ + "/good.pem\nssl_key = <" + root_ + "/server.key\n";
    // tls_ takes precedence over stls_; only the two TLS settings include the certificate lines,
    // because with ssl = no Dovecot needs no key.
    const std::string ssl = tls_ ? "ssl = required\n" + certificate : stls_ ? "ssl = yes\n" + certificate : "ssl = no\n";
    // Plain-text authentication is allowed so that the non-TLS tests can log in, and
    // auth_failure_delay = 0 lets a wrong password fail without a wait.
    return "protocols = pop3\n"
           "listen = " + address_ + "\n"
           "base_dir = " + root_ + "/run\n"
           "state_dir = " + root_ + "/state\n"
           "log_path = " + root_ + "/log/dovecot.log\n"
           + ssl +
           "disable_plaintext_auth = no\n"
           "auth_mechanisms = plain login\n"
           "mail_location = maildir:" + root_ + "/mail/%u/Maildir\n"
           "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + root_ + "/users\n}\n"
           "userdb {\n  driver = passwd-file\n  args = username_format=%u " + root_ + "/users\n}\n"
           "auth_failure_delay = 0\n"
           "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
           "service pop3-login {\n" + listeners + "}\n";
  }

  // Empty until SetUp creates the folder; removeTree ignores an empty path.
  std::string root_;
  // Changed only by useTls.
  std::string address_ = "127.0.0.1";
  bool tls_ = false;
  bool stls_ = false;
  // Zero until SetUp picks a free port; useTls replaces it with 995.
  int port_ = 0;
  // Counts deliveries and supplies the increasing part of each Maildir file name.
  int delivered_ = 0;
  integration::ServerProcess server_;
};

// A multipart/mixed message with boundary XYZ: a text part holding a line that starts with a dot,
// which POP3 must stuff and unstuff, followed by two base64 attachments with known bytes.
std::string applicationMail(const std::string& subject, const std::string& table, const std::string& memo) {
  return "From: Candidate <cand@example.org>\n"
         "To: jobs@example.org\n"
         "Subject: " + subject + "\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"XYZ\"\n"
         "\n"
         "This is a multi-part message in MIME format\n"
         "--XYZ\n"
         "Content-Type: text/plain\n"
         "\n"
         "Dear Sir or Madam,\n"
         ".a line beginning with a dot\n"
         "--XYZ\n"
         "Content-Type: application/octet-stream; name=\"MEIER.DB\"\n"
         "Content-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"MEIER.DB\"\n"
         "\n" + base64Lines(table) +
         "--XYZ\n"
         "Content-Type: application/octet-stream; name=\"MEIER.MB\"\n"
         "Content-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"MEIER.MB\"\n"
         "\n" + base64Lines(memo) +
         "--XYZ--\n";
}

// Fetches three messages (with attachments, with dots, headers only) and one that is not there;
// with `ahead`, all four are asked for before the first is read (Dovecot pipelines).
void fetchesEveryMessageWithAttachmentsByteIdentical(DovecotTest& test, bool ahead = false) {
  const std::string table = randomBytes(300000, 1);
  // 4097 is not a multiple of 3, so the encoding ends in padding and the last line is short: 5464
  // characters make 72 lines.
  const std::string memo = randomBytes(4097, 2);
  test.deliver(applicationMail("Velmo application", table, memo));
  // The lines "..two dots" and "." are dot-stuffed on the wire; the client must undo this and must
  // not take the lone "." for the end of the message.
  test.deliver("From: someone@example.org\nSubject: Hello\n\nJust text.\n..two dots\n.\n");
  // There is no blank line and no body, so the parsed body must come out empty.
  test.deliver("Subject: headers only\n");
  ASSERT_NO_FATAL_FAILURE(test.startServer());

  Pop3Client client;
  test.configure(client);
  client.connect();
  ASSERT_EQ(client.messageCount(), 3);
  // Four RETR requests are sent before any reply is read; the fourth will get -ERR, which must
  // stay matched to fetchMessage(4) below.
  if (ahead) {
    ASSERT_TRUE(client.canPipeline());
    for (int n = 1; n <= 4; ++n) client.requestMessage(n);
  }

  Message message;
  ASSERT_TRUE(client.fetchMessage(1, message));
  EXPECT_EQ(message.subject, "Velmo application");
  std::vector<std::string> names;
  const std::string out = test.root_ + "/out";
  std::filesystem::create_directories(out);
  // attachmentAt returns null for parts that are not attachments, such as the text part, so only
  // the two files are stored.
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    if (const Attachment* attachment = message.parts.attachmentAt(i)) {
      names.push_back(attachment->attachmentFileName);
      ASSERT_TRUE(attachment->storeAs(out + "/" + attachment->attachmentFileName));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"MEIER.DB", "MEIER.MB"}));
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch does not print 300000 bytes.
  EXPECT_TRUE(readFile(out + "/MEIER.DB") == table);
  EXPECT_TRUE(readFile(out + "/MEIER.MB") == memo);

  // The Message is reused, so it is cleared before each fetch; otherwise the parts and body of the
  // previous message would remain.
  message.clearAll();
  ASSERT_TRUE(client.fetchMessage(2, message));
  EXPECT_EQ(message.subject, "Hello");
  EXPECT_EQ(message.body, (std::vector<std::string>{"Just text.", "..two dots", "."}));

  message.clearAll();
  ASSERT_TRUE(client.fetchMessage(3, message));
  EXPECT_EQ(message.subject, "headers only");
  EXPECT_TRUE(message.body.empty());

  message.clearAll();
  EXPECT_FALSE(client.fetchMessage(4, message));  // "-ERR": no error, nothing read
  EXPECT_EQ(client.messageCount(), 3);            // and the connection goes on
  client.disconnect();
}

TEST_F(DovecotTest, FetchesEveryMessageWithAttachmentsByteIdentical) {
  fetchesEveryMessageWithAttachmentsByteIdentical(*this);
}

TEST_F(DovecotTest, FetchesOverTlsOnPort995) {
  ASSERT_NO_FATAL_FAILURE(useTls());
  // A skip inside useTls does not end this test body, so the test returns here before touching a
  // server that was never configured.
  if (IsSkipped()) return;
  fetchesEveryMessageWithAttachmentsByteIdentical(*this);
}

TEST_F(DovecotTest, FetchesOverTlsWithMessagesAskedForAhead) {
  ASSERT_NO_FATAL_FAILURE(useTls());
  if (IsSkipped()) return;
  fetchesEveryMessageWithAttachmentsByteIdentical(*this, true);
}

TEST_F(DovecotTest, FetchesOverStlsOnThePlainPort) {
  ASSERT_NO_FATAL_FAILURE(useStls());
  // useStls never skips, so no IsSkipped check is needed here; the fetch runs pipelined over the
  // STLS connection.
  fetchesEveryMessageWithAttachmentsByteIdentical(*this, true);
}

// Once the server offered STLS to the user, the same server without it gets no password.
TEST_F(DovecotTest, AServerThatOfferedStlsGetsNoPasswordWithoutIt) {
  ASSERT_NO_FATAL_FAILURE(useStls());
  deliver("Subject: one\n\nbody\n");
  ASSERT_NO_FATAL_FAILURE(startServer());
  // The client records in this store that the server offered STLS; the key checked below is
  // protocol, user, address and port.
  MemoryTlsOffers offers;
  Pop3Client client;
  configure(client);
  client.setTlsOffers(&offers);
  client.connect();
  // Shows that the client upgraded with STLS before logging in, so the first login went over TLS.
  EXPECT_TRUE(client.startedTls());
  EXPECT_EQ(client.messageCount(), 1);
  client.disconnect();
  EXPECT_TRUE(offers.offeredBefore({"pop3", "cand", address_, port_}));

  server_.stop();
  // The same address and port, now without TLS; the client must refuse to log in because it
  // remembers the earlier offer.
  ASSERT_NO_FATAL_FAILURE(useStls(false));
  ASSERT_NO_FATAL_FAILURE(startServer());
  try {
    client.connect();
    ADD_FAILURE() << "no error";
  } catch (const EncryptionWithdrawnError& error) {
    EXPECT_EQ(std::string(error.what()), "The server " + address_ + ":" + std::to_string(port_) +
                                             " no longer offers encryption (STLS); it did before, so the password "
                                             "was not sent.");
  }
  EXPECT_FALSE(client.connected());
  server_.stop();
  const std::string log = readFile(root_ + "/log/dovecot.log");
  // The last "starting up" line marks the restart. A first login logged before it and no
  // user=<cand> after it show that no credentials reached the second server.
  const std::size_t restart = log.rfind("starting up");
  ASSERT_NE(restart, std::string::npos) << log;
  EXPECT_LT(log.find("Login: user=<cand>"), restart) << "the first login is logged:\n" << log;
  EXPECT_EQ(log.find("user=<cand>", restart), std::string::npos) << "a login after the restart:\n" << log;
}

// DELE only marks a message; Dovecot removes marked messages only when the session ends with QUIT.
TEST_F(DovecotTest, DeletionsTakeEffectOnlyAfterQuit) {
  for (int i = 1; i <= 3; ++i) deliver("Subject: message " + std::to_string(i) + "\n\nbody\n");
  startServer();

  Pop3Client client;
  configure(client);
  {
    SCOPED_TRACE("a run that fails after DELE: closed without QUIT, nothing deleted");
    client.connect();
    EXPECT_TRUE(client.deleteMessage(1));
    // A second DELE of an already marked message gets -ERR; the client throws ReplyError and
    // closes without QUIT, so the mark is dropped.
    EXPECT_THROW(client.deleteMessage(1), ReplyError);  // already marked: -ERR
    EXPECT_FALSE(client.connected());
  }
  {
    SCOPED_TRACE("a run that ends with QUIT: the marked message is gone");
    client.connect();
    EXPECT_EQ(client.messageCount(), 3);
    // Marks message 2; disconnect sends QUIT, which commits the deletion.
    EXPECT_TRUE(client.deleteMessage(2));
    client.disconnect();
  }
  client.connect();
  // Messages are numbered anew in each session, so the former message 3 is now message 2.
  EXPECT_EQ(client.messageCount(), 2);
  Message message;
  ASSERT_TRUE(client.fetchMessage(2, message));
  EXPECT_EQ(message.subject, "message 3");
  client.disconnect();
}

TEST_F(DovecotTest, AWrongPasswordFailsTheConnect) {
  startServer();
  Pop3Client client;
  configure(client, "wrong");
  try {
    client.connect();
    ADD_FAILURE() << "no error";
  } catch (const ReplyError& error) {
    EXPECT_EQ(error.code(), Pop3Client::kErr);
    // what() holds the server's reply text after "-ERR", including the leading space and the CRLF.
    EXPECT_STREQ(error.what(), " [AUTH] Authentication failed.\r\n");
  }
  EXPECT_FALSE(client.connected());
  configure(client);
  client.connect();  // the failed login left no open connection behind
  // Nothing was delivered in this test, so the mailbox is empty.
  EXPECT_EQ(client.messageCount(), 0);
  client.disconnect();
}

}  // namespace
}  // namespace dz::mail
