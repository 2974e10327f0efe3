#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "mail/net/tcp_connection.h"

namespace dz::mail {

class Message;

/// A POP3 client (the commands USER, PASS, STAT, RETR, DELE and QUIT of RFC 1939) over a
/// `TcpConnection`.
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

  explicit Pop3Client(TransportFactory factory = {});

  void setUsername(std::string name) { username_ = std::move(name); }
  const std::string& username() const { return username_; }
  void setPassword(std::string password) { password_ = std::move(password); }
  const std::string& password() const { return password_; }

  /// TLS from the first byte on port 995, plain on any other.
  Security security() const override { return pop3Security(port()); }

  /// Opens the connection, reads the greeting and logs in with "USER <name>" and "PASS
  /// <password>", each of which must be answered "+OK". User name or password holding CR, LF or
  /// NUL fail with `UnsafeValueError` before anything is sent. When the greeting or the login
  /// fails, writes "QUIT", closes and rethrows (`ReplyError` with the server's text for "-ERR").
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

  /// `fetchMessage` with the message reader: the header block into `message` and, when it ended
  /// with an empty line, the body up to the "." line. `message` is not emptied first. Fails
  /// with the reader's errors as well.
  bool fetchMessage(int number, Message& message);

  /// "DELE <number>", which must be answered "+OK"; returns true. The server removes the message
  /// when the connection ends with "QUIT".
  bool deleteMessage(int number);

  /// "CAPA" (RFC 2449), asked at most once per connection: true when the server lists
  /// "PIPELINING", that is, takes further commands before it has answered the ones sent. A server
  /// that does not know CAPA ("-ERR") gives false.
  bool canPipeline();

  /// Asks for message `number` ahead: "RETR <number>" is written now and its reply left for
  /// `fetchMessage(number, ...)`, so that the server sends the message while the caller still
  /// stores the one before. With no request open (the previous reply read to its end) this is just
  /// the next command, which any server takes. A further request while one is open is pipelining:
  /// it is written only when `canPipeline()` said yes before, else nothing happens and
  /// `fetchMessage` sends the command itself. While requests are open, only `fetchMessage` and
  /// `disconnect` may follow (`std::logic_error` otherwise).
  void requestMessage(int number);

  /// When open, reads the replies to open requests (and their messages), writes "QUIT" (its reply
  /// is not read), then closes; when that failed, closes and rethrows the error.
  void disconnect() override;

  /// Reads a reply, turns its status word into 1 or 2 and checks it against `allowed`.
  int readReply(std::initializer_list<int> allowed = {}) override;

 private:
  // Runs `operation`; on any failure closes the socket without "QUIT" and rethrows.
  template <typename Operation>
  auto closingOnFailure(Operation&& operation);

  // Fails with `std::logic_error` while requests are open: a reply read now would be theirs.
  void requireNoOpenRequests(std::string_view command) const;

  std::string username_;
  std::string password_;
  std::optional<bool> pipelining_;  // the server's answer to CAPA, once asked on this connection
  std::deque<int> requested_;       // messages asked for ahead whose replies are still unread
};

/// The message count of a "STAT" reply (see `Pop3Client::messageCount`).
int parseStatCount(const Reply& reply);

/// Turns the reply's status word into `Pop3Client::kOk` or `kErr` (stored in `reply.numericCode`);
/// fails with the unrecognised-header `NetError` otherwise.
void classifyPop3Reply(Reply& reply);

}  // namespace dz::mail
