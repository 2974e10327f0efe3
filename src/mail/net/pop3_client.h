#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "mail/net/tcp_connection.h"
#include "mail/net/tls_offers.h"

namespace dz::mail {

class Message;

/// A fetched message that the server did not end within the bounds of `Pop3Client::FetchLimits`.
/// The connection was closed without "QUIT", so nothing marked for deletion on it was deleted.
/// Messages: "message <n> is larger than <bytes>; ...", "message <n> did not arrive within
/// <time> (<bytes> came); ...", or, after the reader gave up on it, "message <n> could not be read
/// (<reason>) and the server did not end it within a further <bytes | time>; ...", each ending
/// "the connection was closed, nothing was deleted on the server".
class MessageNotEndedError : public NetError {
 public:
  /// `readFailure`: why the message was being skipped; empty when it was being read.
  MessageNotEndedError(int number, std::string_view readFailure, const TransferLimitError& limit);
};

/// A POP3 client (the commands USER, PASS, STAT, RETR, DELE and QUIT of RFC 1939, CAPA of RFC 2449
/// and STLS of RFC 2595) over a `TcpConnection`.
///
/// Replies are read with the connection's reply rules; the status word "+OK" (any letter case)
/// becomes code 1 and "-ERR" code 2, anything else fails with `NetError`
/// "Nicht erkannter POP3-Response-Header:\n\"<reply text lines, each followed by CR LF>\"".
///
/// A failed operation after the login closes the socket without "QUIT", so that deletions marked
/// on this connection are not carried out, and a later `connect` works. Not thread-safe.
class Pop3Client : public TcpConnection {
 public:
  static constexpr int kDefaultPort = 110;
  static constexpr int kOk = 1;
  static constexpr int kErr = 2;

  /// Bounds on reading one fetched message, against a server that never ends it.
  struct FetchLimits {
    /// Most bytes one message may take from the network (more than the reader's own limits let
    /// through: an attachment of 256 MiB in base64).
    std::uint64_t messageBytes = std::uint64_t{384} << 20;
    /// Time one message may take, plus `messageTimePerMiB` for each MiB that came (a message that
    /// keeps coming at 34 KiB/s or faster is never cut off by time; one that trickles in is given
    /// up after 90 s, so that a run against a server that never ends a message ends within two
    /// minutes).
    std::chrono::milliseconds messageTime = std::chrono::seconds(90);
    std::chrono::milliseconds messageTimePerMiB = std::chrono::seconds(30);
    /// Bytes and time `skipRestOfMessage` spends looking for the end of a message that the reader
    /// gave up on.
    std::uint64_t skipBytes = std::uint64_t{4} << 20;
    std::chrono::milliseconds skipTime = std::chrono::seconds(30);
  };

  explicit Pop3Client(TransportFactory factory = {});

  void setUsername(std::string name) { username_ = std::move(name); }
  const std::string& username() const { return username_; }
  void setPassword(std::string password) { password_ = std::move(password); }
  const std::string& password() const { return password_; }
  /// An OAuth 2.0 access token for the user: when not empty, `connect` logs in with SASL XOAUTH2
  /// instead of USER and PASS (the password is then unused). Empty (the default): password login.
  void setAccessToken(std::string token) { accessToken_ = std::move(token); }

  void setFetchLimits(const FetchLimits& limits) { fetchLimits_ = limits; }
  const FetchLimits& fetchLimits() const { return fetchLimits_; }

  /// Where the client notes which servers offered STLS, and looks it up; null (the default)
  /// remembers nothing. Borrowed: it must outlive the client's connections.
  void setTlsOffers(TlsOffers* offers) { offers_ = offers; }

  /// Whether the connection was upgraded with STLS.
  bool startedTls() const { return startedTls_; }

  /// TLS from the first byte on port 995; STLS when offered on any other.
  Security security() const override { return pop3Security(port()); }

  /// Opens the connection, reads the greeting and logs in with "USER <name>" and "PASS
  /// <password>", each of which must be answered "+OK". User name or password holding CR, LF or
  /// NUL fail with `UnsafeValueError` before anything is sent. When the greeting or the login
  /// fails, writes "QUIT", closes and rethrows (`ReplyError` with the server's text for "-ERR").
  ///
  /// STLS (ports other than 995): before the login the client asks "CAPA". When the server lists
  /// "STLS", the offer is noted in the `TlsOffers` store and "STLS" is sent, which must be answered
  /// "+OK"; then TLS is started (certificate checked for the host) and the login goes encrypted.
  /// When the server does not list it (or does not know CAPA), the login goes in the clear, unless
  /// the store says this server offered STLS to this user name before: then
  /// `EncryptionWithdrawnError` (after "QUIT"). A refused STLS or a failed handshake is a
  /// `TlsError`. In every failing case the user name and password were not sent.
  ///
  /// With an access token the login is "AUTH XOAUTH2 <initial response>" (RFC 5034), answered
  /// "+OK". The token goes only over TLS: without STLS on a port other than 995 the login fails
  /// with `UnencryptedOAuthError` before any of it is sent. A "-ERR", or an error continuation
  /// "+ <base64 JSON>" (answered with an empty line, after which the server's "-ERR" is read),
  /// fails with `OAuthLoginRefusedError` naming what the server said.
  void connect(int timeoutMs = -1) override;

  /// "STAT": the number of messages, the part of the reply text before its first blank (0 when the
  /// text is empty). `IntegerConversionError` when that part is not a whole number (a text without
  /// blank gives an empty part), `ReplyError` for "-ERR".
  int messageCount();

  /// "RETR <number>". On "+OK" hands the connection to `readMessage`, which must read the message
  /// up to and including its final "." line; returns true. On "-ERR" reads nothing and returns
  /// false. When the message was asked for ahead (`requestMessage`), nothing is written: its reply
  /// is read; requests are taken in the order they were made (`std::logic_error` for another
  /// number).
  bool fetchMessage(int number, const std::function<void(LineChannel&)>& readMessage);

  /// Reading message `number` is bounded by the `FetchLimits`: a server that sends more than
  /// `messageBytes` or takes longer than `messageTime` (and its growth) ends the fetch with
  /// `MessageNotEndedError`, the connection closed without "QUIT".
  ///
  /// `fetchMessage` with the message reader: the header block into `message` and, when it ended
  /// with an empty line, the body up to the "." line. `message` is not emptied first. Fails
  /// with the reader's errors as well.
  bool fetchMessage(int number, Message& message);

  /// For a `readMessage` of `fetchMessage` that gives up on the message: reads and drops the rest
  /// of it up to and including its "." line, at most `skipBytes` bytes and `skipTime` long. When
  /// the end does not come within them, fails with `MessageNotEndedError` naming the message and
  /// `readFailure` (why it was given up); `fetchMessage` then closes the connection without
  /// "QUIT". Fails like any read otherwise.
  void skipRestOfMessage(std::string_view readFailure);

  /// "DELE <number>", which must be answered "+OK"; returns true. The server removes the message
  /// when the connection ends with "QUIT".
  bool deleteMessage(int number);

  /// "CAPA" (RFC 2449), asked at most once per connection after the login: true when the server
  /// lists "PIPELINING", that is, takes further commands before it has answered the ones sent. A
  /// server that does not know CAPA ("-ERR") gives false. A list of more than `kMaxReplyLines`
  /// lines fails with `ReplyTooLongError`.
  bool canPipeline();

  /// Asks for message `number` ahead: "RETR <number>" is written now and its reply left for
  /// `fetchMessage(number, ...)`, so that the server sends the message while the caller still
  /// stores the one before. With no request open (the previous reply read to its end) this is just
  /// the next command, which any server takes. A further request while one is open is pipelining:
  /// it is written only when `canPipeline()` said yes before, else nothing happens and
  /// `fetchMessage` sends the command itself. While requests are open, only `fetchMessage` and
  /// `disconnect` may follow (`std::logic_error` otherwise).
  void requestMessage(int number);

  /// When open, reads the replies to open requests (and their messages, each within the
  /// `FetchLimits` of a message, else `MessageNotEndedError`), writes "QUIT" (its reply is not
  /// read), then closes; when that failed, closes and rethrows the error.
  void disconnect() override;

  /// As `disconnect`, but reads the server's reply to "QUIT" (within the read time-out) before it
  /// closes: true when it was "+OK", which is when the server has carried out the deletions of
  /// the session. False when the reply was "-ERR", did not come or the connection broke; the
  /// connection is closed then too. Throws only what `disconnect` throws before "QUIT".
  bool quit();

  /// Reads a reply, turns its status word into 1 or 2 and checks it against `allowed`.
  int readReply(std::initializer_list<int> allowed = {}) override;

 private:
  // Runs `operation`; on any failure closes the socket without "QUIT" and rethrows.
  template <typename Operation>
  auto closingOnFailure(Operation&& operation);

  // Fails with `std::logic_error` while requests are open: a reply read now would be theirs.
  void requireNoOpenRequests(std::string_view command) const;

  // Before the login: CAPA, and STLS when offered (see `connect`).
  void upgradeWhenOffered();
  // AUTH XOAUTH2 with the access token (see `connect`).
  void logInWithToken();
  // The capability lines after a "+OK" to CAPA, up to the "." line, calling `line` for each.
  void readCapabilities(const std::function<void(std::string_view)>& line);
  TransferLimit messageLimit() const;

  std::string username_;
  std::string password_;
  std::string accessToken_;
  FetchLimits fetchLimits_;
  TlsOffers* offers_ = nullptr;
  bool startedTls_ = false;
  int fetching_ = 0;  // the message being fetched, for the errors of `skipRestOfMessage`
  std::optional<bool> pipelining_;  // the server's answer to CAPA, once asked on this connection
  std::deque<int> requested_;       // messages asked for ahead whose replies are still unread
};

/// The message count of a "STAT" reply (see `Pop3Client::messageCount`).
int parseStatCount(const Reply& reply);

/// Turns the reply's status word into `Pop3Client::kOk` or `kErr` (stored in `reply.numericCode`);
/// fails with the unrecognised-header `NetError` otherwise.
void classifyPop3Reply(Reply& reply);

}  // namespace dz::mail
