/*
 * Buffers a connection's bytes for line-based protocols on top of a `Transport`, which is chosen
 * by the port's security or made by the factory. Reads land in `storage_`, with `readPos_` to
 * `end_` as the unread window. `readLineView`, `readBytes`, `skipThroughLine` and `readReplyLines`
 * take from that window and call `readFromNetwork` when it runs short. `closedGracefully_` marks
 * that the peer ended the stream, and `checkForDisconnection` turns it into
 * `ConnectionClosedGracefully` once the buffer is used up, or at once where the caller ignores
 * buffered bytes. An optional transfer limit bounds both the bytes read and the time reads may
 * take.
 */
#include "mail/net/tcp_connection.h"

#include "mail/net/cancel_signal.h"

#include <algorithm>
#include <cstring>

#include "mail/net/socket_transport.h"
#include "mail/net/tls_transport.h"

namespace dz::mail {

TcpConnection::TcpConnection(TransportFactory factory) : factory_(std::move(factory)) {}

TcpConnection::~TcpConnection() { abort(); }

bool TcpConnection::isOpen() const { return transport_ && transport_->isOpen(); }

void TcpConnection::closeSocket() noexcept {
  closedGracefully_ = true;
  if (transport_) transport_->close();
}

namespace {

std::unique_ptr<Transport> transportFor(Security security) {
  switch (security) {
    case Security::Tls: return std::make_unique<TlsTransport>(TlsTransport::Start::AtConnect);
    case Security::StartTls:
    case Security::StartTlsWhenOffered: return std::make_unique<TlsTransport>(TlsTransport::Start::OnRequest);
    case Security::Plain: break;
  }
  return std::make_unique<SocketTransport>();
}

}  // namespace

void TcpConnection::connect(int timeoutMs) {
  // Only an open transport counts; a closed one is reused below.
  if (transport_ && transport_->isOpen()) throw AlreadyConnectedError();
  // A cancelled run opens no new connection.
  if (const CancelSignal* cancel = currentCancelSignal(); cancel != nullptr && cancel->raised()) throw CancelledError();
  // With a factory, an existing but closed transport is reopened, and the factory is called only
  // when none exists; `abort` drops the transport, so it is called again after a disconnect.
  if (!factory_) {
    // The port may have changed since the last connect, and with it the kind of transport.
    transport_ = transportFor(security());
  } else if (!transport_) {
    transport_ = factory_();
  }
  // Clears the reading state of the previous connection, so its buffered bytes, end mark, time-out
  // flag or limit do not carry over.
  readPos_ = end_ = 0;
  closedGracefully_ = false;
  readTimedOut_ = false;
  limit_.reset();
  // A timeoutMs of -1 takes connectTimeoutMs_.
  transport_->open(host_, port_, timeoutMs == -1 ? connectTimeoutMs_ : timeoutMs);
}

void TcpConnection::disconnect() { abort(); }

void TcpConnection::startTls() {
  // Raises even when bytes are buffered, since those are discarded below anyway.
  checkForDisconnection(true, true);
  if (!isOpen()) throw NotConnectedError();
  // Bytes that came behind the server's go-ahead were sent in the clear; they are not trusted as
  // part of the encrypted dialogue.
  readPos_ = end_ = 0;
  transport_->startTls(host_, connectTimeoutMs_);
}

void TcpConnection::sayGoodbyeAndClose(std::string_view command) {
  // Writes the command only while connected; its reply is never read.
  if (connected()) {
    try {
      writeLine(command);
    } catch (...) {
      // Named with its class so that an override such as SmtpClient::disconnect, which itself
      // writes "QUIT", is not run again from here.
      TcpConnection::disconnect();
      throw;
    }
  }
  TcpConnection::disconnect();
}

void TcpConnection::abort() noexcept {
  // Also run by the destructor, so it must not throw; the limit goes first so that no allowance
  // outlives the connection.
  limit_.reset();
  closeSocket();
  transport_.reset();
}

bool TcpConnection::connected() {
  checkForDisconnection(false, false);
  return isOpen();
}

void TcpConnection::checkForDisconnection(bool raise, bool ignoreBuffer) {
  if (!transport_) return;
  bool disconnected;
  // Once the peer ended the stream, the transport is closed here as well, so `isOpen` reports
  // false from then on.
  if (closedGracefully_) {
    if (transport_->isOpen()) transport_->close();
    disconnected = true;
  } else {
    disconnected = !transport_->isOpen();
  }
  // With ignoreBuffer false, callers may still drain bytes that arrived before the close; with it
  // true they fail at once.
  if (disconnected && raise && (buffered() == 0 || ignoreBuffer)) throw ConnectionClosedGracefully();
}

void TcpConnection::limitTransfer(const TransferLimit& limit) {
  limit_ = ActiveLimit{limit, std::chrono::steady_clock::now(), 0};
}

// Requires limit_ to be set.
int TcpConnection::transferMsLeft() const {
  using std::chrono::milliseconds;
  const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - limit_->start);
  // The allowance grows with what came, in whole milliseconds; double keeps large counts in range.
  const double perMiB = static_cast<double>(limit_->limit.timePerMiB.count());
  // With time 10000 ms, timePerMiB 2000 ms and 3 MiB taken, 16000 ms are allowed; at 17000 ms
  // elapsed this throws the time error.
  const double allowed = static_cast<double>(limit_->limit.time.count()) +
                         perMiB * static_cast<double>(limit_->taken) / static_cast<double>(1 << 20);
  const double left = allowed - static_cast<double>(elapsed.count());
  if (left <= 0) {
    throw TransferLimitError(TransferLimitError::Kind::Time, limit_->limit.maxBytes, limit_->taken,
                             static_cast<std::int64_t>(allowed));
  }
  // The floor of 1 keeps the wait bounded, since pollFor treats 0 as no limit.
  return left >= 1e9 ? 1000000000 : std::max(1, static_cast<int>(left));
}

// Returns the bytes received. It returns -1 when the wait times out without raiseOnTimeout, and 0
// when the connection is not open and not raising, or when the peer closed while bytes remain
// buffered.
long TcpConnection::readFromNetwork(bool raiseIfDisconnected, int timeoutMs, bool raiseOnTimeout) {
  if (timeoutMs == -1) timeoutMs = readTimeoutMs_;
  checkForDisconnection(true, false);
  if (!isOpen()) {
    if (raiseIfDisconnected) throw NotConnectedError();
    return 0;
  }
  std::size_t received = 0;
  do {
    if (!transport_->isOpen()) throw ConnectionClosedGracefully();
    int waitMs = timeoutMs;
    bool cutByLimit = false;
    if (limit_) {
      const int left = transferMsLeft();
      // A wait of 0 or below would be unlimited, so the limit takes over then, as well as when its
      // time is shorter.
      if (waitMs <= 0 || left < waitMs) {
        waitMs = left;
        cutByLimit = true;
      }
    }
    if (!transport_->waitReadable(waitMs)) {
      if (cutByLimit) transferMsLeft();  // throws once the allowance has run out
      // A wait cut by the limit that woke before the allowance ran out just waits again.
      if (cutByLimit) continue;          // woken a moment early: wait for the rest
      if (raiseOnTimeout) throw ReadTimeoutError();
      return -1;
    }
    // Fully read buffers restart at 0, and past half a chunk the unread bytes move to the front.
    // Views returned by readLineView point into storage_ and become invalid once a read moves or
    // grows it.
    if (readPos_ == end_) {
      readPos_ = end_ = 0;
    } else if (readPos_ >= kReceiveSize / 2) {
      std::memmove(storage_.data(), storage_.data() + readPos_, end_ - readPos_);
      end_ -= readPos_;
      readPos_ = 0;
    }
    // Keeps room for a full chunk; doubling the size keeps growth rare.
    if (storage_.size() - end_ < kReceiveSize) {
      storage_.resize(std::max(storage_.size() * 2, end_ + kReceiveSize));
    }
    try {
      received = transport_->receive(storage_.data() + end_, kReceiveSize);
    } catch (const SocketError& error) {
      // For these two codes only, the socket is closed and the read counts as an end of stream
      // when bytes are still buffered; other errors, or an empty buffer, propagate.
      if (error.code() != 10058 && error.code() != 10053) throw;
      closeSocket();
      if (buffered() == 0) throw;
      received = 0;
    }
    if (received == 0) closedGracefully_ = true;
    end_ += received;
    if (limit_) {
      limit_->taken += received;
      // Checked after counting, so the read that crosses maxBytes fails although its bytes are
      // already in the buffer.
      if (limit_->taken > limit_->limit.maxBytes) {
        throw TransferLimitError(TransferLimitError::Kind::Bytes, limit_->limit.maxBytes, limit_->taken, 0);
      }
    }
    // Throws when the stream ended and nothing is buffered; otherwise the loop repeats only while
    // nothing came and the connection is still open.
    checkForDisconnection(true, false);
  } while (received == 0 && isOpen());
  return static_cast<long>(received);
}

std::string_view TcpConnection::unreadBytes() const {
  if (buffered() == 0) return {};
  return std::string_view(storage_.data() + readPos_, buffered());
}

// Callers pass at most buffered() bytes.
void TcpConnection::consume(std::size_t count) { readPos_ += count; }

std::string TcpConnection::readLine() { return std::string(readLineView("\n", -1, -1)); }

std::string_view TcpConnection::readLineView() { return readLineView("\n", -1, -1); }

std::string TcpConnection::readLine(std::string_view terminator, int timeoutMs, int maxLength) {
  return std::string(readLineView(terminator, timeoutMs, maxLength));
}

std::string_view TcpConnection::readLineView(std::string_view terminator, int timeoutMs, int maxLength) {
  readTimedOut_ = false;
  // -1 takes maxLineLength_; 0 or below sets no limit.
  if (maxLength == -1) maxLength = maxLineLength_;
  if (terminator.empty()) terminator = "\n";
  const std::size_t limit = maxLength > 0 ? static_cast<std::size_t>(maxLength) : 0;

  // Offset from readPos_ where the next search starts: bytes before it were searched already.
  std::size_t searched = 0;
  std::size_t lineLength = 0;
  for (;;) {
    const std::string_view unread = unreadBytes();
    std::size_t found = std::string_view::npos;
    if (unread.size() <= searched) {
      // nothing new to search
    } else if (terminator.size() == 1) {
      // A one-byte terminator is searched with memchr.
      const void* hit = std::memchr(unread.data() + searched, terminator[0], unread.size() - searched);
      if (hit != nullptr) found = static_cast<std::size_t>(static_cast<const char*>(hit) - unread.data());
    } else {
      found = unread.find(terminator, searched);
    }
    if (found != std::string_view::npos) {
      // A line of exactly `limit` bytes passes; a longer one fails even though its terminator
      // arrived.
      if (limit != 0 && found > limit) throw MaxLineLengthExceeded();
      lineLength = found;
      break;
    }
    // With no terminator yet, more than `limit` unread bytes already fail.
    if (limit != 0 && unread.size() > limit) throw MaxLineLengthExceeded();
    // Backs up by the terminator's length less one, so a terminator split across two reads is
    // still found: with "\r\n" and 10 unread bytes ending in "\r", the next search starts at
    // offset 9.
    searched = unread.size() >= terminator.size() ? unread.size() - (terminator.size() - 1) : 0;

    checkForDisconnection(true, true);
    // Only the default time-out raises. An explicit one, or an end of stream with bytes still
    // buffered, returns an empty view with readTimedOut_ set.
    if (readFromNetwork(true, timeoutMs, timeoutMs == -1) <= 0) {
      readTimedOut_ = true;
      return {};
    }
  }
  std::string_view line = unreadBytes().substr(0, lineLength);
  consume(lineLength + terminator.size());
  // The CR is stripped only for the default "\n" terminator, so "ABC\r\n" reads as "ABC".
  if (terminator == "\n" && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string TcpConnection::readNonEmptyLine() {
  // Each line restarts the read time-out, so a server sending nothing but blank lines would hold
  // the connection for ever: the blank lines count as lines of the reply.
  for (std::size_t blank = 0; blank < kMaxReplyLines; ++blank) {
    std::string_view trimmed = trimControls(readLineView());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  throw ReplyTooLongError();
}

void TcpConnection::skipThroughLine(std::string_view wanted) {
  // True while the unread bytes continue a line already known not to be `wanted`.
  bool insideOtherLine = false;
  for (;;) {
    const std::string_view unread = unreadBytes();
    const std::size_t lf = unread.find('\n');
    if (lf != std::string_view::npos) {
      std::string_view line = unread.substr(0, lf);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Only whole lines are compared; insideOtherLine keeps the tail of a dropped line from
      // matching.
      const bool found = !insideOtherLine && line == wanted;
      consume(lf + 1);
      insideOtherLine = false;
      if (found) return;
      continue;
    }
    // No line end yet: a line that has grown longer than `wanted` and its CR can be dropped.
    if (insideOtherLine || unread.size() > wanted.size() + 1) {
      // A partial line that can no longer equal `wanted` plus a CR is dropped to keep the buffer
      // small: with wanted ".", ".\r" is kept, but ".x\r" is dropped and the rest of that line
      // cannot match.
      consume(unread.size());
      insideOtherLine = true;
    }
    checkForDisconnection(true, true);
    readFromNetwork(true, -1, true);
  }
}

std::string TcpConnection::readBytes(long count) {
  // A count of 0 or below returns empty text without reading.
  if (count <= 0) return {};
  const auto wanted = static_cast<std::size_t>(count);
  while (buffered() < wanted) {
    readFromNetwork(true, -1, true);
    // Once the peer has ended the stream this throws even with bytes buffered, so a short result
    // is never returned.
    checkForDisconnection(true, true);
  }
  std::string bytes(unreadBytes().substr(0, wanted));
  consume(wanted);
  return bytes;
}

void TcpConnection::write(std::string_view bytes) {
  // Empty writes return before the connection is checked.
  if (bytes.empty()) return;
  checkForDisconnection(true, true);
  if (!isOpen()) throw NotConnectedError();
  while (!bytes.empty()) {
    std::size_t sent = 0;
    try {
      // The transport may send only part of the bytes; the loop sends the rest, each wait bounded
      // by the read time-out.
      sent = transport_->send(bytes, readTimeoutMs_);
    } catch (const SocketError& error) {
      // For these codes the socket is closed so later calls see it closed, and the error is still
      // thrown.
      if (error.code() == 10058 || error.code() == 10053 || error.code() == 10054) closeSocket();
      throw;
    }
    // A send that takes nothing is treated as the peer having closed.
    if (sent == 0) {
      closedGracefully_ = true;
      checkForDisconnection(true, false);
      throw ConnectionClosedGracefully();
    }
    bytes.remove_prefix(sent);
  }
}

void TcpConnection::writeLine(std::string_view line) {
  std::string bytes;
  // Builds one buffer so that the line and its CR LF go out in a single write.
  bytes.reserve(line.size() + 2);
  bytes.append(line);
  bytes.append("\r\n");
  write(bytes);
}

void TcpConnection::writeLines(std::span<const std::string> lines) {
  for (const std::string& line : lines) writeLine(line);
}

std::vector<std::string> TcpConnection::readReplyLines() {
  std::vector<std::string> lines;
  lines.push_back(readNonEmptyLine());
  // A multi-line reply is read up to its closing line, and more than kMaxReplyLines lines fail.
  if (opensMultiLineReply(lines.front())) {
    for (;;) {
      if (lines.size() >= kMaxReplyLines) throw ReplyTooLongError();
      std::string line = readNonEmptyLine();
      const bool last = endsMultiLineReply(lines.front(), line);
      lines.push_back(std::move(line));
      if (last) break;
    }
  }
  return lines;
}

void TcpConnection::checkReply(std::initializer_list<int> allowed) const {
  // An empty list accepts any code.
  if (allowed.size() == 0) return;
  if (std::find(allowed.begin(), allowed.end(), lastReply_.numericCode) != allowed.end()) return;
  throw ReplyError(lastReply_.numericCode, lastReply_.joinedText());
}

int TcpConnection::readReply(std::initializer_list<int> allowed) {
  lastReply_ = parseReply(readReplyLines());
  checkReply(allowed);
  return lastReply_.numericCode;
}

int TcpConnection::sendCommand(std::string_view command, std::initializer_list<int> allowed) {
  // The command is checked before anything is written.
  requireSafeValue("dem Befehl", command);
  writeLine(command);
  return readReply(allowed);
}

}  // namespace dz::mail
