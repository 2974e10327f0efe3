// The SMTP client and the message writer against a real SMTP server (aiosmtpd) on 127.0.0.1;
// each received message is read back with the message reader and compared.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mail/message/message.h"
#include "mail/message/message_reader.h"
#include "mail/net/memory_transport.h"
#include "mail/net/security.h"
#include "mail/net/smtp_client.h"
#include "server_process.h"

namespace dz::mail {
namespace {

using integration::readFile;
using integration::writeFile;

// Each test is skipped unless this interpreter can be run and can import aiosmtpd.
constexpr const char* kPython = "/usr/bin/python3";

// The access check comes first so that runProgram is never started on a missing interpreter. Exit
// status 0 from "import aiosmtpd" means the module is there.
bool aiosmtpdInstalled() {
  return ::access(kPython, X_OK) == 0 && integration::runProgram({kPython, "-c", "import aiosmtpd"}) == 0;
}

// Splits on LF only, so a CR stays at the end of its line. A final LF adds no empty piece:
// "a\r\nb\n" gives {"a\r", "b"}, and "a\n\nb" gives {"a", "", "b"}. Empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Reads a stored message (CR LF lines, un-stuffed) with the message reader, through a connection
// over the bytes with the "." line that ends a message on the wire appended.
void readStored(const std::string& bytes, Message& message) {
  // Dot-stuffs each line as on the wire: ".." becomes "...". The CR kept by lines() plus the added
  // LF makes CR LF again, and the closing ".\r\n" ends the message.
  std::string stuffed;
  for (const std::string& line : lines(bytes)) stuffed += (line.rfind('.', 0) == 0 ? "." : "") + line + "\n";
  stuffed += ".\r\n";
  // The memory transport plays the stuffed bytes as the server's side of the connection, so
  // connect must come before any read.
  TcpConnection channel([&] { return std::make_unique<MemoryTransport>(stuffed); });
  channel.connect();
  // The body is read, up to the "." line, only when readHeaderBlock returns an empty string.
  if (readHeaderBlock(message, channel, "").empty()) readBody(message, channel, ".");
}

// Fixture that starts the smtp_sink.py server in a fresh temporary folder, where each received
// message is stored as numbered .env and .eml files.
class AiosmtpdTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!aiosmtpdInstalled()) GTEST_SKIP() << "aiosmtpd for " << kPython << " is not installed";
    folder_ = integration::makeTempFolder("dz-smtp-");
    ASSERT_FALSE(folder_.empty());
    // Subclasses that return false start their own sink later, with the port and options they
    // need.
    if (startsPlainSink()) {
      ASSERT_NO_FATAL_FAILURE(startSink(integration::freePort(), {}));
    }
  }

  // SSL_CERT_FILE is set by the TLS tests; unsetting it keeps their throw-away authority out of
  // later tests in the same process.
  void TearDown() override {
    server_.stop();
    integration::removeTree(folder_);
    ::unsetenv("SSL_CERT_FILE");
  }

  virtual bool startsPlainSink() const { return true; }

  // Starts the sink on `address_`:`port` with the further options of smtp_sink.py.
  void startSink(int port, std::vector<std::string> options) {
    // The script gets the port, the storage folder, "120" and the bind address, followed by the
    // extra options. When the port does not open in time, the failure message shows the server
    // log.
    port_ = port;
    std::vector<std::string> argv = {kPython, std::string(DZ_INTEGRATION_DIR) + "/smtp_sink.py", std::to_string(port_),
                                     folder_, "120", "--address", address_};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(server_.start(argv, folder_ + "/server.log"));
    ASSERT_TRUE(integration::waitForPort(port_, 15000, address_)) << readFile(folder_ + "/server.log");
  }

  // LOGIN with the user "sender". The password defaults to "secret"; the refusal test passes
  // another one.
  void configure(SmtpClient& client, const std::string& password = "secret") {
    client.setHost(address_);
    client.setPort(port_);
    client.setUsername("sender");
    client.setPassword(password);
    client.setAuthentication(SmtpClient::Authentication::Login);
    client.setReadTimeout(10000);
  }

  // The file name is the number as six digits plus the suffix: 1 and "eml" give "/000001.eml".
  std::string stored(int number, const char* suffix) const {
    char name[32];
    std::snprintf(name, sizeof name, "/%06d.%s", number, suffix);
    return readFile(folder_ + name);
  }

  std::string folder_;
  std::string address_ = "127.0.0.1";
  int port_ = 0;
  integration::ServerProcess server_;
};

// Sends two letters, one connection each (the second with an attachment), and reads them back.
void sendsLettersAsWritten(AiosmtpdTest& test) {
  // 70000 pseudo-random bytes from the fixed seed 7, so the attachment covers all byte values and
  // is the same on every run.
  const std::string attachmentPath = test.folder_ + "/reference.bin";
  std::string attachmentBytes(70000, '\0');
  std::mt19937 random(7);
  for (char& c : attachmentBytes) c = static_cast<char>(random() & 0xff);
  writeFile(attachmentPath, attachmentBytes);

  SmtpClient client;
  test.configure(client);
  // Only the first letter sets a mail agent; the second sends an empty one, and the check further
  // down expects no X-Mailer header in it.
  for (int letter = 1; letter <= 2; ++letter) {
    Message message;
    message.from.address = "sender@example.org";
    message.recipients.setAddressListText("Meier <meier@example.org>, other@example.org");
    message.ccList.add(EmailAddress("copy@example.org", ""));
    message.bccList.add(EmailAddress("hidden@example.org", ""));
    message.subject = "Your Application";
    // Lines that start with a dot, a lone "." and ".." must survive dot-stuffing in both
    // directions.
    message.body = {"Dear Mr Meier,", "", ".a line with a dot", ".", "..", "regards"};
    if (letter == 2) message.parts.addAttachment(attachmentPath);
    client.setMailAgent(letter == 1 ? "dz mailer" : "");

    client.connect();
    client.sendMail(message);
    EXPECT_TRUE(client.loggedIn());
    client.disconnect();
  }

  for (int letter = 1; letter <= 2; ++letter) {
    SCOPED_TRACE(letter);
    // The envelope holds the sender, then every To, Cc and Bcc address in that order. The Bcc
    // address is delivered even though only To and Cc are checked in the headers.
    EXPECT_EQ(lines(test.stored(letter, "env")), (std::vector<std::string>{"sender@example.org", "meier@example.org",
                                                                       "other@example.org", "copy@example.org",
                                                                       "hidden@example.org"}));
    Message received;
    readStored(test.stored(letter, "eml"), received);
    EXPECT_EQ(received.subject, "Your Application");
    EXPECT_EQ(received.from.address, "sender@example.org");
    ASSERT_EQ(received.recipients.size(), 2u);
    EXPECT_EQ(received.recipients[0].address, "meier@example.org");
    EXPECT_EQ(received.ccList.size(), 1u);
    // X-Mailer must be absent from both header collections exactly for the second letter.
    EXPECT_EQ(received.extraHeaders.value("X-Mailer").empty() && received.headerLines.value("X-Mailer").empty(),
              letter == 2);
    const std::vector<std::string> text = {"Dear Mr Meier,", "", ".a line with a dot", ".", "..", "regards"};
    if (letter == 1) {
      EXPECT_EQ(received.body, text);
    } else {
      // The letter with an attachment reads back as a text part at index 0 and the attachment at
      // index 1.
      ASSERT_EQ(received.parts.size(), 2u);
      const TextPart* part = received.parts.textAt(0);
      ASSERT_NE(part, nullptr);
      // A text part is written with an empty line after its text, which reads back as a line.
      std::vector<std::string> partText = text;
      partText.push_back("");
      EXPECT_EQ(part->body, partText);
      const Attachment* attachment = received.parts.attachmentAt(1);
      ASSERT_NE(attachment, nullptr);
      EXPECT_EQ(attachment->attachmentFileName, "reference.bin");
      // A plain comparison inside EXPECT_TRUE keeps a failure from printing 70000 bytes twice.
      EXPECT_TRUE(readFile(attachment->storedPath()) == attachmentBytes);
    }
  }
}

TEST_F(AiosmtpdTest, LettersArriveAsWritten) { sendsLettersAsWritten(*this); }

// The server offers LOGIN, but the wrong password is refused with 535. After the refusal the
// client is no longer connected and no message was stored.
TEST_F(AiosmtpdTest, AWrongPasswordIsRefused) {
  SmtpClient client;
  configure(client, "wrong");
  client.connect();
  EXPECT_NE(std::find(client.offeredMechanisms().begin(), client.offeredMechanisms().end(), "LOGIN"),
            client.offeredMechanisms().end());
  Message message;
  message.from.address = "sender@example.org";
  message.recipients.add(EmailAddress("meier@example.org", ""));
  try {
    client.sendMail(message);
    ADD_FAILURE() << "no error";
  } catch (const ReplyError& error) {
    EXPECT_EQ(error.code(), 535);
  }
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/000001.eml"));
}

// The sink with TLS on a well-known port of an address of its own, with a certificate of a
// throw-away authority that the client trusts; every command it receives is logged.
class AiosmtpdTlsTest : public AiosmtpdTest {
 public:
  // serve starts the sink, because the TLS sink needs its own address and certificates first.
  bool startsPlainSink() const override { return false; }

  // `mode`: an option of smtp_sink.py's --tls, or empty for a sink without TLS. Skips the test when
  // the port cannot be bound.
  void serve(int port, const std::string& mode) {
    if (address_ == "127.0.0.1") {
      bool denied = false;
      address_ = integration::freeLoopbackAddress(port, &denied);
      if (denied) GTEST_SKIP() << "binding port " << port << " needs root";
      ASSERT_FALSE(address_.empty()) << "no free address for port " << port;
      ASSERT_TRUE(integration::makeTestCertificates(folder_, address_));
      ::setenv("SSL_CERT_FILE", (folder_ + "/ca.pem").c_str(), 1);
    }
    std::vector<std::string> options = {"--log-commands"};
    // The TLS options are added only for a non-empty mode; an empty mode starts a sink without
    // TLS.
    if (!mode.empty()) options.insert(options.end(), {"--tls", mode, "--cert", folder_ + "/good.pem", "--key", folder_ + "/server.key"});
    // The earlier sink is stopped and its commands log removed, so commandWords sees only the
    // commands sent to the new sink.
    server_.stop();
    std::filesystem::remove(folder_ + "/commands.log");
    ASSERT_NO_FATAL_FAILURE(startSink(port, options));
  }

  // The first word of each command the sink received.
  std::vector<std::string> commandWords() const {
    std::vector<std::string> words;
    for (const std::string& line : lines(readFile(folder_ + "/commands.log"))) words.push_back(line.substr(0, line.find(' ')));
    return words;
  }
};

// A skip inside serve returns only from serve, so the test must check IsSkipped itself before
// going on.
TEST_F(AiosmtpdTlsTest, SendsOverTlsOnPort465) {
  ASSERT_NO_FATAL_FAILURE(serve(kSmtpTlsPort, "implicit"));
  if (IsSkipped()) return;
  sendsLettersAsWritten(*this);
}

TEST_F(AiosmtpdTlsTest, SendsAfterStartTlsOnPort587) {
  ASSERT_NO_FATAL_FAILURE(serve(kSmtpSubmissionPort, "starttls"));
  if (IsSkipped()) return;
  sendsLettersAsWritten(*this);
  const std::vector<std::string> words = commandWords();
  // The first five commands show the order: STARTTLS, the second EHLO, RSET, and only then AUTH.
  ASSERT_GE(words.size(), 5u);
  // The login comes only after STARTTLS and the second greeting.
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 5),
            (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "RSET", "AUTH"}));
}

// One case where the sink offers no STARTTLS, and one where it refuses it. Either way the client
// must fail with a TlsError and never send AUTH.
TEST_F(AiosmtpdTlsTest, Port587WithoutStartTlsGetsNoLogin) {
  struct Case {
    const char* mode;
    const char* reason;
  };
  const Case cases[] = {
      {"", "der Server bietet kein STARTTLS an, das auf Port 587 nötig ist; Benutzername und Passwort wurden nicht "
           "gesendet"},
      {"refuse-starttls",
       "der Server hat STARTTLS abgelehnt (454 4.7.0 TLS not available due to temporary reason); Benutzername und "
       "Passwort wurden nicht gesendet"},
  };
  // serve restarts the sink for each case on the same address and port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(serve(kSmtpSubmissionPort, c.mode));
    if (IsSkipped()) return;
    SmtpClient client;
    configure(client);
    try {
      client.connect();
      ADD_FAILURE() << "no error";
    } catch (const TlsError& error) {
      EXPECT_EQ(std::string(error.what()), "Sichere Verbindung zu " + address_ + " fehlgeschlagen: " + c.reason + ".");
    }
    EXPECT_FALSE(client.connected());
    // The sink is stopped before its commands log is read, so the log is complete.
    server_.stop();
    const std::vector<std::string> words = commandWords();
    EXPECT_NE(std::find(words.begin(), words.end(), "EHLO"), words.end());
    EXPECT_EQ(std::find(words.begin(), words.end(), "AUTH"), words.end());
  }
}

// On a port where STARTTLS is taken when offered: the offer is remembered, and the same server
// without it later (a stripped offer looks the same) gets no login.
TEST_F(AiosmtpdTlsTest, AServerThatOfferedStartTlsGetsNoPasswordWithoutIt) {
  // A port that is neither 465 nor 587, so STARTTLS is taken when offered but not demanded because
  // of the port.
  constexpr int kPort = 2525;
  ASSERT_NO_FATAL_FAILURE(serve(kPort, "starttls"));
  if (IsSkipped()) return;
  // The offer store remembers that the server offered STARTTLS, keyed by protocol, user, address
  // and port.
  MemoryTlsOffers offers;
  SmtpClient client;
  configure(client);
  client.setTlsOffers(&offers);
  Message message;
  message.from.address = "sender@example.org";
  message.recipients.setAddressListText("meier@example.org");
  message.subject = "Your Application";
  message.body = {"Dear Mr Meier,"};
  client.connect();
  EXPECT_TRUE(client.startedTls());
  client.sendMail(message);
  client.disconnect();
  EXPECT_TRUE(offers.offeredBefore({"smtp", "sender", address_, kPort}));

  // The same address and port are served again without TLS. Because of the remembered offer,
  // connect must throw EncryptionWithdrawnError and send no AUTH.
  ASSERT_NO_FATAL_FAILURE(serve(kPort, ""));
  try {
    client.connect();
    ADD_FAILURE() << "no error";
  } catch (const EncryptionWithdrawnError& error) {
    EXPECT_EQ(std::string(error.what()), "The server " + address_ + ":" + std::to_string(kPort) +
                                             " no longer offers encryption (STARTTLS); it did before, so the "
                                             "password was not sent.");
  }
  EXPECT_FALSE(client.connected());
  server_.stop();
  const std::vector<std::string> words = commandWords();
  EXPECT_NE(std::find(words.begin(), words.end(), "EHLO"), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "AUTH"), words.end());
}

}  // namespace
}  // namespace dz::mail
