/*
 * Drives SmtpClient against a ScriptedServer that plays one script per accepted connection, in
 * which S lines are sent by the server and C lines must arrive from the client. finish() lists
 * every departure from the script. The tests cover the greeting (EHLO, with fallback to HELO),
 * LOGIN authentication held for the life of a connection, the envelope and DATA, the STARTTLS
 * rules kept in a TlsOffers store, and refusals that close the socket. Values that could inject
 * commands or headers are refused before any byte of the letter leaves the client. configure()
 * must run before connect().
 */
#include "mail/net/smtp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mail/message/message.h"
#include "mail/net/scripted_server.h"

namespace dz::mail {
namespace {

using testing::C;
using testing::Data;
using testing::Raw;
using testing::S;
using testing::Script;
using testing::ScriptedServer;

// Every test expects this empty list back from finish() once its scripts have been played through.
const std::vector<std::string> kNoProblems;

// Points the client at the scripted server and sets the values the scripts expect. "desk" appears
// in EHLO and HELO, and the user name and password are what kLogin carries. Login authentication
// makes the client authenticate when the server offers LOGIN. The 3000 ms read time-out makes a
// stalled script fail instead of hanging the test.
void configure(SmtpClient& client, const ScriptedServer& server) {
  client.setHost("127.0.0.1");
  client.setPort(server.port());
  client.setHeloName("desk");
  client.setUsername("sender");
  client.setPassword("secret");
  client.setAuthentication(SmtpClient::Authentication::Login);
  client.setReadTimeout(3000);
}

// Joins script pieces in order into one connection's script, so that shared dialogues such as the
// greeting and the login can be reused. An empty list gives an empty script.
Script concat(std::initializer_list<Script> pieces) {
  Script all;
  for (const Script& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// LOGIN appears twice here, once in the AUTH= form and once in the AUTH line, so the parsed
// mechanism list must hold each name only once.
const Script kEhloWithLogin = {S("220 mail ready"), C("EHLO desk"), S("250-mail.example greets desk"),
                               S("250-AUTH=LOGIN"), S("250 AUTH PLAIN LOGIN")};
// "sender" and "secret" in base64.
const Script kLogin = {C("AUTH LOGIN"), S("334 VXNlcm5hbWU6"), C("c2VuZGVy"), S("334 UGFzc3dvcmQ6"),
                       C("c2VjcmV0"),   S("235 ok")};
// The DATA exchange for what writeLetter writes, ending with the lone "." that the client adds
// itself. "..dot" is expected exactly as the writer wrote it.
const Script kLetterData = {C("DATA"), S("354 go"), C("Subject: hi"), C(""), C("..dot"), C("."), S("250 queued")};

// A header, the empty line that separates header from body, and a line that already begins with
// two dots.
void writeLetter(LineChannel& channel) {
  channel.writeLine("Subject: hi");
  channel.writeLine("");
  channel.writeLine("..dot");
}

// The 251 answer for one recipient is accepted like 250, and recipients go out in the order given.
// RSET precedes each letter. AUTH LOGIN runs only before the first letter because the connection
// stays logged in. Only disconnect sends QUIT and clears loggedIn.
TEST(SmtpClientTest, SendsALetterWithLoginAndRecipientsInOrder) {
  ScriptedServer server({concat({kEhloWithLogin,
                                 {C("RSET"), S("250 reset")},
                                 kLogin,
                                 {C("MAIL FROM:<sender@example.org>"), S("250 ok"), C("RCPT TO:<a@example.org>"),
                                  S("250 ok"), C("RCPT TO:<b@example.org>"), S("251 will forward"),
                                  C("RCPT TO:<copy@example.org>"), S("250 ok")},
                                 kLetterData,
                                 {C("RSET"), S("250 reset"), C("MAIL FROM:<sender@example.org>"), S("250 ok"),
                                  C("RCPT TO:<a@example.org>"), S("250 ok")},
                                 kLetterData,
                                 {C("QUIT")}})});
  SmtpClient client;
  configure(client, server);
  client.connect();
  // Mechanisms are taken from the EHLO reply during connect(), in first-seen order and without
  // duplicates.
  EXPECT_EQ(client.offeredMechanisms(), (std::vector<std::string>{"LOGIN", "PLAIN"}));
  client.sendEnvelope("sender@example.org", {"a@example.org", "b@example.org", "copy@example.org"}, writeLetter);
  EXPECT_TRUE(client.loggedIn());
  // A second letter on the same connection does not log in again.
  client.sendEnvelope("sender@example.org", {"a@example.org"}, writeLetter);
  client.disconnect();
  EXPECT_FALSE(client.loggedIn());
  EXPECT_EQ(server.finish(), kNoProblems);
}

// abort() ends the first connection without QUIT, which is why the first script has none. The
// reconnect starts logged out, so the second letter logs in again. The server is given one script
// per connection, used in order.
TEST(SmtpClientTest, EveryConnectionLogsInAgain) {
  const Script letter = concat({{C("RSET"), S("250 ok")},
                                kLogin,
                                {C("MAIL FROM:<s@x>"), S("250 ok"), C("RCPT TO:<r@x>"), S("250 ok")},
                                kLetterData});
  ScriptedServer server({concat({kEhloWithLogin, letter}), concat({kEhloWithLogin, letter, {C("QUIT")}})});
  SmtpClient client;
  configure(client, server);
  client.connect();
  client.sendEnvelope("s@x", {"r@x"}, writeLetter);
  client.abort();  // ended without goodbye
  client.connect();
  EXPECT_FALSE(client.loggedIn());
  client.sendEnvelope("s@x", {"r@x"}, writeLetter);
  client.disconnect();
  EXPECT_EQ(server.finish(), kNoProblems);
}

// When the greeting leaves no LOGIN mechanism, the client skips AUTH and sends the letter
// unauthenticated instead of failing. This covers a HELO fallback after EHLO is refused with 500,
// a server offering only PLAIN, and "AUTHORITY", which is not the AUTH keyword.
TEST(SmtpClientTest, LogsInOnlyWhenTheServerOffersLogin) {
  struct Case {
    const char* name;
    Script greeting;
  };
  const Case cases[] = {
      {"EHLO refused: HELO", {S("220 old server"), C("EHLO desk"), S("500 what?"), C("HELO desk"), S("250 hi")}},
      {"only PLAIN", {S("220 x"), C("EHLO desk"), S("250-x greets"), S("250 AUTH PLAIN")}},
      {"no AUTH line", {S("220 x"), C("EHLO desk"), S("250-x"), S("250-AUTHORITY LOGIN"), S("250 SIZE 100")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({concat({c.greeting,
                                   {C("RSET"), S("250 ok"), C("MAIL FROM:<s@x>"), S("250 ok"), C("RCPT TO:<r@x>"),
                                    S("250 ok")},
                                   kLetterData,
                                   {C("QUIT")}})});
    SmtpClient client;
    configure(client, server);
    client.connect();
    client.sendEnvelope("s@x", {"r@x"}, writeLetter);
    EXPECT_FALSE(client.loggedIn());
    client.disconnect();
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// Turning EHLO off also sets authentication to None. Setting Login afterwards turns EHLO back on,
// so the two settings stay tied in both directions.
TEST(SmtpClientTest, WithoutEhloItGreetsWithHeloAndNeverLogsIn) {
  ScriptedServer server({{S("220 x"), C("HELO desk"), S("250 hi"), C("RSET"), S("250 ok"), C("MAIL FROM:<s@x>"),
                          S("250 ok"), C("RCPT TO:<r@x>"), S("250 ok"), C("DATA"), S("354 go"), C("Subject: hi"),
                          C(""), C("..dot"), C("."), S("250 queued"), C("QUIT")}});
  SmtpClient client;
  configure(client, server);
  client.setUseEhlo(false);
  EXPECT_EQ(client.authentication(), SmtpClient::Authentication::None);
  client.connect();
  client.sendEnvelope("s@x", {"r@x"}, writeLetter);
  client.disconnect();
  EXPECT_EQ(server.finish(), kNoProblems);

  client.setAuthentication(SmtpClient::Authentication::Login);
  EXPECT_TRUE(client.useEhlo());
}

// Empty credentials do not skip AUTH; each is answered with an empty line to the server's 334
// prompt.
TEST(SmtpClientTest, EmptyUserNameIsSentAsAnEmptyLine) {
  ScriptedServer server({concat({kEhloWithLogin,
                                 {C("RSET"), S("250 ok"), C("AUTH LOGIN"), S("334 VXNlciBOYW1lAA=="), C(""),
                                  S("334 UGFzc3dvcmQA"), C(""), S("235 ok"), C("MAIL FROM:<s@x>"), S("250 ok"),
                                  C("RCPT TO:<r@x>"), S("250 ok")},
                                 kLetterData,
                                 {C("QUIT")}})});
  SmtpClient client;
  configure(client, server);
  client.setUsername("");
  client.setPassword("");
  client.connect();
  client.sendEnvelope("s@x", {"r@x"}, writeLetter);
  client.disconnect();
  EXPECT_EQ(server.finish(), kNoProblems);
}

// A failing code at the greeting or at HELO raises ReplyError carrying that code and the reply
// lines joined by "\n". Before the error surfaces, the client has sent QUIT and closed. In the
// HELO case, EHLO 502 triggers the fallback, and the 501 to HELO is the code reported.
TEST(SmtpClientTest, RefusedGreetingSaysGoodbyeAndCloses) {
  struct Case {
    const char* name;
    Script script;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"greeting", {S("554 go away"), C("QUIT")}, 554, "go away"},
      {"HELO", {S("220 x"), C("EHLO desk"), S("502 no"), C("HELO desk"), S("501 bad name"), C("QUIT")}, 501,
       "bad name"},
      {"greeting of two lines", {S("554-go away"), S("554 and stay away"), C("QUIT")}, 554, "go away\nand stay away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.script});
    SmtpClient client;
    configure(client, server);
    try {
      client.connect();
      ADD_FAILURE() << "no error";
    } catch (const ReplyError& error) {
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// On a port other than 465 and 587 the client upgrades when STARTTLS is offered; when that fails
// the connection ends there, before any login.
TEST(SmtpClientTest, OfferedStartTlsMustSucceed) {
  const Script offer = {S("220 x"), C("EHLO desk"), S("250-x greets"), S("250-STARTTLS"), S("250 AUTH LOGIN")};
  struct Case {
    const char* name;
    Script rest;
    std::string reason;
  };
  const Case cases[] = {
      {"refused", {C("STARTTLS"), S("454 TLS not available"), C("QUIT")},
       "der Server hat STARTTLS abgelehnt (454 TLS not available); Benutzername und Passwort wurden nicht gesendet"},
      // The go-ahead and a line behind it in one piece: the line is dropped, not read as the
      // answer to anything, and the handshake meets a closed connection.
      {"closed in the handshake", {C("STARTTLS"), Raw("220 go ahead\r\n250 injected\r\n"), testing::Close()},
       "der Server hat die Verbindung während des TLS-Handshakes geschlossen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({concat({offer, c.rest})});
    SmtpClient client;
    configure(client, server);
    // This guards the premise of the test: the scripted server's port must map to
    // StartTlsWhenOffered, so an offered STARTTLS is used.
    ASSERT_EQ(client.security(), Security::StartTlsWhenOffered);
    try {
      client.connect();
      ADD_FAILURE() << "no error";
    } catch (const TlsError& error) {
      EXPECT_EQ(error.reason(), c.reason);
      // what() wraps reason() with the host name and a final period.
      EXPECT_EQ(std::string(error.what()), "Sichere Verbindung zu 127.0.0.1 fehlgeschlagen: " + c.reason + ".");
    }
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.loggedIn());
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// Once a server offered STARTTLS to an account, a later connection where the offer is missing
// (withdrawn, or stripped on the way, or EHLO refused so that only HELO is left) ends after QUIT,
// before any login; another account, or another port, is not affected.
TEST(SmtpClientTest, ServersThatOfferedStartTlsMustGoOnOfferingIt) {
  const Script offer = {S("220 x"), C("EHLO desk"), S("250-x greets"), S("250-STARTTLS"), S("250 AUTH LOGIN")};
  const Script noOffer = {S("220 x"), C("EHLO desk"), S("250-x greets"), S("250 AUTH LOGIN")};
  const Script heloOnly = {S("220 x"), C("EHLO desk"), S("502 unknown"), C("HELO desk"), S("250 x")};
  const std::string refused =
      "Sichere Verbindung zu 127.0.0.1 fehlgeschlagen: der Server hat STARTTLS abgelehnt (454 not now); "
      "Benutzername und Passwort wurden nicht gesendet.";
  const std::string withdrawn =
      "The server 127.0.0.1:%PORT no longer offers encryption (STARTTLS); it did before, so the password was not sent.";
  struct Case {
    const char* name;
    std::string user;
    bool notedBefore;  // the store knows the offer to "sender" on this port
    Script script;
    std::string error;  // empty: the letter goes out
  };
  // In the first case the offer is seen in this very connection. The others rely on an offer noted
  // earlier and find it missing, or find it irrelevant for the account "other".
  const Case cases[] = {
      {"offered and refused: noted", "sender", false, concat({offer, {C("STARTTLS"), S("454 not now"), C("QUIT")}}),
       refused},
      {"no longer offered", "sender", true, concat({noOffer, {C("QUIT")}}), withdrawn},
      {"EHLO refused", "sender", true, concat({heloOnly, {C("QUIT")}}), withdrawn},
      {"another account", "other", true,
       concat({noOffer, {C("RSET"), S("250 ok"), C("AUTH LOGIN"), S("334 x"), C("b3RoZXI="), S("334 y"), C("c2VjcmV0"),
                         S("235 ok"), C("MAIL FROM:<s@x>"), S("250 ok"), C("RCPT TO:<r@x>"), S("250 ok")},
               kLetterData, {C("QUIT")}}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.script});
    // Offers are keyed by protocol, login name, host and port. The client reads the store to
    // notice a missing offer and writes to it when it sees one.
    MemoryTlsOffers offers;
    if (c.notedBefore) {
      offers.rememberOffer({"smtp", "sender", "127.0.0.1", server.port()});
      offers.rememberOffer({"pop3", "other", "127.0.0.1", server.port()});  // another protocol counts not
    }
    SmtpClient client;
    configure(client, server);
    client.setUsername(c.user);
    client.setTlsOffers(&offers);
    std::string error = c.error;
    // The port is known only at run time; 5 is the length of "%PORT".
    if (const std::size_t at = error.find("%PORT"); at != std::string::npos) {
      error.replace(at, 5, std::to_string(server.port()));
    }
    try {
      client.connect();
      client.sendEnvelope("s@x", {"r@x"}, writeLetter);
      client.disconnect();
      EXPECT_EQ(error, "");
    } catch (const NetError& e) {
      EXPECT_EQ(e.what(), error);
    }
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
    // This holds after every case. Case one records the offer itself during connect, and the
    // others had it noted beforehand. The lookup matches "Sender" to the stored "sender".
    EXPECT_TRUE(offers.offeredBefore({"smtp", "Sender", "127.0.0.1", server.port()})) << "login names in any case";
    // Another port is a separate key, so port + 1 has no offer.
    EXPECT_FALSE(offers.offeredBefore({"smtp", "sender", "127.0.0.1", server.port() + 1}));
  }
}

// A refused step of a letter fails with the server's text and closes the socket without QUIT, so
// that the next letter connects afresh (and logs in again).
TEST(SmtpClientTest, ARefusedLetterClosesTheConnection) {
  struct Case {
    const char* name;
    Script steps;
    std::vector<std::string> recipients;
    int code;
  };
  const Case cases[] = {
      {"password", {C("AUTH LOGIN"), S("334 x"), C("c2VuZGVy"), S("334 y"), C("c2VjcmV0"), S("535 bad credentials")},
       {"r@x"}, 535},
      {"sender", concat({kLogin, {C("MAIL FROM:<s@x>"), S("553 not yours")}}), {"r@x"}, 553},
      {"recipient",
       concat({kLogin, {C("MAIL FROM:<s@x>"), S("250 ok"), C("RCPT TO:<r@x>"), S("250 ok"), C("RCPT TO:<q@x>"),
                        S("550 unknown user")}}),
       {"r@x", "q@x"}, 550},
      {"no recipient", concat({kLogin, {C("MAIL FROM:<s@x>"), S("250 ok"), C("DATA"), S("554 no valid recipients")}}),
       {}, 554},
      {"end of data",
       concat({kLogin, {C("MAIL FROM:<s@x>"), S("250 ok"), C("RCPT TO:<r@x>"), S("250 ok"), C("DATA"), S("354 go"),
                        C("Subject: hi"), C(""), C("..dot"), C("."), S("552 too big")}}),
       {"r@x"}, 552},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first connection ends at the refused step with no QUIT. The second connection proves
    // that connect() works again, and its script holds only the greeting and QUIT.
    ScriptedServer server({concat({kEhloWithLogin, {C("RSET"), S("250 ok")}, c.steps}),
                           concat({kEhloWithLogin, {C("QUIT")}})});
    SmtpClient client;
    configure(client, server);
    client.connect();
    try {
      client.sendEnvelope("s@x", c.recipients, writeLetter);
      ADD_FAILURE() << "no error";
    } catch (const ReplyError& error) {
      EXPECT_EQ(error.code(), c.code);
    }
    EXPECT_FALSE(client.connected());
    // The refusal also drops the login state, so the next letter would authenticate again.
    EXPECT_FALSE(client.loggedIn());
    client.connect();
    client.disconnect();
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// The error names the field (sender or recipient) and shows the value with CR, LF and NUL written
// as escapes. Only the greeting is scripted, so any RSET or MAIL would count as a departure. The
// writer flag shows that the body callback never runs, and the connection ends closed.
TEST(SmtpClientTest, AddressesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string from;
    std::vector<std::string> recipients;
    std::string message;
  };
  const Case cases[] = {
      {"s@x\r\nRCPT TO:<evil@x>", {"r@x"},
       "Ungültiges Zeichen (CR, LF oder NUL) in der Absenderadresse \"s@x\\r\\nRCPT TO:<evil@x>\""},
      {"s@x", {"r@x", "q@x>\nDATA"}, "Ungültiges Zeichen (CR, LF oder NUL) in der Empfängeradresse \"q@x>\\nDATA\""},
      {"s@x", {std::string("r@x\0", 4)}, "Ungültiges Zeichen (CR, LF oder NUL) in der Empfängeradresse \"r@x\\0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedServer server({kEhloWithLogin});  // nothing after the greeting may arrive
    SmtpClient client;
    configure(client, server);
    client.connect();
    bool written = false;
    try {
      client.sendEnvelope(c.from, c.recipients, [&](LineChannel&) { written = true; });
      ADD_FAILURE() << "no error";
    } catch (const UnsafeValueError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// Tab, ESC and DEL in either the sender or a recipient throw UnusableAddressError, not
// UnsafeValueError, and nothing after the greeting is sent.
TEST(SmtpClientTest, AddressesWithOtherControlCharactersAreRefusedBeforeAnythingIsSent) {
  for (const std::string address : {"r@x\t", "r\x1b@x", "r@x\x7f"}) {
    SCOPED_TRACE(address);
    ScriptedServer server({kEhloWithLogin});
    SmtpClient client;
    configure(client, server);
    client.connect();
    EXPECT_THROW(client.sendEnvelope("s@x", {address}, writeLetter), UnusableAddressError);
    EXPECT_THROW(client.sendEnvelope(address, {"r@x"}, writeLetter), UnusableAddressError);
    EXPECT_EQ(server.finish(), kNoProblems);
  }
  // The client never connected, so the address check is the only thing that can throw here. The
  // message gives the offending character in hex, 0x09 for the tab.
  SmtpClient unconnected;  // the check comes before anything is sent
  try {
    unconnected.sendEnvelope("s@x", {"r@x\t"}, writeLetter);
    ADD_FAILURE() << "no error";
  } catch (const UnusableAddressError& error) {
    EXPECT_STREQ(error.what(),
                 "The address \"r@x\t\" holds the control character 0x09 and cannot be used in an SMTP command.");
  }
}

// The hook runs once the message text is out and before the final "."; when it fails, the
// letter ends there without "." and the server drops it.
TEST(SmtpClientTest, HookBeforeTheFinalDot) {
  // The shared beginning, up to the accepted recipient. The two halves of the test differ only
  // after DATA.
  const Script start = concat({kEhloWithLogin, {C("RSET"), S("250 ok")}, kLogin,
                               {C("MAIL FROM:<s@x>"), S("250 ok"), C("RCPT TO:<r@x>"), S("250 ok")}});
  std::vector<std::string> events;
  {
    ScriptedServer server({concat({start, kLetterData, {C("QUIT")}})});
    SmtpClient client;
    configure(client, server);
    client.setBeforeEndOfData([&] { events.push_back("hook"); });
    client.connect();
    client.sendEnvelope("s@x", {"r@x"}, [&](LineChannel& channel) {
      writeLetter(channel);
      events.push_back("text");
    });
    events.push_back("accepted");
    client.disconnect();
    EXPECT_EQ(server.finish(), kNoProblems);
  }
  // This order proves that the hook ran after the writer returned and before sendEnvelope
  // returned.
  EXPECT_EQ(events, (std::vector<std::string>{"text", "hook", "accepted"}));

  ScriptedServer server({concat({start, {C("DATA"), S("354 go"), C("Subject: hi"), C(""), C("..dot")}})});
  SmtpClient client;
  configure(client, server);
  // The hook's own exception type propagates, and the client closes without "." or QUIT. The
  // script ending right after "..dot" checks both.
  client.setBeforeEndOfData([] { throw std::runtime_error("cannot record"); });
  client.connect();
  EXPECT_THROW(client.sendEnvelope("s@x", {"r@x"}, writeLetter), std::runtime_error);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(server.finish(), kNoProblems) << "no \".\" after the text";
}

TEST(SmtpClientTest, HeloNameWithLineBreaksIsRefusedBeforeConnecting) {
  // No connection is scripted: the HELO name is checked by connect() before any socket is opened.
  ScriptedServer server({});
  SmtpClient client;
  configure(client, server);
  client.setHeloName("desk\r\nMAIL FROM:<x@y>");
  EXPECT_THROW(client.connect(), UnsafeValueError);
  EXPECT_EQ(server.finish(), kNoProblems);
}

// Two To addresses, one Cc and one Bcc, and a body line beginning with "." so the output shows the
// dot doubled.
void fillLetter(Message& message) {
  message.from.address = "sender@example.org";
  message.from.name = "Sender";
  message.recipients.add(EmailAddress("a@example.org", "A"));
  message.recipients.add(EmailAddress("b@example.org", ""));
  message.ccList.add(EmailAddress("copy@example.org", ""));
  message.bccList.add(EmailAddress("hidden@example.org", ""));
  message.subject = "Your Application";
  message.body = {"Dear Mr Meier,", ".a line with a dot", "regards"};
}

// sendMail derives the envelope from the sender and from all To, Cc and Bcc addresses, in that
// order, and then writes the message text. Data() lets the text pass unscripted, and dataBlocks()
// returns it afterwards for inspection.
TEST(SmtpClientTest, SendMailWritesTheMessageAfterTheEnvelope) {
  ScriptedServer server({concat({kEhloWithLogin,
                                 {C("RSET"), S("250 ok")},
                                 kLogin,
                                 {C("MAIL FROM:<sender@example.org>"), S("250 ok"), C("RCPT TO:<a@example.org>"),
                                  S("250 ok"), C("RCPT TO:<b@example.org>"), S("250 ok"),
                                  C("RCPT TO:<copy@example.org>"), S("250 ok"), C("RCPT TO:<hidden@example.org>"),
                                  S("250 ok"), C("DATA"), S("354 go"), Data(), S("250 queued"), C("QUIT")}})});
  SmtpClient client;
  configure(client, server);
  client.setMailAgent("dz mailer");
  Message message;
  fillLetter(message);
  client.connect();
  client.sendMail(message);
  client.disconnect();
  ASSERT_EQ(server.finish(), kNoProblems);
  const auto blocks = server.dataBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<std::string>& text = blocks[0];
  auto has = [&](const std::string& line) { return std::find(text.begin(), text.end(), line) != text.end(); };
  EXPECT_TRUE(has("X-Mailer: dz mailer")) << ::testing::PrintToString(text);
  EXPECT_TRUE(has("Subject: Your Application"));
  // The body line ".a line with a dot" arrives with its dot doubled.
  EXPECT_TRUE(has("..a line with a dot"));
  // The Bcc address is in the envelope but never in the text.
  EXPECT_FALSE(has("hidden@example.org"));
  EXPECT_EQ(text.back(), "regards");
  // sendMail stores the mail agent in the message's extra headers, so the caller's Message is
  // changed.
  EXPECT_EQ(message.extraHeaders.value("X-Mailer"), "dz mailer");

  // An empty mail agent removes the header again.
  client.setMailAgent("");
  ScriptedServer second({concat({kEhloWithLogin, {C("RSET"), S("250 ok")}, kLogin,
                                 {C("MAIL FROM:<sender@example.org>"), S("250 ok"), C("RCPT TO:<a@example.org>"),
                                  S("250 ok"), C("RCPT TO:<b@example.org>"), S("250 ok"),
                                  C("RCPT TO:<copy@example.org>"), S("250 ok"), C("RCPT TO:<hidden@example.org>"),
                                  S("250 ok"), C("DATA"), S("354 go"), Data(), S("250 queued"), C("QUIT")}})});
  // The same client is reused against a second server, which needs only the new port.
  client.setPort(second.port());
  client.connect();
  client.sendMail(message);
  client.disconnect();
  ASSERT_EQ(second.finish(), kNoProblems);
  // An empty agent clears the stored header rather than leaving the earlier value.
  EXPECT_EQ(message.extraHeaders.value("X-Mailer"), "");
  const auto secondBlocks = second.dataBlocks();
  ASSERT_EQ(secondBlocks.size(), 1u);
  // rfind with position 0 tests whether the line starts with "X-Mailer".
  for (const std::string& line : secondBlocks[0]) EXPECT_NE(line.rfind("X-Mailer", 0), 0u) << line;
}

// A message text of several chunks, written in whole lines and in pieces, reaches the server
// byte for byte, followed by the final "." line.
TEST(SmtpClientTest, ALongMessageTextArrivesUnchanged) {
  std::vector<std::string> lines;
  for (std::size_t size = 0; size < 3 * SmtpClient::kMessageChunk; size += lines.back().size() + 2) {
    lines.push_back(std::string(lines.size() * 13 % 200, static_cast<char>('A' + lines.size() % 26)));
  }
  ScriptedServer server({concat({kEhloWithLogin,
                                 {C("RSET"), S("250 ok")},
                                 kLogin,
                                 {C("MAIL FROM:<s@example.org>"), S("250 ok"), C("RCPT TO:<r@example.org>"),
                                  S("250 ok"), C("DATA"), S("354 go"), Data(), S("250 queued"), C("QUIT")}})});
  SmtpClient client;
  configure(client, server);
  client.connect();
  client.sendEnvelope("s@example.org", {"r@example.org"}, [&](LineChannel& channel) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Every fifth line longer than one byte goes out as a one-byte write followed by writeLine
      // of the rest, so partial writes must join the same line.
      if (i % 5 == 0 && lines[i].size() > 1) {
        channel.write(std::string_view(lines[i]).substr(0, 1));
        channel.writeLine(std::string_view(lines[i]).substr(1));
      } else {
        channel.writeLine(lines[i]);
      }
    }
  });
  client.disconnect();
  ASSERT_EQ(server.finish(), kNoProblems);
  const auto blocks = server.dataBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  // The vectors are compared whole. The failure message prints only their sizes because printing
  // the lines would be huge.
  EXPECT_TRUE(blocks[0] == lines) << blocks[0].size() << " lines instead of " << lines.size();
}

// Each case spoils one value that could inject a command or a header: a sender, Cc or Bcc address,
// the subject, or the mail agent header. sendMail throws a NetError, closes the connection, and
// sends nothing after the greeting.
TEST(SmtpClientTest, SendMailRefusesUnsafeValuesBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(Message&, SmtpClient&)> spoil;
  };
  const Case cases[] = {
      {"sender", [](Message& m, SmtpClient&) { m.from.address = "s@x\r\nRCPT TO:<evil@x>"; }},
      {"copy", [](Message& m, SmtpClient&) { m.ccList[0].address = "c@x\nDATA"; }},
      {"blind copy", [](Message& m, SmtpClient&) { m.bccList[0].address = std::string("h@x\0", 4); }},
      {"subject", [](Message& m, SmtpClient&) { m.subject = "hi\r\nBcc: evil@x"; }},
      {"mail agent", [](Message&, SmtpClient& c) { c.setMailAgent("agent\r\nX-Evil: 1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({kEhloWithLogin});
    SmtpClient client;
    configure(client, server);
    Message message;
    fillLetter(message);
    c.spoil(message, client);
    client.connect();
    EXPECT_THROW(client.sendMail(message), NetError);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// Only a reply line that starts with AUTH, in any letter case, followed by a space or "=" counts.
// Its rest is split at spaces and "=" with empty pieces dropped, and names are upper-cased. So
// "AUTH =LOGIN==PLAIN  X" gives LOGIN, PLAIN, X, while " AUTH LOGIN", "AUTHLOGIN" and a bare
// "AUTH" give nothing.
TEST(SmtpClientTest, AuthMechanismsOfTheEhloReply) {
  struct Case {
    std::vector<std::string> text;
    std::vector<std::string> mechanisms;
  };
  const Case cases[] = {
      {{"mail greets", "AUTH=LOGIN", "AUTH PLAIN LOGIN"}, {"LOGIN", "PLAIN"}},
      {{"auth cram-md5 login"}, {"CRAM-MD5", "LOGIN"}},
      {{"AUTH =LOGIN==PLAIN  X"}, {"LOGIN", "PLAIN", "X"}},
      {{"AUTH"}, {}},
      {{"AUTH "}, {}},
      {{"AUTHLOGIN"}, {}},
      {{"SIZE 1000", "8BITMIME"}, {}},
      {{" AUTH LOGIN"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.front());
    Reply reply;
    reply.text = c.text;
    EXPECT_EQ(parseAuthMechanisms(reply), c.mechanisms);
  }
}

}  // namespace
}  // namespace dz::mail
