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
//
// The two clients live as long as the driver and connect anew for each run, as a program that
// checks its mailbox again and again does; so a run does not pay for new input buffers.
class ReplyDriver {
 public:
  ReplyDriver() {
    pop3_.setHost("localhost");
    pop3_.setMaxLineLength(1024);
    smtp_.setHost("localhost");
    smtp_.setHeloName("fuzz");
    smtp_.setAuthentication(SmtpClient::Authentication::Login);
  }

  void run(std::string_view data) {
    if (data.empty()) return;
    chunk_ = static_cast<unsigned char>(data[0]) + 1;
    bytes_ = data.substr(1);

    try {
      pop3_.connect();
      const int count = pop3_.messageCount();
      for (int n = 1; n <= count && n <= 3; ++n) {
        pop3_.fetchMessage(n, [](LineChannel& channel) {
          for (int i = 0; i < 1000 && channel.readLine() != "."; ++i) {
          }
        });
        pop3_.deleteMessage(n);
      }
      pop3_.disconnect();
    } catch (const NetError&) {
    }
    pop3_.abort();

    try {
      smtp_.connect();
      smtp_.sendEnvelope("a@b", {"c@d", "e@f"}, [](LineChannel& channel) { channel.writeLine("x"); });
      smtp_.disconnect();
    } catch (const NetError&) {
    }
    smtp_.abort();
  }

 private:
  std::unique_ptr<Transport> transport() const { return std::make_unique<MemoryTransport>(bytes_, chunk_); }

  std::string bytes_;
  std::size_t chunk_ = 1;
  Pop3Client pop3_{[this] { return transport(); }};
  SmtpClient smtp_{[this] { return transport(); }};
};

inline void driveReplies(std::string_view data) { ReplyDriver().run(data); }

}  // namespace dz::mail::testing
