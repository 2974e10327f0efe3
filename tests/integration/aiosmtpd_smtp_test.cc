// The SMTP client and the message writer against a real SMTP server (aiosmtpd) on 127.0.0.1;
// each received message is read back with the message reader and compared.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mail/message/message.h"
#include "mail/message/message_reader.h"
#include "mail/net/memory_transport.h"
#include "mail/net/smtp_client.h"
#include "server_process.h"

namespace dz::mail {
namespace {

using integration::readFile;
using integration::writeFile;

constexpr const char* kPython = "/usr/bin/python3";

bool aiosmtpdInstalled() {
  return ::access(kPython, X_OK) == 0 && integration::runProgram({kPython, "-c", "import aiosmtpd"}) == 0;
}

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
  std::string stuffed;
  for (const std::string& line : lines(bytes)) stuffed += (line.rfind('.', 0) == 0 ? "." : "") + line + "\n";
  stuffed += ".\r\n";
  TcpConnection channel([&] { return std::make_unique<MemoryTransport>(stuffed); });
  channel.connect();
  if (readHeaderBlock(message, channel, "").empty()) readBody(message, channel, ".");
}

class AiosmtpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aiosmtpdInstalled()) GTEST_SKIP() << "aiosmtpd for " << kPython << " is not installed";
    folder_ = integration::makeTempFolder("dz-smtp-");
    ASSERT_FALSE(folder_.empty());
    port_ = integration::freePort();
    ASSERT_TRUE(server_.start({kPython, std::string(DZ_INTEGRATION_DIR) + "/smtp_sink.py", std::to_string(port_),
                               folder_, "120"},
                              folder_ + "/server.log"));
    ASSERT_TRUE(integration::waitForPort(port_, 15000)) << readFile(folder_ + "/server.log");
  }

  void TearDown() override {
    server_.stop();
    integration::removeTree(folder_);
  }

  void configure(SmtpClient& client, const std::string& password = "secret") {
    client.setHost("127.0.0.1");
    client.setPort(port_);
    client.setUsername("sender");
    client.setPassword(password);
    client.setAuthentication(SmtpClient::Authentication::Login);
    client.setReadTimeout(10000);
  }

  std::string stored(int number, const char* suffix) const {
    char name[32];
    std::snprintf(name, sizeof name, "/%06d.%s", number, suffix);
    return readFile(folder_ + name);
  }

  std::string folder_;
  int port_ = 0;
  integration::ServerProcess server_;
};

TEST_F(AiosmtpdTest, LettersArriveAsWritten) {
  const std::string attachmentPath = folder_ + "/reference.bin";
  std::string attachmentBytes(70000, '\0');
  std::mt19937 random(7);
  for (char& c : attachmentBytes) c = static_cast<char>(random() & 0xff);
  writeFile(attachmentPath, attachmentBytes);

  SmtpClient client;
  configure(client);
  for (int letter = 1; letter <= 2; ++letter) {
    Message message;
    message.from.address = "sender@example.org";
    message.recipients.setAddressListText("Meier <meier@example.org>, other@example.org");
    message.ccList.add(EmailAddress("copy@example.org", ""));
    message.bccList.add(EmailAddress("hidden@example.org", ""));
    message.subject = "Your Application";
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
    EXPECT_EQ(lines(stored(letter, "env")), (std::vector<std::string>{"sender@example.org", "meier@example.org",
                                                                       "other@example.org", "copy@example.org",
                                                                       "hidden@example.org"}));
    Message received;
    readStored(stored(letter, "eml"), received);
    EXPECT_EQ(received.subject, "Your Application");
    EXPECT_EQ(received.from.address, "sender@example.org");
    ASSERT_EQ(received.recipients.size(), 2u);
    EXPECT_EQ(received.recipients[0].address, "meier@example.org");
    EXPECT_EQ(received.ccList.size(), 1u);
    EXPECT_EQ(received.extraHeaders.value("X-Mailer").empty() && received.headerLines.value("X-Mailer").empty(),
              letter == 2);
    const std::vector<std::string> text = {"Dear Mr Meier,", "", ".a line with a dot", ".", "..", "regards"};
    if (letter == 1) {
      EXPECT_EQ(received.body, text);
    } else {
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
      EXPECT_TRUE(readFile(attachment->storedPath()) == attachmentBytes);
    }
  }
}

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

}  // namespace
}  // namespace dz::mail
