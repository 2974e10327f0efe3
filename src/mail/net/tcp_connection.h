#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message/line_channel.h"
#include "mail/net/net_errors.h"
#include "mail/net/reply.h"
#include "mail/net/security.h"
#include "mail/net/transport.h"

namespace dz::mail {

/// Creates the transport of a connection; the default makes one for the connection's `security()`.
using TransportFactory = std::function<std::unique_ptr<Transport>()>;

/// A blocking line-oriented TCP client connection: connects to `host`:`port`, reads the server's
/// byte stream as lines through an input buffer, writes lines unbuffered, and exchanges commands
/// and replies with a three-character code. Base of the POP3 and SMTP clients; the message reader
/// and writer work through its `LineChannel` side.
///
/// Every failure throws one of the errors of net_errors.h. After an error the connection keeps the
/// state it had reached (an open socket stays open) unless the operation says otherwise.
/// Time-outs: `connect` and every read wait at most the set time (60 s unless changed; 0 means
/// without limit); a read that runs out fails with `ReadTimeoutError`, a connect with
/// `SocketError` 10060. Not thread-safe; one thread uses a connection at a time.
class TcpConnection : public LineChannel {
 public:
  static constexpr int kDefaultTimeoutMs = 60000;
  static constexpr int kDefaultMaxLineLength = 16384;
  /// Most bytes taken from the socket per receive.
  static constexpr std::size_t kReceiveSize = 256 * 1024;

  explicit TcpConnection(TransportFactory factory = {});
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void setHost(std::string host) { host_ = std::move(host); }
  const std::string& host() const { return host_; }
  void setPort(int port) { port_ = port; }
  int port() const { return port_; }
  /// Milliseconds a read waits for data; 0 waits without limit. Also bounds a send that the peer
  /// does not accept.
  void setReadTimeout(int ms) { readTimeoutMs_ = ms; }
  int readTimeout() const { return readTimeoutMs_; }
  /// Milliseconds `connect(-1)` waits for the connection; 0 leaves it to the operating system.
  void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
  int connectTimeout() const { return connectTimeoutMs_; }
  /// Longest line a line read accepts (bytes before the LF, a CR counting); 0 means no limit.
  void setMaxLineLength(int length) { maxLineLength_ = length; }
  int maxLineLength() const { return maxLineLength_; }

  /// The protection this connection gets, which picks the default transport: a `TlsTransport`
  /// that starts TLS at connect for `Tls`, one that can start it on request for the STARTTLS
  /// kinds, a `SocketTransport` for `Plain`. The plain connection says `Plain`; the clients choose
  /// by their port.
  virtual Security security() const { return Security::Plain; }

  /// Opens the connection. `timeoutMs` −1 means `connectTimeout()`; a TLS handshake at connect
  /// counts as part of it. Empties the input buffer. Fails with `AlreadyConnectedError` when the
  /// socket is open, and with the errors of `Transport::open` (the socket is closed again then).
  virtual void connect(int timeoutMs = -1);

  /// Closes the socket (sending side shut down first) and frees the transport; bytes not read are
  /// dropped. Nothing when not connected. The clients override it to say goodbye first.
  virtual void disconnect();

  /// Closes the socket and frees the transport without any goodbye; never throws.
  void abort() noexcept;

  /// Whether a socket is open (after noticing an ended stream, the socket is closed).
  bool connected();

  // --- LineChannel

  /// `readLine("\n", -1, -1)`.
  std::string readLine() override;
  /// `readLineView("\n", -1, -1)`.
  std::string_view readLineView() override;
  /// Sends the bytes unbuffered. Nothing for empty bytes. Fails with `NotConnectedError` when not
  /// open, `ConnectionClosedGracefully` when the peer ended the stream, `SocketError` on a send
  /// error (10053, 10054, 10058 close the socket).
  void write(std::string_view bytes) override;
  /// `write` of the line followed by CR LF, in one send.
  void writeLine(std::string_view line) override;

  /// Reads the next line, ending at `terminator` (empty: LF); with the LF terminator one CR right
  /// before it is dropped as well. `timeoutMs` −1 means `readTimeout()`; `maxLength` −1 means
  /// `maxLineLength()`.
  ///
  /// Fails with `MaxLineLengthExceeded` (the buffer keeps its bytes) when more than `maxLength`
  /// bytes come before the terminator, `ReadTimeoutError` when `timeoutMs` is −1 and the time runs
  /// out, `ConnectionClosedGracefully` when the stream had ended and no complete line is left.
  /// When the peer ends the stream behind a partial line, the call returns an empty line and marks
  /// `readTimedOut()`; the partial bytes are never returned and the next read fails. The same
  /// (empty line and mark) when an explicit `timeoutMs` runs out.
  std::string readLine(std::string_view terminator, int timeoutMs = -1, int maxLength = -1);

  /// `readLine` without a copy: the view points into the input buffer and stays valid until the
  /// next read call on this connection (any line, byte or reply read), `connect` or destruction.
  std::string_view readLineView(std::string_view terminator, int timeoutMs = -1, int maxLength = -1);

  /// Whether the last `readLine` ended without a line (see there).
  bool readTimedOut() const { return readTimedOut_; }

  /// `readLine` until a line is not empty once trimmed of blanks and control characters; returns
  /// it trimmed. More than `kMaxReplyLines` blank lines in a row fail with `ReplyTooLongError`.
  std::string readNonEmptyLine();

  /// Reads and drops the input up to and including the next line equal to `wanted` (CR LF or LF
  /// ended), in bounded memory however long the lines before it are; the input is taken to start
  /// at the beginning of a line. Fails like `readLine` (time-out, closed connection), and with
  /// `TransferLimitError` under a `limitTransfer` bound. For leaving a message that could not be
  /// read, so the dialogue can go on behind it.
  void skipThroughLine(std::string_view wanted);

  /// Exactly `count` bytes (nothing when `count` <= 0). Fails like `readLine`.
  std::string readBytes(long count);

  /// Bounds on one long transfer (a fetched message), against a server that never ends it.
  struct TransferLimit {
    /// Most bytes taken from the network from `limitTransfer` on.
    std::uint64_t maxBytes = 0;
    /// Time allowed from `limitTransfer` on ...
    std::chrono::milliseconds time{0};
    /// ... and more for each MiB taken since, so that a large transfer on a slow line may last.
    std::chrono::milliseconds timePerMiB{0};
  };

  /// Bounds every read from now on until `endTransferLimit` (or the next `limitTransfer`, `connect`
  /// or `abort`): a receive that takes the count of bytes taken since past `maxBytes`, or a wait
  /// that would last past the allowed time, fails with `TransferLimitError` (the connection stays
  /// as it is). Each read still waits at most the read time-out as well.
  void limitTransfer(const TransferLimit& limit);
  /// Lifts the bound of `limitTransfer`.
  void endTransferLimit() { limit_.reset(); }
  /// Bytes taken from the network since `limitTransfer`; 0 without a bound.
  std::uint64_t transferredBytes() const { return limit_ ? limit_->taken : 0; }

  /// `writeLine` for each line in order.
  void writeLines(std::span<const std::string> lines);

  /// Reads one reply (continuation lines while the 4th character of the first is "-"), stores it
  /// as `lastReply()` and checks its code: an empty `allowed` accepts any code, otherwise a code
  /// not in it fails with `ReplyError` carrying the code and `Reply::joinedText()`. Returns the
  /// numeric code. A reply of more than `kMaxReplyLines` lines fails with `ReplyTooLongError`.
  virtual int readReply(std::initializer_list<int> allowed = {});

  /// `writeLine(command)` and then `readReply(allowed)`.
  int sendCommand(std::string_view command, std::initializer_list<int> allowed = {});

  /// The most recent reply read.
  const Reply& lastReply() const { return lastReply_; }

 protected:
  Reply& mutableLastReply() { return lastReply_; }

  /// Reads the lines of one reply as `readReply` does, without parsing or checking them.
  std::vector<std::string> readReplyLines();

  /// Fails with `ReplyError` unless `allowed` is empty or holds `lastReply().numericCode`.
  void checkReply(std::initializer_list<int> allowed) const;

  /// Turns the open plain connection into a TLS one after the protocol's STARTTLS exchange: drops
  /// whatever the server sent after its answer (it was not protected), then the handshake and
  /// certificate check for `host()` within `connectTimeout()`. Fails with `TlsError` (the socket is
  /// closed then, or left as it is when the transport cannot encrypt) or `NotConnectedError`.
  void startTls();

  /// Writes `command` (the protocol's goodbye) when connected, without reading its reply, then
  /// closes the connection, also when writing failed (whose error then propagates).
  void sayGoodbyeAndClose(std::string_view command);

 private:
  std::size_t buffered() const { return end_ - readPos_; }
  std::string_view unreadBytes() const;
  void consume(std::size_t count);
  void checkForDisconnection(bool raise, bool ignoreBuffer);
  long readFromNetwork(bool raiseIfDisconnected, int timeoutMs, bool raiseOnTimeout);
  bool isOpen() const;
  void closeSocket() noexcept;

  // Milliseconds until the bound of `limitTransfer` runs out (at least 1); throws when it has.
  int transferMsLeft() const;

  struct ActiveLimit {
    TransferLimit limit;
    std::chrono::steady_clock::time_point start;
    std::uint64_t taken = 0;
  };

  TransportFactory factory_;
  std::unique_ptr<Transport> transport_;
  std::string host_;
  int port_ = 0;
  int readTimeoutMs_ = kDefaultTimeoutMs;
  int connectTimeoutMs_ = kDefaultTimeoutMs;
  int maxLineLength_ = kDefaultMaxLineLength;

  // Input buffer: unread bytes are storage_[readPos_, end_). Consumed bytes are only dropped
  // (moved out of the way) right before the next receive, so that a line handed out as a view
  // stays where it is until the next read call.
  std::vector<char> storage_;
  std::size_t readPos_ = 0;
  std::size_t end_ = 0;
  bool closedGracefully_ = false;
  bool readTimedOut_ = false;
  std::optional<ActiveLimit> limit_;
  Reply lastReply_;
};

}  // namespace dz::mail
