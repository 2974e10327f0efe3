// SASL XOAUTH2 logins of the POP3 and SMTP clients: the initial response, the error
// continuations servers send for a refused token, and the refusal to send a token without TLS.
#include "mail/net/xoauth2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/message/message.h"
#include "mail/net/pop3_client.h"
#include "mail/net/scripted_server.h"
#include "mail/net/smtp_client.h"
#include "mail/net/socket_transport.h"

namespace dz::mail {
namespace {

using testing::C;
using testing::S;
using testing::Script;
using testing::ScriptedServer;

// finish() of a ScriptedServer is compared with this empty list, so a test passes only when the
// server reports no problem with the dialogue it played.
const std::vector<std::string> kNoProblems;
// The tests search error messages for this exact text, so any message that quotes the token fails
// them.
constexpr const char* kToken = "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg";
// "user=someuser@example.com^Aauth=Bearer <kToken>^A^A" in base64.
constexpr const char* kInitial =
    "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZ"
    "Mjl0Q2cBAQ==";
// {"status":"401","schemes":"bearer","scope":"https://mail.google.com/"} in base64.
constexpr const char* kRefusalJson =
    "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==";

// A plain socket whose STARTTLS step succeeds without encrypting, so that scripted servers can
// play the dialogue that follows a real handshake.
class PretendTlsTransport final : public Transport {
 public:
  // Every member except startTls forwards unchanged to the wrapped plain socket.
  void open(const std::string& host, int port, int timeoutMs) override {
    socket_.open(host, port, timeoutMs);
  }
  bool isOpen() const override { return socket_.isOpen(); }
  void close() noexcept override { socket_.close(); }
  bool waitReadable(int timeoutMs) override { return socket_.waitReadable(timeoutMs); }
  std::size_t receive(char* buffer, std::size_t size) override { return socket_.receive(buffer, size); }
  std::size_t send(std::string_view bytes, int timeoutMs) override { return socket_.send(bytes, timeoutMs); }
  // The upgrade does nothing, so the client goes on as if encrypted and sends the plain lines that
  // the scripts expect after STLS or STARTTLS.
  void startTls(const std::string&, int) override {}

 private:
  SocketTransport socket_;
};

// Each call yields a new PretendTlsTransport. Clients built with this factory use it instead of
// their default transport.
TransportFactory pretendTls() {
  return [] { return std::make_unique<PretendTlsTransport>(); };
}

// Joins scripts in order so that shared openings such as kPop3Upgrade can be reused. For example,
// a 7-step part followed by a 5-step part gives a 12-step script.
Script concat(std::initializer_list<Script> parts) {
  Script script;
  for (const Script& part : parts) script.insert(script.end(), part.begin(), part.end());
  return script;
}

// Checks three things. The initial response must equal kInitial exactly. Tokens that hold the 0x01
// separator or a CR LF must be refused with UnsafeValueError. Continuation text must be
// base64-decoded when it can be, and otherwise returned unchanged.
TEST(Xoauth2Test, InitialResponseKeepsTheTokenOutOfItsErrors) {
  EXPECT_EQ(xoauth2InitialResponse("someuser@example.com", kToken), kInitial);
  // The literal is split so that \x01 ends before "def". Otherwise d, e and f, being hex digits,
  // would be read into the same escape.
  for (const std::string& token : {std::string("abc\x01"
                                               "def"),
                                   std::string("abc\r\nQUIT")}) {
    try {
      xoauth2InitialResponse("someuser@example.com", token);
      // Reached only if the call above returned instead of throwing.
      FAIL() << "a token with a separator was taken";
    } catch (const UnsafeValueError& error) {
      // "abc" is the part both bad tokens share, so finding it would mean the message quotes the
      // token.
      EXPECT_EQ(std::string(error.what()).find("abc"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(xoauth2ContinuationText(kRefusalJson),
            R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})");
  // The space and '!' are outside the base64 alphabet, so the input comes back as given.
  EXPECT_EQ(xoauth2ContinuationText("not base64!"), "not base64!");
}

// Greeting, CAPA offering STLS, STLS: then the login goes "encrypted".
const Script kPop3Upgrade = {S("+OK ready"), C("CAPA"), S("+OK"),          S("STLS"),
                             S("."),         C("STLS"), S("+OK begin TLS")};

// Points the POP3 client at the scripted server on loopback and gives it a token, so the login
// goes through XOAUTH2.
void configure(Pop3Client& client, const ScriptedServer& server) {
  client.setHost("127.0.0.1");
  client.setPort(server.port());
  client.setUsername("someuser@example.com");
  client.setAccessToken(kToken);
  client.setReadTimeout(3000);
}

// After the pretended upgrade, the token goes on the AUTH line itself. The following STAT,
// answered with "+OK 0 0", shows the session is usable.
TEST(Xoauth2Test, Pop3LogsInWithTheTokenAfterStls) {
  ScriptedServer server({concat({kPop3Upgrade,
                                 {C(std::string("AUTH XOAUTH2 ") + kInitial), S("+OK Logged in."), C("STAT"),
                                  S("+OK 0 0"), C("QUIT")}})});
  Pop3Client client(pretendTls());
  configure(client, server);
  client.connect();
  EXPECT_EQ(client.messageCount(), 0);
  client.disconnect();
  EXPECT_EQ(server.finish(), kNoProblems);
}

TEST(Xoauth2Test, Pop3RefusalsNameWhatTheServerSaid) {
  struct Case {
    const char* name;
    Script answer;
    std::vector<std::string> shown;
  };
  // In the first case the server sends a "+ " continuation carrying base64 JSON. The client must
  // answer with an empty line before the server's final -ERR, and the error must show both the
  // decoded status and that line. In the second case the server answers only with -ERR.
  const Case cases[] = {
      {"error continuation",
       {S(std::string("+ ") + kRefusalJson), C(""), S("-ERR [AUTH] Authentication failed.")},
       {"\"status\":\"401\"", "-ERR [AUTH] Authentication failed."}},
      {"plain -ERR", {S("-ERR [AUTH] Authentication failed.")}, {"-ERR [AUTH] Authentication failed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A QUIT step follows the server's answer, so after a refusal the client must still end the
    // POP3 session properly.
    ScriptedServer server(
        {concat({kPop3Upgrade, {C(std::string("AUTH XOAUTH2 ") + kInitial)}, c.answer, {C("QUIT")}})});
    Pop3Client client(pretendTls());
    configure(client, server);
    try {
      client.connect();
      FAIL() << "the refused login was taken";
    } catch (const OAuthLoginRefusedError& error) {
      const std::string text = error.what();
      // Every expected fragment, plus the hint naming an administrator, must appear, while the
      // token must not.
      for (const std::string& part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << text;
      EXPECT_NE(text.find("administrator"), std::string::npos) << text;
      EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    }
    // A refused login must leave the client disconnected.
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

TEST(Xoauth2Test, NoTokenGoesToAServerWithoutEncryption) {
  {
    // POP3 on a port other than 995 whose server offers no STLS: QUIT, and nothing of the token.
    ScriptedServer server({{S("+OK ready"), C("CAPA"), S("+OK"), S("USER"), S("."), C("QUIT")}});
    // A default-built client with no STLS offered stays unencrypted and must throw at connect. The
    // script holds no AUTH step, so the server never sees the token.
    Pop3Client client;
    configure(client, server);
    EXPECT_THROW(client.connect(), UnencryptedOAuthError);
    EXPECT_EQ(server.finish(), kNoProblems);
  }
  {
    // The server offers AUTH XOAUTH2 but not STARTTLS. Connect must still fail with
    // UnencryptedOAuthError, and the script expects QUIT straight after EHLO.
    ScriptedServer server({{S("220 mail"), C("EHLO desk"), S("250-mail"), S("250 AUTH XOAUTH2"), C("QUIT")}});
    SmtpClient client;
    client.setHost("127.0.0.1");
    client.setPort(server.port());
    client.setHeloName("desk");
    client.setAuthentication(SmtpClient::Authentication::XOAuth2);
    client.setAccessToken(kToken);
    client.setReadTimeout(3000);
    EXPECT_THROW(client.connect(), UnencryptedOAuthError);
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// The connect dialogue upgrades with STARTTLS, repeats EHLO to learn that XOAUTH2 is offered and
// ends with RSET. The AUTH line comes only later, with the first message sent.
const Script kSmtpUpgrade = {S("220 mail"),     C("EHLO desk"), S("250-mail"),
                             S("250 STARTTLS"), C("STARTTLS"),  S("220 go ahead"),
                             C("EHLO desk"),    S("250-mail"),  S("250 AUTH PLAIN LOGIN XOAUTH2"),
                             C("RSET"),         S("250 ok")};
// The envelope and body of one message. The lone "." is the data terminator that the client adds
// after the body lines written by sendOne.
const Script kLetter = {C("MAIL FROM:<someuser@example.com>"),
                        S("250 ok"),
                        C("RCPT TO:<a@example.org>"),
                        S("250 ok"),
                        C("DATA"),
                        S("354 go"),
                        C("Subject: hi"),
                        C(""),
                        C("."),
                        S("250 queued")};

// Selects XOAuth2 and sets a token. None of the scripts has a step that carries the password.
void configure(SmtpClient& client, const ScriptedServer& server) {
  client.setHost("127.0.0.1");
  client.setPort(server.port());
  client.setHeloName("desk");
  client.setUsername("someuser@example.com");
  client.setPassword("unused");
  client.setAuthentication(SmtpClient::Authentication::XOAuth2);
  client.setAccessToken(kToken);
  client.setReadTimeout(3000);
}

// Sends one message to one recipient. The callback writes the header line and the empty line that
// ends the headers.
void sendOne(SmtpClient& client) {
  client.sendEnvelope("someuser@example.com", {"a@example.org"}, [](LineChannel& channel) {
    channel.writeLine("Subject: hi");
    channel.writeLine("");
  });
}

// The login happens between RSET and MAIL FROM, which shows that authentication waits for the
// first send.
TEST(Xoauth2Test, SmtpLogsInWithTheTokenAfterStartTls) {
  ScriptedServer server({concat({kSmtpUpgrade,
                                 {C(std::string("AUTH XOAUTH2 ") + kInitial), S("235 2.7.0 Accepted")},
                                 kLetter,
                                 {C("QUIT")}})});
  SmtpClient client(pretendTls());
  configure(client, server);
  client.connect();
  sendOne(client);
  // Checked only after sendOne, since connect alone does not log in.
  EXPECT_TRUE(client.loggedIn());
  client.disconnect();
  EXPECT_EQ(server.finish(), kNoProblems);
}

// Covers three SMTP refusals: an error continuation (334 with base64 JSON, answered by an empty
// line, then 535), a 550 that turns login away, and a plain 535.
TEST(Xoauth2Test, SmtpRefusalsNameWhatTheServerSaid) {
  struct Case {
    const char* name;
    Script answer;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"error continuation",
       {S(std::string("334 ") + kRefusalJson), C(""), S("535 5.7.8 Username and Password not accepted")},
       {"\"status\":\"401\"", "535 5.7.8 Username and Password not accepted"}},
      {"basic authentication switched off",
       {S("550 5.7.30 Basic authentication is not supported for Client Submission")},
       {"550 5.7.30 Basic authentication"}},
      {"refused", {S("535 5.7.3 Authentication unsuccessful")}, {"535 5.7.3 Authentication unsuccessful"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the POP3 cases, no QUIT step follows the server's answer.
    ScriptedServer server({concat({kSmtpUpgrade, {C(std::string("AUTH XOAUTH2 ") + kInitial)}, c.answer})});
    SmtpClient client(pretendTls());
    configure(client, server);
    // Connect succeeds here because the refusal only surfaces when sendOne triggers the login.
    client.connect();
    try {
      sendOne(client);
      FAIL() << "the refused login was taken";
    } catch (const OAuthLoginRefusedError& error) {
      const std::string text = error.what();
      for (const std::string& part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << text;
      // Each refusal message must name "SMTP AUTH" as well as the server's own text.
      EXPECT_NE(text.find("SMTP AUTH"), std::string::npos) << text;
    }
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// The upgraded EHLO lists only PLAIN and LOGIN, so sending must throw OAuthNotOfferedError. The
// script has no AUTH step at all.
TEST(Xoauth2Test, SmtpServerWithoutXoauth2GetsNoToken) {
  ScriptedServer server(
      {{S("220 mail"), C("EHLO desk"), S("250-mail"), S("250 STARTTLS"), C("STARTTLS"), S("220 go ahead"),
        C("EHLO desk"), S("250-mail"), S("250 AUTH PLAIN LOGIN"), C("RSET"), S("250 ok")}});
  SmtpClient client(pretendTls());
  configure(client, server);
  client.connect();
  EXPECT_THROW(sendOne(client), OAuthNotOfferedError);
  EXPECT_EQ(server.finish(), kNoProblems);
}

}  // namespace
}  // namespace dz::mail
