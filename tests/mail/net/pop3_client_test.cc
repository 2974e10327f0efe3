#include "mail/net/pop3_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/net/scripted_server.h"

namespace dz::mail {
namespace {

using testing::C;
using testing::Close;
using testing::Forever;
using testing::Pause;
using testing::Raw;
using testing::S;
using testing::Script;
using testing::Step;
using testing::ScriptedServer;

const std::vector<std::string> kNoProblems;
using std::chrono::milliseconds;

void configure(Pop3Client& client, const ScriptedServer& server) {
  client.setHost("127.0.0.1");
  client.setPort(server.port());
  client.setUsername("cand");
  client.setPassword("secret");
  client.setReadTimeout(3000);
}

// Before the login the client asks for the capabilities, to see whether STLS is offered.
const Script kCapaWithoutStls = {C("CAPA"), S("+OK capability list follows"), S("USER"), S("UIDL"), S(".")};
const Script kCapaUnknown = {C("CAPA"), S("-ERR unknown command")};

Script concat(std::initializer_list<Script> parts) {
  Script script;
  for (const Script& part : parts) script.insert(script.end(), part.begin(), part.end());
  return script;
}

Script login(Script rest) {
  Script script = concat({{S("+OK ready")}, kCapaWithoutStls, {C("USER cand"), S("+OK"), C("PASS secret"),
                                                                S("+OK logged in")}});
  script.insert(script.end(), rest.begin(), rest.end());
  return script;
}

// Reads a message as the reader does: lines up to the "." line.
std::vector<std::string> readToDot(LineChannel& channel) {
  std::vector<std::string> lines;
  for (std::string line = channel.readLine(); line != "."; line = channel.readLine()) lines.push_back(line);
  return lines;
}

TEST(Pop3ClientTest, AReceiveRun) {
  ScriptedServer server({login({C("STAT"), S("+OK 2 300"), C("RETR 1"), S("+OK 120 octets"), S("Subject: one"),
                                S(""), S("..dot"), S("."), C("DELE 1"), S("+OK marked"), C("RETR 2"),
                                S("-ERR no such message"), C("QUIT")})});
  Pop3Client client;
  configure(client, server);
  client.connect();
  EXPECT_EQ(client.messageCount(), 2);
  std::vector<std::string> lines;
  EXPECT_TRUE(client.fetchMessage(1, [&](LineChannel& channel) { lines = readToDot(channel); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"Subject: one", "", "..dot"}));
  EXPECT_TRUE(client.deleteMessage(1));
  bool readerCalled = false;
  EXPECT_FALSE(client.fetchMessage(2, [&](LineChannel&) { readerCalled = true; }));
  EXPECT_FALSE(readerCalled);
  EXPECT_TRUE(client.connected());  // a refused RETR is no failure
  client.disconnect();              // QUIT, whose reply is not awaited
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(server.finish(), kNoProblems);
}

TEST(Pop3ClientTest, MessageCountFromTheStatReply) {
  struct Case {
    std::string reply;
    int count;
    std::string error;
  };
  const Case cases[] = {
      {"+OK 0 0", 0, ""},
      {"+OK 2 300", 2, ""},
      {"+ok 3 12", 3, ""},
      {"+OK", 0, ""},
      {"+OK 2", 0, "'' ist kein gültiger Integerwert"},
      {"+OK x 300", 0, "'x' ist kein gültiger Integerwert"},
      {"+OK 99999999999 1", 0, "'99999999999' ist kein gültiger Integerwert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // A failed count closes the connection without QUIT.
    Script script = login({C("STAT"), S(c.reply)});
    if (c.error.empty()) script.push_back(C("QUIT"));
    ScriptedServer server({script});
    Pop3Client client;
    configure(client, server);
    client.connect();
    if (c.error.empty()) {
      EXPECT_EQ(client.messageCount(), c.count);
      client.disconnect();
    } else {
      try {
        client.messageCount();
        ADD_FAILURE() << "no error";
      } catch (const IntegerConversionError& error) {
        EXPECT_EQ(error.what(), c.error);
      }
      EXPECT_FALSE(client.connected());
    }
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

TEST(Pop3ClientTest, StatusWordsOfTheGreeting) {
  struct Case {
    const char* name;
    std::string greeting;
    std::string error;  // empty: the login goes on
  };
  const Case cases[] = {
      {"lower case", "+ok hello", ""},
      {"-ERR", "-ERR busy", " busy\r\n"},
      {"+OKAY", "+OKAY", "Nicht erkannter POP3-Response-Header:\n\"Y\r\n\""},
      {"OK", "OK fine", "Nicht erkannter POP3-Response-Header:\n\"ine\r\n\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = {S(c.greeting)};
    if (c.error.empty()) {
      script = concat({script, kCapaUnknown, {C("USER cand"), S("+OK"), C("PASS secret"), S("+OK")}});
    }
    script.push_back(C("QUIT"));  // a failed greeting still says goodbye
    ScriptedServer server({script});
    Pop3Client client;
    configure(client, server);
    try {
      client.connect();
      EXPECT_EQ(c.error, "");
      client.disconnect();
    } catch (const NetError& error) {
      EXPECT_EQ(error.what(), c.error);
      if (c.greeting[0] == '-') {
        EXPECT_EQ(dynamic_cast<const ReplyError&>(error).code(), Pop3Client::kErr);
      }
    }
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

TEST(Pop3ClientTest, RefusedPasswordClosesAfterQuit) {
  ScriptedServer server({concat({{S("+OK")}, kCapaUnknown,
                                 {C("USER cand"), S("+OK"), C("PASS secret"), S("-ERR [AUTH] Authentication failed."),
                                  C("QUIT")}})});
  Pop3Client client;
  configure(client, server);
  try {
    client.connect();
    ADD_FAILURE() << "no error";
  } catch (const ReplyError& error) {
    EXPECT_STREQ(error.what(), " [AUTH] Authentication failed.\r\n");
  }
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(server.finish(), kNoProblems);
}

TEST(Pop3ClientTest, EmptyUserNameKeepsItsBlank) {
  ScriptedServer server({concat({{S("+OK")}, kCapaUnknown, {C("USER "), S("+OK"), C("PASS "), S("+OK"), C("QUIT")}})});
  Pop3Client client;
  configure(client, server);
  client.setUsername("");
  client.setPassword("");
  client.connect();
  client.disconnect();
  EXPECT_EQ(server.finish(), kNoProblems);
}

// A failure after the login closes the socket without QUIT (deletions are not carried out), and
// the next run connects again instead of failing with "Verbindung besteht bereits.".
TEST(Pop3ClientTest, AFailedRunLeavesNoOpenConnection) {
  struct Case {
    const char* name;
    Script rest;
    std::function<void(Pop3Client&)> operation;
  };
  const Case cases[] = {
      {"refused STAT", {C("STAT"), S("-ERR locked")}, [](Pop3Client& c) { c.messageCount(); }},
      {"refused DELE", {C("DELE 1"), S("-ERR no")}, [](Pop3Client& c) { c.deleteMessage(1); }},
      {"over-long line in a message",
       {C("RETR 1"), S("+OK"), Raw(std::string(20000, 'a') + "\r\n")},
       [](Pop3Client& c) { c.fetchMessage(1, [](LineChannel& ch) { readToDot(ch); }); }},
      {"reader fails", {C("RETR 1"), S("+OK"), S("x")},
       [](Pop3Client& c) { c.fetchMessage(1, [](LineChannel&) { throw NetError("store failed"); }); }},
      {"silent server", {C("STAT"), Pause(600)}, [](Pop3Client& c) { c.messageCount(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({login(c.rest), login({C("QUIT")})});
    Pop3Client client;
    configure(client, server);
    client.setReadTimeout(300);
    client.connect();
    EXPECT_THROW(c.operation(client), NetError);
    EXPECT_FALSE(client.connected());
    client.setReadTimeout(3000);
    client.connect();
    client.disconnect();
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

TEST(Pop3ClientTest, UserNameOrPasswordWithLineBreaksIsRefusedBeforeConnecting) {
  ScriptedServer server({});
  Pop3Client client;
  configure(client, server);
  client.setUsername("cand\r\nDELE 1");
  EXPECT_THROW(client.connect(), UnsafeValueError);
  client.setUsername("cand");
  client.setPassword(std::string("se\0cret", 7));
  EXPECT_THROW(client.connect(), UnsafeValueError);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(server.finish(), kNoProblems);
}

// With a server that pipelines, messages asked for ahead are sent before any reply is read (the
// script only answers once both RETR lines came); their replies are taken in order, a refused one
// included, and those still open at the end are read before QUIT.
TEST(Pop3ClientTest, MessagesAskedForAheadWhenTheServerPipelines) {
  ScriptedServer server({login({C("CAPA"), S("+OK capabilities follow"), S("TOP"), S("pipelining"), S("UIDL"), S("."),
                                C("RETR 1"), C("RETR 2"), S("+OK"), S("Subject: one"), S(""), S("..dot"), S("."),
                                S("-ERR no such message"), C("RETR 3"), C("RETR 4"), S("+OK"), S("three"), S("."),
                                S("+OK"), S("four"), S("."), C("QUIT")})});
  Pop3Client client;
  configure(client, server);
  client.connect();
  EXPECT_TRUE(client.canPipeline());
  client.requestMessage(1);
  client.requestMessage(2);
  std::vector<std::string> lines;
  EXPECT_TRUE(client.fetchMessage(1, [&](LineChannel& channel) { lines = readToDot(channel); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"Subject: one", "", "..dot"}));
  EXPECT_FALSE(client.fetchMessage(2, [&](LineChannel&) { ADD_FAILURE() << "reader called for a refused message"; }));
  client.requestMessage(3);
  client.requestMessage(4);
  EXPECT_THROW(client.deleteMessage(3), std::logic_error);  // its reply would be taken for RETR 3's
  EXPECT_THROW(client.fetchMessage(4, [](LineChannel&) {}), std::logic_error);
  EXPECT_TRUE(client.connected());
  client.disconnect();  // reads messages 3 and 4, then QUIT
  EXPECT_EQ(server.finish(), kNoProblems);
}

// Without pipelining (CAPA not asked, refused, or without PIPELINING) only the next message is
// asked for ahead, once the previous reply was read: the server sees one command at a time.
TEST(Pop3ClientTest, OneMessageAskedForAheadWithoutPipelining) {
  const std::vector<Script> answers = {
      {}, {C("CAPA"), S("-ERR unknown command")}, {C("CAPA"), S("+OK"), S("TOP"), S("PIPELININGX"), S("UIDL"), S(".")}};
  for (const Script& answer : answers) {
    SCOPED_TRACE(answer.size());
    Script script = login(answer);
    script.insert(script.end(), {C("RETR 1"), S("+OK"), S("one"), S("."), C("RETR 2"), S("+OK"), S("two"), S("."),
                                 C("RETR 3"), S("+OK"), S("three"), S("."), C("QUIT")});
    ScriptedServer server({script});
    Pop3Client client;
    configure(client, server);
    client.connect();
    if (!answer.empty()) {
      EXPECT_FALSE(client.canPipeline());
    }
    client.requestMessage(1);
    client.requestMessage(2);  // would be pipelining: left to fetchMessage
    const std::string texts[] = {"one", "two", "three"};
    for (int n = 1; n <= 3; ++n) {
      std::vector<std::string> lines;
      EXPECT_TRUE(client.fetchMessage(n, [&](LineChannel& channel) { lines = readToDot(channel); }));
      EXPECT_EQ(lines, std::vector<std::string>{texts[n - 1]});
      if (n == 2) client.requestMessage(3);
    }
    client.disconnect();
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// A server that never ends a message: reading it, or skipping what the reader gave up on, stops
// within the limits; the connection is closed without QUIT, so nothing marked is deleted, and the
// next connection works.
TEST(Pop3ClientTest, AMessageTheServerNeverEndsIsCutOff) {
  const std::string gone = "; the connection was closed, nothing was deleted on the server";
  Pop3Client::FetchLimits limits;
  limits.messageBytes = 256 * 1024;
  limits.messageTime = milliseconds(600);
  limits.messageTimePerMiB = milliseconds(0);
  limits.skipBytes = 64 * 1024;
  limits.skipTime = milliseconds(400);
  const auto readAll = [](LineChannel& channel) { readToDot(channel); };
  const auto giveUp = [](Pop3Client& client) {
    return [&client](LineChannel& channel) {
      channel.readLine();
      client.skipRestOfMessage("too large for us");
    };
  };
  struct Case {
    const char* name;
    Step endless;
    bool giveUp;          // the reader gives up after one line and skips the rest
    std::string message;  // the error's text up to the part that depends on timing
  };
  const Case cases[] = {
      {"endless lines", Forever(std::string(1000, 'a') + "\r\n"), false, "message 1 is larger than 262144 bytes" + gone},
      {"a line that trickles", Forever("a", 20), false, "message 1 did not arrive within 600 ms ("},
      {"header lines that trickle", Forever("X-A: b\r\n", 20), false, "message 1 did not arrive within 600 ms ("},
      {"skipping endless lines", Forever(std::string(1000, 'a') + "\r\n"), true,
       "message 1 could not be read (too large for us) and the server did not end it within a further 65536 bytes" +
           gone},
      {"skipping a trickle", Forever("a\r\n", 20), true,
       "message 1 could not be read (too large for us) and the server did not end it within a further 400 ms" + gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({login({C("DELE 2"), S("+OK"), C("RETR 1"), S("+OK"), S("Subject: x"), c.endless}),
                           login({C("QUIT")})});
    Pop3Client client;
    configure(client, server);
    client.setFetchLimits(limits);
    client.connect();
    EXPECT_TRUE(client.deleteMessage(2));
    const auto start = std::chrono::steady_clock::now();
    try {
      if (c.giveUp) {
        client.fetchMessage(1, giveUp(client));
      } else {
        client.fetchMessage(1, readAll);
      }
      ADD_FAILURE() << "no error";
    } catch (const MessageNotEndedError& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.substr(0, c.message.size()), c.message);
      EXPECT_TRUE(text.ends_with(gone)) << text;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
    EXPECT_FALSE(client.connected());
    client.connect();
    client.disconnect();
    EXPECT_EQ(server.finish(), kNoProblems);
  }
}

// What the reader gave up on is skipped up to its end when the end comes within the limits, and
// the dialogue goes on behind it.
TEST(Pop3ClientTest, SkippingStopsAtTheEndOfTheMessage) {
  ScriptedServer server({login({C("RETR 1"), S("+OK"), S("Subject: x"), Raw(std::string(50000, 'b') + "\r\n"),
                                S("..not the end"), S("."), C("RETR 2"), S("+OK"), S("two"), S("."), C("QUIT")})});
  Pop3Client client;
  configure(client, server);
  client.connect();
  EXPECT_TRUE(client.fetchMessage(1, [&](LineChannel& channel) {
    channel.readLine();
    client.skipRestOfMessage("not wanted");
  }));
  std::vector<std::string> lines;
  EXPECT_TRUE(client.fetchMessage(2, [&](LineChannel& channel) { lines = readToDot(channel); }));
  EXPECT_EQ(lines, std::vector<std::string>{"two"});
  client.disconnect();
  EXPECT_EQ(server.finish(), kNoProblems);
}

// STLS: used when CAPA lists it; once a server offered it to a user, a connection where it is
// missing (withdrawn, or stripped on the way) gets no user name or password.
TEST(Pop3ClientTest, ServersThatOfferedStlsMustGoOnOfferingIt) {
  const std::string withdrawn =
      "The server 127.0.0.1:%PORT no longer offers encryption (STLS); it did before, so the password was not sent.";
  MemoryTlsOffers offers;
  struct Case {
    const char* name;
    std::string user;
    bool notedBefore;  // the store knows the offer to "cand" before the connection
    Script script;
    std::string error;  // empty: logged in
  };
  const Case cases[] = {
      {"offered and refused: noted, no login",
       "cand",
       false,
       {S("+OK"), C("CAPA"), S("+OK"), S("USER"), S("stls"), S("."), C("STLS"), S("-ERR not now"), C("QUIT")},
       "Sichere Verbindung zu 127.0.0.1 fehlgeschlagen: der Server hat STLS abgelehnt (-ERR not now); Benutzername "
       "und Passwort wurden nicht gesendet."},
      {"no longer listed", "cand", true, concat({{S("+OK")}, kCapaWithoutStls, {C("QUIT")}}), withdrawn},
      {"CAPA no longer known", "cand", true, concat({{S("+OK")}, kCapaUnknown, {C("QUIT")}}), withdrawn},
      {"another user was never offered it", "other", true,
       concat({{S("+OK")}, kCapaWithoutStls, {C("USER other"), S("+OK"), C("PASS secret"), S("+OK"), C("QUIT")}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.script});
    Pop3Client client;
    configure(client, server);
    client.setUsername(c.user);
    client.setTlsOffers(&offers);
    offers = MemoryTlsOffers();
    if (c.notedBefore) offers.rememberOffer({"pop3", "cand", "127.0.0.1", server.port()});
    std::string error = c.error;
    if (const std::size_t at = error.find("%PORT"); at != std::string::npos) {
      error.replace(at, 5, std::to_string(server.port()));
    }
    try {
      client.connect();
      EXPECT_EQ(error, "");
      client.disconnect();
    } catch (const NetError& e) {
      EXPECT_EQ(e.what(), error);
    }
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(server.finish(), kNoProblems);
    EXPECT_TRUE(offers.offeredBefore({"pop3", "cand", "127.0.0.1", server.port()}));
  }
}

// A capability list that never ends is cut off like a reply; nothing secret was sent.
TEST(Pop3ClientTest, ACapabilityListThatNeverEndsIsCutOff) {
  ScriptedServer server({{S("+OK"), C("CAPA"), S("+OK"), Forever("USER\r\n"), C("QUIT")}});
  Pop3Client client;
  configure(client, server);
  EXPECT_THROW(client.connect(), ReplyTooLongError);
  EXPECT_FALSE(client.connected());
  server.finish();
}

}  // namespace
}  // namespace dz::mail
