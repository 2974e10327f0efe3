/*
 * Implements the POSIX socket side of the transport. `open` binds to a system-chosen local port
 * and resolves the host through `resolve`: first the loopback name, then dotted text via
 * `parseDottedIpv4`, then `getaddrinfo`. It connects without blocking under `pollFor`, then
 * restores blocking mode and records both addresses. `receive` blocks in `recv`; `send` never
 * blocks inside `send` itself and instead waits in `pollFor` while the peer takes no more. Every
 * wait goes through `pollFor`, which also watches the current run's cancel signal and turns a
 * raised one into `CancelledError`.
 */
#include "mail/net/socket_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "mail/net/cancel_signal.h"
#include "mail/net/net_errors.h"
#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

using ascii::equalsIgnoringCase;

using Clock = std::chrono::steady_clock;

}  // namespace

short pollFor(int fd, short events, int timeoutMs) {
  // The deadline is fixed once, so a poll resumed after EINTR waits only for the time still left:
  // with 5000 ms and a signal after 2000 ms, the next poll waits about 3000 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A run the user can cancel: its signal is watched beside the socket.
  const CancelSignal* cancel = currentCancelSignal();
  for (;;) {
    // Any timeoutMs of 0 or below keeps -1, which `poll` takes as no limit.
    int wait = -1;
    if (timeoutMs > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    // Without a cancel signal only the first entry is passed to `poll`, so the -1 descriptor is
    // never looked at.
    pollfd p[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->fd() : -1, POLLIN, 0}};
    int rc = ::poll(p, cancel != nullptr ? 2 : 1, wait);
    // Cancellation is checked before the socket's result, so a raised signal wins even when the
    // socket became ready at the same moment.
    if (cancel != nullptr && (p[1].revents & POLLIN) != 0) throw CancelledError();
    if (rc > 0) return p[0].revents;
    if (rc == 0) return 0;
    // Only EINTR loops; every other `poll` failure is thrown with the code derived from errno.
    if (errno != EINTR) throw SocketError(socketCodeFromErrno(errno));
  }
}

namespace {

std::string dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}


// Turns a `getaddrinfo` failure into a SocketError code; any failure not listed gives 11001, the
// failed look-up of the class comment.
int lookUpFailureCode(int gaiError) {
  switch (gaiError) {
    case EAI_AGAIN: return 11002;  // temporary failure of the name server
    case EAI_MEMORY: return 10055;
    case EAI_SYSTEM: return socketCodeFromErrno(errno);
    default: return 11001;
  }
}

// The IPv4 address of `host`, in network byte order.
in_addr resolve(const std::string& host) {
  in_addr result{};
  if (equalsIgnoringCase(host, "LOCALHOST")) {
    result.s_addr = htonl(INADDR_LOOPBACK);
    return result;
  }
  if (auto address = parseDottedIpv4(host)) {
    result.s_addr = htonl(*address);
    return result;
  }
  // An empty name, or one holding a NUL that c_str() would cut short, fails as a failed look-up
  // without asking the resolver.
  if (host.empty() || host.find('\0') != std::string::npos) throw SocketError(11001);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    throw SocketError(rc != 0 ? lookUpFailureCode(rc) : 11001);
  }
  // With AF_INET in the hints every answer carries a sockaddr_in, so the cast holds; only the
  // first answer is used.
  result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return result;
}

}  // namespace

std::optional<std::uint32_t> parseDottedIpv4(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find('.', pos);
    std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // An empty part rejects empty text, a leading or trailing dot and "1..2.3".
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so a long run of digits cannot overflow `value`; leading zeros
      // pass, "010" is 10.
      if (value > 255) return std::nullopt;
    }
    address = (address << 8) | value;
    ++parts;
    if (end == std::string_view::npos) break;
    // A fifth part is refused before it is parsed, as in "1.2.3.4.5".
    if (parts == 4) return std::nullopt;
    pos = end + 1;
  }
  // Fewer than four parts, as in "1.2.3", are refused.
  if (parts != 4) return std::nullopt;
  return address;
}

SocketTransport::~SocketTransport() { close(); }

void SocketTransport::open(const std::string& host, int port, int timeoutMs) {
  // Closing first lets an open transport be reopened without leaking the old descriptor.
  close();
  // A port number outside 16 bits would otherwise be cut down to some other port.
  if (port < 0 || port > 65535) throw SocketError(10049);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw InvalidSocketError();
  try {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    // Port 0 lets the system pick the local port.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      if (errno == EADDRINUSE) throw CouldNotBindSocketError();
      throw SocketError(socketCodeFromErrno(errno));
    }

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr = resolve(host);
    peer.sin_port = htons(static_cast<std::uint16_t>(port));

    // Connect without blocking so that the time-out applies, then go back to blocking mode.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) throw SocketError(socketCodeFromErrno(errno));
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      // EINTR is treated like EINPROGRESS: the connect goes on in the background and is waited for
      // below.
      if (errno != EINPROGRESS && errno != EINTR) throw SocketError(socketCodeFromErrno(errno));
      // A 0 from pollFor means the time ran out; a timeoutMs of 0 or below waits without limit.
      if (pollFor(fd_, POLLOUT, timeoutMs) == 0) throw SocketError(10060);
      int error = 0;
      socklen_t length = sizeof error;
      // SO_ERROR holds the outcome of the background connect; when getsockopt itself fails, its
      // own errno is reported instead.
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error != 0) throw SocketError(socketCodeFromErrno(error));
    }
    // Restores the flags as read before O_NONBLOCK was added.
    if (::fcntl(fd_, F_SETFL, flags) != 0) throw SocketError(socketCodeFromErrno(errno));
    // Every command goes out with a send of its own; without this, a short command behind another
    // send waits for the peer's delayed acknowledgement (tens of milliseconds per command).
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    sockaddr_in address{};
    socklen_t length = sizeof address;
    // If either address query fails, its fields stay empty and 0 rather than failing the open.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      localIp_ = dotted(address);
      localPort_ = ntohs(address.sin_port);
    }
    length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      peerIp_ = dotted(address);
      peerPort_ = ntohs(address.sin_port);
    }
  } catch (...) {
    // Any failure after the socket exists closes it, so a failed open leaves no descriptor and no
    // addresses behind.
    close();
    throw;
  }
}

// Does nothing when nothing is open, so calling it twice is harmless. It shuts down the send side
// so the peer sees the end of the stream, then frees the descriptor and clears the addresses.
void SocketTransport::close() noexcept {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  ::close(fd_);
  fd_ = -1;
  peerIp_.clear();
  localIp_.clear();
  peerPort_ = localPort_ = 0;
}

bool SocketTransport::waitReadable(int timeoutMs) {
  if (fd_ < 0) throw SocketError(10038);
  return pollFor(fd_, POLLIN, timeoutMs) != 0;
}

std::size_t SocketTransport::receive(char* buffer, std::size_t size) {
  if (fd_ < 0) throw SocketError(10038);
  for (;;) {
    // Blocking recv; a return of 0, the peer having ended the stream, is passed on as it is, and
    // EINTR retries.
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw SocketError(socketCodeFromErrno(errno));
  }
}

std::size_t SocketTransport::send(std::string_view bytes, int timeoutMs) {
  if (fd_ < 0) throw SocketError(10038);
  for (;;) {
    // MSG_DONTWAIT keeps this one call non-blocking although the socket is in blocking mode, so
    // the time-out below governs waiting. MSG_NOSIGNAL turns a write to a closed peer into an
    // EPIPE error rather than SIGPIPE. The call may take fewer bytes than offered; the caller
    // sends the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SocketError(socketCodeFromErrno(errno));
    // The peer does not take more now: wait until it does, within the time-out.
    if (pollFor(fd_, POLLOUT, timeoutMs) == 0) throw SocketError(10060);
  }
}

}  // namespace dz::mail
