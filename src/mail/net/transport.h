#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mail/net/net_errors.h"

namespace dz::mail {

/// The byte stream under a `TcpConnection`: one client socket (or, in tests and fuzzing, a stand-in).
///
/// The connection creates its transport at `connect` and frees it at `disconnect`; its own kind of
/// transport (chosen by the security of its port) is made anew at every connect, one from a
/// caller's factory is made once and reused. Failures throw the errors of net_errors.h
/// (`SocketError` with its code and so on). Not thread-safe.
class Transport {
 public:
  virtual ~Transport() = default;

  /// Opens a new socket and connects it to `host`:`port`. `host` is "localhost" in any letter
  /// case, a dotted IPv4 address or a name to look up. `timeoutMs` 0 waits as long as the system
  /// does; otherwise a connect that takes longer fails with `SocketError` 10060.
  /// On failure the socket is closed again before the error propagates.
  /// Precondition: not open.
  virtual void open(const std::string& host, int port, int timeoutMs) = 0;

  /// Whether a socket is open.
  virtual bool isOpen() const = 0;

  /// Shuts down the sending side and closes the socket; nothing when none is open. Never throws.
  virtual void close() noexcept = 0;

  /// Waits until the socket is readable (data, end of stream or an error pending). `timeoutMs` 0
  /// waits without limit. Returns false when the time ran out. Precondition: open.
  virtual bool waitReadable(int timeoutMs) = 0;

  /// Receives up to `size` bytes into `buffer`; returns the count, 0 at the end of the stream.
  /// Throws `SocketError` on a receive error (the socket stays as it is). Precondition: open.
  virtual std::size_t receive(char* buffer, std::size_t size) = 0;

  /// Sends some of `bytes` (at least one byte unless the peer accepts none); returns the count
  /// accepted. Waits at most `timeoutMs` (0: without limit) for the peer to accept anything, then
  /// fails with `SocketError` 10060. Throws `SocketError` on a send error. Never raises SIGPIPE.
  /// Precondition: open, `bytes` not empty.
  virtual std::size_t send(std::string_view bytes, int timeoutMs) = 0;

  /// Turns the open plain connection into a TLS one (after the protocol's STARTTLS step): the
  /// handshake and the check of the server's certificate for `host`, within `timeoutMs` (0: without
  /// limit). Fails with `TlsError`, the socket closed then. A transport that cannot encrypt (this
  /// default) fails with `TlsError` and leaves the socket as it is. Precondition: open.
  virtual void startTls(const std::string& host, int timeoutMs);
};

}  // namespace dz::mail
