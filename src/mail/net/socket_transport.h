#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/net/transport.h"

namespace dz::mail {

/// A blocking IPv4 TCP client socket (POSIX sockets, `poll` for readiness).
///
/// `open` creates the socket (failure: `InvalidSocketError`), binds it to any local address and
/// port 0 (address in use: `CouldNotBindSocketError`), resolves the host ("localhost" in any letter
/// case is 127.0.0.1, a dotted IPv4 text is used as it is, anything else is looked up with
/// `getaddrinfo`, the first IPv4 answer taken; a failed look-up is `SocketError` 11001) and
/// connects within the time-out (`SocketError` 10060 when it runs out, the code of the failure
/// otherwise, e.g. 10061 refused). A port outside 0 to 65535 fails with `SocketError` 10049 before
/// any socket is made. Not thread-safe.
class SocketTransport final : public Transport {
 public:
  SocketTransport() = default;
  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  void open(const std::string& host, int port, int timeoutMs) override;
  bool isOpen() const override { return fd_ >= 0; }
  void close() noexcept override;
  bool waitReadable(int timeoutMs) override;
  std::size_t receive(char* buffer, std::size_t size) override;
  std::size_t send(std::string_view bytes, int timeoutMs) override;

  /// The addresses of the open connection, dotted IPv4 text and port; empty and 0 before.
  const std::string& peerIp() const { return peerIp_; }
  int peerPort() const { return peerPort_; }
  const std::string& localIp() const { return localIp_; }
  int localPort() const { return localPort_; }
  /// The socket's descriptor, -1 when none is open. Stays owned by the transport.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string peerIp_;
  int peerPort_ = 0;
  std::string localIp_;
  int localPort_ = 0;
};

/// Polls one descriptor for `events` (POLLIN, POLLOUT), resuming after signals. `timeoutMs` 0 waits
/// without limit. Returns the revents, or 0 when the time ran out. Throws `SocketError` when `poll`
/// fails.
short pollFor(int fd, short events, int timeoutMs);

/// The address in host byte order when `text` is four parts separated by "." each of which is a
/// whole decimal number from 0 to 255 (leading zeros allowed); nothing otherwise.
std::optional<std::uint32_t> parseDottedIpv4(std::string_view text);

}  // namespace dz::mail
