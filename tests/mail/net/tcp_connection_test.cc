/*
 * Exercises TcpConnection's line-based reading and writing against a ScriptedServer on loopback,
 * or against a MemoryTransport that serves a string. Replies are split into a text code, a numeric
 * code (0 when the code is not a number) and text lines, and sendCommand checks the code against
 * an allowed list. The tests pin down the line splitting rules, the 16384-byte line limit,
 * behaviour when the peer closes, read, connect and transfer time-outs, errors for the wrong
 * connection state, connect failure messages, and the dotted IPv4 parser.
 */
#include "mail/net/tcp_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mail/net/memory_transport.h"
#include "mail/net/scripted_server.h"
#include "mail/net/socket_transport.h"

namespace dz::mail {
namespace {

using testing::C;
using testing::Close;
using testing::Pause;
using testing::Raw;
using testing::S;
using testing::ScriptedServer;

// A connection to the scripted server with a short time-out, so that a fault fails fast.
struct Client {
  // Read and connect time-outs are both 3000 ms. The host defaults to loopback but can be a name,
  // so that name look-up can be tested.
  explicit Client(const ScriptedServer& server, std::string host = "127.0.0.1") {
    connection.setHost(std::move(host));
    connection.setPort(server.port());
    connection.setReadTimeout(3000);
    connection.setConnectTimeout(3000);
  }
  TcpConnection connection;
};

// Runs call and returns the text of the expected error. Any other exception comes back prefixed
// "wrong error:", and a normal return comes back as "no error", so one EXPECT_EQ tells all three
// outcomes apart.
template <typename Error, typename Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& other) {
    return std::string("wrong error: ") + other.what();
  }
  return "no error";
}

struct ReplyCase {
  const char* name;
  std::string bytes;
  std::string textCode;
  int numericCode;
  std::vector<std::string> text;
};

// A reply continues while a dash follows the code. A line ends it when it has the first line's
// code, in any letter case, followed by a space or nothing but blanks, so a different code in
// between is kept as text. Leading empty and blank lines are skipped, and a code that is not a
// number yields 0. The trailing "999 next" proves that each reply took exactly its own lines.
TEST(TcpConnectionTest, ReadsRepliesOfOneAndSeveralLines) {
  const ReplyCase cases[] = {
      {"three lines", "250-first\r\n250-second\r\n250 last\r\n", "250", 250, {"first", "second", "last"}},
      {"bare code ends", "250-first\r\n250\r\n", "250", 250, {"first", ""}},
      {"code and blanks end", "250-first\r\n250   \r\n", "250", 250, {"first", ""}},
      {"other code continues", "250-a\r\n354 b\r\n250 c\r\n", "250", 250, {"a", "b", "c"}},
      {"end marker ignores case", "abc-x\r\nABC y\r\n", "abc", 0, {"x", "y"}},
      {"empty lines skipped", "\r\n  \t \r\n\n220 hello there\r\n", "220", 220, {"hello there"}},
      {"not a number", "abc\r\n", "abc", 0, {""}},
      {"LF only", "354 go ahead\n", "354", 354, {"go ahead"}},
      {"pop3 status", "+OK 2 300\r\n", "+OK", 0, {"2 300"}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{Raw(c.bytes), S("999 next")}});
    Client client(server);
    client.connection.connect();
    EXPECT_EQ(client.connection.readReply(), c.numericCode);
    EXPECT_EQ(client.connection.lastReply().textCode, c.textCode);
    EXPECT_EQ(client.connection.lastReply().text, c.text);
    // The reply ended where it should: the next one is read whole.
    EXPECT_EQ(client.connection.readReply(), 999);
    client.connection.disconnect();
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

// sendCommand writes the line, reads the reply and throws ReplyError when the code is not in the
// list. The error text has each reply line followed by CR LF.
TEST(TcpConnectionTest, SendCommandChecksTheCodeAgainstTheAllowedOnes) {
  ScriptedServer server({{C("NOOP"), S("250 fine"), C("MAIL FROM:<a@b>"), S("550-no such"), S("550 user here"),
                          C("SOME"), S("251 ok")}});
  Client client(server);
  client.connection.connect();
  EXPECT_EQ(client.connection.sendCommand("NOOP", {250}), 250);
  try {
    client.connection.sendCommand("MAIL FROM:<a@b>", {250, 251});
    ADD_FAILURE() << "no error";
  } catch (const ReplyError& error) {
    EXPECT_EQ(error.code(), 550);
    EXPECT_STREQ(error.what(), "no such\r\nuser here\r\n");
  }
  // An empty allowed list accepts any code.
  EXPECT_EQ(client.connection.sendCommand("SOME"), 251);
  client.connection.disconnect();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

// Lines end at LF, and a single CR directly before it is dropped. A CR anywhere else stays, so
// "x\r\r\n" gives "x\r". The pauses split a line across receives, one of them between its CR and
// its LF.
TEST(TcpConnectionTest, SplitsLinesAtLfWithAnOptionalCr) {
  ScriptedServer server({{Raw("abc\nabc\r\na\rb\n\r\n\nx\r\r\n"), Pause(50), Raw("split "), Pause(50),
                          Raw("over chunks\r"), Pause(50), Raw("\n")}});
  Client client(server);
  client.connection.connect();
  const std::vector<std::string> expected = {"abc", "abc", "a\rb", "", "", "x\r", "split over chunks"};
  for (const std::string& line : expected) EXPECT_EQ(client.connection.readLine(), line);
  client.connection.disconnect();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

// Far more bytes than one receive takes, in chunks of several sizes: the input buffer drops
// consumed bytes and grows between receives, and every line, whether read as a copy or as a view
// into the buffer, comes out whole.
TEST(TcpConnectionTest, LinesSurviveTheInputBufferMovingAndGrowing) {
  std::string bytes;
  std::vector<std::string> lines;
  for (std::size_t i = 0; bytes.size() < 3 * TcpConnection::kReceiveSize; ++i) {
    std::string line(i * 37 % 3001, static_cast<char>('a' + i % 26));
    bytes += line + (i % 3 == 0 ? "\n" : "\r\n");
    lines.push_back(std::move(line));
  }
  // The transport hands out at most chunk bytes per receive: a tiny size, a medium one, and more
  // than one receive size.
  for (std::size_t chunk : {std::size_t{7}, std::size_t{4096}, TcpConnection::kReceiveSize * 2}) {
    SCOPED_TRACE(chunk);
    // The factory stands in for the socket, so connect() needs no server.
    TcpConnection connection([&] { return std::make_unique<MemoryTransport>(bytes, chunk); });
    connection.connect();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Reading alternates between views and copies, because a view points into the buffer that a
      // later receive may move.
      if (i % 2 == 0) {
        ASSERT_EQ(connection.readLineView(), lines[i]) << "line " << i;
      } else {
        ASSERT_EQ(connection.readLine(), lines[i]) << "line " << i;
      }
    }
    // Once the string is used up, the transport reports the end of the stream as
    // ConnectionClosedGracefully.
    EXPECT_EQ(messageOf<ConnectionClosedGracefully>([&] { connection.readLine(); }),
              "Die Verbindung wurde erfolgreich geschlossen.");
  }
}

TEST(TcpConnectionTest, LimitsTheLineLength) {
  // The longest line accepted is 16384 bytes, not counting the LF.
  const std::string longest(16384, 'x');
  {
    SCOPED_TRACE("16384 bytes and LF are accepted, also when the line arrives in pieces");
    ScriptedServer server({{Raw(longest.substr(0, 10000)), Pause(50), Raw(longest.substr(10000) + "\n")}});
    Client client(server);
    client.connection.connect();
    EXPECT_EQ(client.connection.readLine(), longest);
    client.connection.disconnect();
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("16384 bytes and CR LF fail: the CR counts");
    ScriptedServer server({{Raw(longest + "\r\n")}});
    Client client(server);
    client.connection.connect();
    EXPECT_EQ(messageOf<MaxLineLengthExceeded>([&] { client.connection.readLine(); }),
              "Max. Zeilenlänge überschritten.");
    client.connection.disconnect();
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("an endless line fails once more than the maximum has arrived");
    // The 40000 bytes have no line end, and the pause keeps the connection open, so the failure
    // comes from the length and not from the close.
    ScriptedServer server({{Raw(std::string(40000, 'y')), Pause(300)}});
    Client client(server);
    client.connection.connect();
    EXPECT_EQ(messageOf<MaxLineLengthExceeded>([&] { client.connection.readLine(); }),
              "Max. Zeilenlänge überschritten.");
    client.connection.disconnect();
    server.finish();
  }
}

// When the peer closes in the middle of a line, readLine first returns an empty line with
// readTimedOut set and drops "partial". Only the following read raises the closed error and leaves
// the connection closed.
TEST(TcpConnectionTest, PeerClosingAfterAPartialLine) {
  {
    SCOPED_TRACE("readLine: an empty line first, then the closed error");
    ScriptedServer server({{Raw("line\r\npartial"), Close()}});
    Client client(server);
    client.connection.connect();
    EXPECT_EQ(client.connection.readLine(), "line");
    EXPECT_EQ(client.connection.readLine(), "");
    EXPECT_TRUE(client.connection.readTimedOut());
    EXPECT_EQ(messageOf<ConnectionClosedGracefully>([&] { client.connection.readLine(); }),
              "Die Verbindung wurde erfolgreich geschlossen.");
    EXPECT_FALSE(client.connection.connected());
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("readNonEmptyLine never returns the partial line");
    ScriptedServer server({{Raw("partial"), Close()}});
    Client client(server);
    client.connection.connect();
    EXPECT_EQ(messageOf<ConnectionClosedGracefully>([&] { client.connection.readNonEmptyLine(); }),
              "Die Verbindung wurde erfolgreich geschlossen.");
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

// Complete lines already buffered are still delivered after the peer has closed; the error comes
// only once the buffer is empty.
TEST(TcpConnectionTest, PeerClosingAfterCompleteLines) {
  ScriptedServer server({{Raw("one\r\ntwo\r\n"), Close()}});
  Client client(server);
  client.connection.connect();
  EXPECT_EQ(client.connection.readLine(), "one");
  usleep(100 * 1000);  // the end of the stream is there before the buffered line is read
  EXPECT_EQ(client.connection.readLine(), "two");
  EXPECT_EQ(messageOf<ConnectionClosedGracefully>([&] { client.connection.readLine(); }),
            "Die Verbindung wurde erfolgreich geschlossen.");
  // The socket is closed now: writing fails, and a new connect is allowed.
  EXPECT_FALSE(client.connection.connected());
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

// readBytes(n) returns exactly n bytes, waiting across the pause, and leaves the rest buffered for
// readLine. A count of 0 returns at once.
TEST(TcpConnectionTest, ReadBytesTakesExactlyTheCount) {
  ScriptedServer server({{Raw("abc"), Pause(50), Raw("defg\r\n")}});
  Client client(server);
  client.connection.connect();
  EXPECT_EQ(client.connection.readBytes(0), "");
  EXPECT_EQ(client.connection.readBytes(5), "abcde");
  EXPECT_EQ(client.connection.readLine(), "fg");
  client.connection.disconnect();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

// The read time-out set after construction applies to later reads: 200 ms is far shorter than the
// 1500 ms pause, so a plain readLine throws.
TEST(TcpConnectionTest, AReadThatWaitsTooLongFails) {
  ScriptedServer server({{S("220 hello"), Pause(1500)}});
  Client client(server);
  client.connection.setReadTimeout(200);
  client.connection.connect();
  EXPECT_EQ(client.connection.readReply({220}), 220);
  EXPECT_EQ(messageOf<ReadTimeoutError>([&] { client.connection.readLine(); }), "Zeitüberschreitung beim Lesen");
  // An explicit time-out returns an empty line and marks it instead.
  EXPECT_EQ(client.connection.readLine("\n", 100), "");
  EXPECT_TRUE(client.connection.readTimedOut());
  client.connection.disconnect();
  server.finish();
}

// A bounded transfer: the time allowed grows with the bytes that came, so a large transfer that
// keeps coming may last; past the byte count, or once the allowance is spent, it fails however
// short each single wait was.
TEST(TcpConnectionTest, ATransferLimitBoundsBytesAndTime) {
  // The limit holds a byte cap, a base time, and extra time that grows with the bytes received. In
  // the last case the cap is (1 << 20) + 100 = 1048676 bytes, which the error message quotes. Each
  // case runs over the same two MiB, sent in pieces 300 ms apart.
  const std::string mib(1 << 20, 'm');
  struct Case {
    const char* name;
    TcpConnection::TransferLimit limit;
    std::string error;  // the start of the message; empty: all came
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {"grows with what came", {4 << 20, milliseconds(400), milliseconds(1000)}, ""},
      {"fixed time", {4 << 20, milliseconds(400), milliseconds(0)}, "The server did not finish within 400 ms ("},
      {"too many bytes", {(1 << 20) + 100, milliseconds(5000), milliseconds(0)},
       "The server sent more than 1048676 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three pieces, 300 ms apart: each wait is short, together they take 600 ms.
    ScriptedServer server({{Raw(mib), Pause(300), Raw(mib), Pause(300), Raw("end\r\n")}});
    Client client(server);
    client.connection.connect();
    client.connection.limitTransfer(c.limit);
    std::string error;
    try {
      client.connection.readBytes(2 << 20);
      EXPECT_EQ(client.connection.readLine(), "end");
      // Two MiB plus the 5 bytes of "end\r\n": the count includes line ends.
      EXPECT_EQ(client.connection.transferredBytes(), (2u << 20) + 5);
    } catch (const TransferLimitError& e) {
      error = e.what();
    }
    // Only the start of the message is compared, and an empty error must match an empty
    // expectation.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(error.empty(), c.error.empty()) << error;
    // abort ends the connection without any further exchange, whatever state the failed transfer
    // left.
    client.connection.abort();
    server.finish();
  }
}

// Writing before connect or after disconnect throws NotConnectedError, and a second connect throws
// AlreadyConnectedError. Reconnecting after disconnect opens the second scripted connection.
TEST(TcpConnectionTest, ConnectionStates) {
  ScriptedServer server({{C("hello")}, {C("again")}});
  Client client(server, "LocalHost");  // no name look-up for localhost in any letter case
  EXPECT_FALSE(client.connection.connected());
  EXPECT_EQ(messageOf<NotConnectedError>([&] { client.connection.writeLine("x"); }), "Nicht verbunden");
  client.connection.connect();
  EXPECT_TRUE(client.connection.connected());
  EXPECT_EQ(messageOf<AlreadyConnectedError>([&] { client.connection.connect(); }), "Verbindung besteht bereits.");
  client.connection.write("");  // nothing is sent
  client.connection.writeLine("hello");
  client.connection.disconnect();
  EXPECT_FALSE(client.connection.connected());
  EXPECT_EQ(messageOf<NotConnectedError>([&] { client.connection.writeLine("x"); }), "Nicht verbunden");
  client.connection.connect();
  client.connection.writeLine("again");
  client.connection.disconnect();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(TcpConnectionTest, ConnectFailures) {
  // A port on which nothing listens: bind one, note it, close it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the system pick a free port, which getsockname reads back.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);

  TcpConnection connection;
  connection.setHost("127.0.0.1");
  connection.setPort(ntohs(address.sin_port));
  // The SocketError text is the number and the message separated by CR LF.
  EXPECT_EQ(messageOf<SocketError>([&] { connection.connect(); }), "Socket-Fehler # 10061\r\nVerbindung abgelehnt.");
  // The failed connect left no open socket behind: the next one tries again.
  EXPECT_EQ(messageOf<SocketError>([&] { connection.connect(); }), "Socket-Fehler # 10061\r\nVerbindung abgelehnt.");
  EXPECT_FALSE(connection.connected());

  // An empty host fails as a look-up error, not as a refused connect.
  connection.setHost("");
  EXPECT_EQ(messageOf<SocketError>([&] { connection.connect(); }), "Socket-Fehler # 11001\r\nHost nicht gefunden.");

  connection.setHost("127.0.0.1");
  connection.setPort(65536 + 25);  // not cut down to port 25
  EXPECT_EQ(messageOf<SocketError>([&] { connection.connect(); }),
            "Socket-Fehler # 10049\r\nDie angeforderte Adresse kann nicht zugewiesen werden.");
}

// A name other than "localhost" goes through the resolver. Only a name that /etc/hosts maps to
// 127.0.0.1 is used, so that no name server is asked.
TEST(TcpConnectionTest, ConnectsByNameLookUp) {
  std::ifstream hosts("/etc/hosts");
  std::string name;
  for (std::string line; name.empty() && std::getline(hosts, line);) {
    std::istringstream words(line);
    std::string address, alias;
    words >> address;
    if (address != "127.0.0.1") continue;
    while (words >> alias) {
      if (alias[0] == '#') break;
      if (alias != "localhost") {
        name = alias;
        break;
      }
    }
  }
  if (name.empty()) GTEST_SKIP() << "/etc/hosts names no other host on 127.0.0.1";
  ScriptedServer server({{S("220 found")}});
  Client client(server, name);
  client.connection.connect();
  EXPECT_EQ(client.connection.readReply({220}), 220);
  client.connection.disconnect();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(TcpConnectionTest, AConnectThatWaitsTooLongFails) {
  // A listener with a full accept queue leaves further connects unanswered.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A backlog of 0 lets the accept queue fill after very few connects. Up to eight clients with
  // 300 ms connect time-outs are tried until one times out.
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  std::vector<std::unique_ptr<TcpConnection>> filling;
  std::string message;
  for (int i = 0; i < 8 && message.empty(); ++i) {
    auto connection = std::make_unique<TcpConnection>();
    connection->setHost("127.0.0.1");
    connection->setPort(ntohs(address.sin_port));
    connection->setConnectTimeout(300);
    try {
      connection->connect();
    } catch (const SocketError& error) {
      message = error.what();
      EXPECT_EQ(error.code(), 10060);
    }
    // The connections are kept alive in the vector so that they go on occupying the queue.
    filling.push_back(std::move(connection));
  }
  ::close(listener);
  EXPECT_EQ(message, "Socket-Fehler # 10060\r\nZeitüberschreitung bei Verbindung.");
}

// The server closes at once, and finish() plus the pause let the close reach the client before the
// first write.
TEST(TcpConnectionTest, APeerThatIsGoneDoesNotKillTheProcessOnWrite) {
  ScriptedServer server({{Close()}});
  Client client(server);
  client.connection.connect();
  server.finish();
  usleep(100 * 1000);
  // The first writes may still be accepted by the system; later ones fail with an error, never
  // with a signal.
  std::string message;
  // Up to 50 writes of 1000 bytes, 10 ms apart, give the system time to report that the peer is
  // gone. The loop stops at the first error.
  for (int i = 0; i < 50 && message.empty(); ++i) {
    try {
      client.connection.writeLine(std::string(1000, 'z'));
      usleep(10 * 1000);
    } catch (const NetError& error) {
      message = error.what();
    }
  }
  EXPECT_FALSE(message.empty());
  // A failed write also leaves the connection marked as closed.
  EXPECT_FALSE(client.connection.connected());
}

TEST(DottedIpv4Test, FourWholeNumbersFrom0To255) {
  struct Case {
    std::string text;
    bool dotted;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x7f000001}, {"0.0.0.0", true, 0},        {"255.255.255.255", true, 0xffffffff},
      {"010.0.0.1", true, 0x0a000001}, {"10.0.0.256", false, 0},    {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},         {"1..2.3", false, 0},        {"", false, 0},
      {"a.b.c.d", false, 0},           {"1.2.3.4.", false, 0},      {" 1.2.3.4", false, 0},
      {"-1.2.3.4", false, 0},          {"99999999999.1.1.1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseDottedIpv4(c.text);
    ASSERT_EQ(parsed.has_value(), c.dotted);
    if (c.dotted) {
      EXPECT_EQ(*parsed, c.address);
    }
  }
}

}  // namespace
}  // namespace dz::mail
