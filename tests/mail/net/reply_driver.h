#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/net/memory_transport.h"
#include "mail/net/pop3_client.h"
#include "mail/net/smtp_client.h"

namespace dz::mail::testing {

// Feeds server bytes from outside to the reply and line code of both clients, each once with a
// password and once with an OAuth 2.0 access token (XOAUTH2): a POP3 session
// (greeting, login, STAT, RETR into a line reader, DELE, QUIT) and an SMTP session (greeting,
// EHLO, a letter). Every failure must be a NetError; anything else escapes to the caller. The
// first byte picks the chunk size, so that lines split at every place.
//
// The two clients live as long as the driver and connect anew for each run, as a program that
// checks its mailbox again and again does; so a run does not pay for new input buffers.
class ReplyDriver {
 public:
  ReplyDriver() {
    // The same sessions signed in with an access token over "TLS" (ports 995 and 465): the
    // XOAUTH2 answers and error continuations.
    pop3OAuth_.setHost("localhost");
    pop3OAuth_.setPort(995);
    pop3OAuth_.setMaxLineLength(1024);
    pop3OAuth_.setUsername("u@example.com");
    pop3OAuth_.setAccessToken("token");
    smtpOAuth_.setHost("localhost");
    smtpOAuth_.setPort(465);
    smtpOAuth_.setHeloName("fuzz");
    smtpOAuth_.setUsername("u@example.com");
    smtpOAuth_.setAuthentication(SmtpClient::Authentication::XOAuth2);
    smtpOAuth_.setAccessToken("token");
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
    runSessions(pop3_, smtp_);
    runSessions(pop3OAuth_, smtpOAuth_);
  }

 private:
  // A plain memory transport that takes the TLS step as done.
  class TlsTakenTransport final : public Transport {
   public:
    TlsTakenTransport(std::string bytes, std::size_t chunk) : inner_(std::move(bytes), chunk) {}
    void open(const std::string& host, int port, int timeoutMs) override { inner_.open(host, port, timeoutMs); }
    bool isOpen() const override { return inner_.isOpen(); }
    void close() noexcept override { inner_.close(); }
    bool waitReadable(int timeoutMs) override { return inner_.waitReadable(timeoutMs); }
    std::size_t receive(char* buffer, std::size_t size) override { return inner_.receive(buffer, size); }
    std::size_t send(std::string_view bytes, int timeoutMs) override { return inner_.send(bytes, timeoutMs); }
    void startTls(const std::string&, int) override {}

   private:
    MemoryTransport inner_;
  };

  void runSessions(Pop3Client& pop3, SmtpClient& smtp) {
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
    pop3.abort();
    try {
      smtp.connect();
      smtp.sendEnvelope("a@b", {"c@d", "e@f"}, [](LineChannel& channel) { channel.writeLine("x"); });
      smtp.disconnect();
    } catch (const NetError&) {
    }
    smtp.abort();
  }

 private:
  std::unique_ptr<Transport> transport() const { return std::make_unique<MemoryTransport>(bytes_, chunk_); }
  std::unique_ptr<Transport> tlsTransport() const { return std::make_unique<TlsTakenTransport>(bytes_, chunk_); }

  std::string bytes_;
  std::size_t chunk_ = 1;
  Pop3Client pop3_{[this] { return transport(); }};
  SmtpClient smtp_{[this] { return transport(); }};
  Pop3Client pop3OAuth_{[this] { return tlsTransport(); }};
  SmtpClient smtpOAuth_{[this] { return tlsTransport(); }};
};

inline void driveReplies(std::string_view data) { ReplyDriver().run(data); }

}  // namespace dz::mail::testing
