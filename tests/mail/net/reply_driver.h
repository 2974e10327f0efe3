#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/net/memory_transport.h"
#include "mail/net/pop3_client.h"
#include "mail/net/smtp_client.h"

namespace dz::mail::testing {

// Feeds server bytes from outside to the reply and line code of both clients: a POP3 session
// (greeting, login, STAT, RETR into a line reader, DELE, QUIT) and an SMTP session (greeting,
// EHLO, a letter). Every failure must be a NetError; anything else escapes to the caller. The
// first byte picks the chunk size, so that lines split at every place.
inline void driveReplies(std::string_view data) {
  if (data.empty()) return;
  const std::size_t chunk = static_cast<unsigned char>(data[0]) + 1;
  const std::string bytes(data.substr(1));
  auto factory = [&] { return std::make_unique<MemoryTransport>(bytes, chunk); };

  Pop3Client pop3(factory);
  pop3.setHost("localhost");
  pop3.setMaxLineLength(1024);
  try {
    pop3.connect();
    const int count = pop3.messageCount();
    for (int n = 1; n <= count && n <= 3; ++n) {
      pop3.fetchMessage(n, [](LineChannel& channel) {
        for (int i = 0; i < 1000 && channel.readLine() != "."; ++i) {
        }
      });
      pop3.deleteMessage(n);
    }
    pop3.disconnect();
  } catch (const NetError&) {
  }

  SmtpClient smtp(factory);
  smtp.setHost("localhost");
  smtp.setHeloName("fuzz");
  smtp.setAuthentication(SmtpClient::Authentication::Login);
  try {
    smtp.connect();
    smtp.sendEnvelope("a@b", {"c@d", "e@f"}, [](LineChannel& channel) { channel.writeLine("x"); });
    smtp.disconnect();
  } catch (const NetError&) {
  }
}

}  // namespace dz::mail::testing
