// Server bytes that once upset the reply code, and a few hand-made hostile ones: each must end
// in a NetError or in success, never in a crash or another exception.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail/net/reply_driver.h"

namespace dz::mail {
namespace {

TEST(ReplyGarbageTest, HostileServerBytesNeverCrash) {
  const std::string cases[] = {
      std::string(1, '\0'),
      std::string("\x00+OK\r\nxx", 8),
      "\x05+OK-\n+OK-\n+OK-\n",
      "\x01"
      "250-" +
          std::string(5000, '-') + "\n",
      "\x00+OK\n+OK\n+OK\n+OK 2147483647 1\n+OK\n.\n",
      "\x03+OK\n+OK\n+OK\n+OK -5 0\n",
      "\x00"
      "220-\n" +
          std::string(10000, '\n'),
  };
  for (const std::string& bytes : cases) EXPECT_NO_THROW(testing::driveReplies(bytes));

  const std::filesystem::path folder = std::filesystem::path(DZ_FIXTURES_DIR) / "mail" / "net" / "reply";
  if (!std::filesystem::exists(folder)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NO_THROW(testing::driveReplies(content.str()));
  }
}

TEST(ReplyGarbageTest, AReplyThatNeverEndsIsCutOff) {
  for (const std::string endlessLine : {"+OK-more\n", "\r\n"}) {
    SCOPED_TRACE(endlessLine);
    std::string endless = "+OK hi\n-ERR no CAPA\n+OK\n+OK\n";
    if (endlessLine == "+OK-more\n") endless += "+OK-1 2\n";  // opens a multi-line reply
    for (int i = 0; i < 5000; ++i) endless += endlessLine;
    std::shared_ptr<const std::string> sent;
    Pop3Client client([&] {
      auto transport = std::make_unique<MemoryTransport>(endless);
      sent = transport->sent();
      return transport;
    });
    client.setUsername("x");
    client.setPassword("y");
    client.connect();
    EXPECT_THROW(client.messageCount(), ReplyTooLongError);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(*sent, "CAPA\r\nUSER x\r\nPASS y\r\nSTAT\r\n");  // closed without QUIT
    EXPECT_FALSE(client.connected());
  }
}

}  // namespace
}  // namespace dz::mail
