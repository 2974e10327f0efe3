#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mail/net/socket_transport.h"
#include "mail/net/transport.h"

struct ssl_st;

namespace dz::mail {

/// A TCP client socket with TLS (OpenSSL): either from the first byte (`Start::AtConnect`, POP3 on
/// 995, SMTP on 465) or plain until `startTls` (`Start::OnRequest`, for STARTTLS).
///
/// The handshake asks for TLS 1.2 or newer and checks the server's certificate against the
/// system's trust store (with `SSL_CERT_FILE` / `SSL_CERT_DIR` when set) and against the host as
/// the user typed it: a dotted IPv4 address must be named in the certificate as that address,
/// a name (also "localhost") as that name, which is sent as SNI too. The trust store is read at the
/// first handshake of the process and again only when those two variables change. The handshake
/// counts as part of the connect: `open` spends one time-out on both. Every failure of the
/// handshake is a `TlsError` naming the host and the reason in plain words, and closes the socket.
///
/// Above the handshake the transport behaves like `SocketTransport`: `receive` returns 0 at the
/// end of the stream, whether or not the server said goodbye in TLS (close_notify) first; a socket
/// failure is `SocketError` with its code; a broken TLS record is `TlsError`. `close` sends the
/// TLS goodbye when the connection is still sound, without waiting for the server's. Reads and
/// writes that OpenSSL must repeat are repeated within the caller's time-outs. Never raises
/// SIGPIPE. Not thread-safe.
class TlsTransport final : public Transport {
 public:
  enum class Start { AtConnect, OnRequest };

  explicit TlsTransport(Start start) : start_(start) {}
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  void open(const std::string& host, int port, int timeoutMs) override;
  bool isOpen() const override { return socket_.isOpen(); }
  void close() noexcept override;
  bool waitReadable(int timeoutMs) override;
  std::size_t receive(char* buffer, std::size_t size) override;
  std::size_t send(std::string_view bytes, int timeoutMs) override;
  void startTls(const std::string& host, int timeoutMs) override;

  /// Whether the handshake is done and the bytes go encrypted.
  bool encrypted() const { return ssl_ != nullptr; }
  /// The protocol version agreed on ("TLSv1.3", ...); empty before the handshake.
  std::string protocolVersion() const;

 private:
  // How an OpenSSL call on the open connection ended when it did not succeed.
  struct Failure {
    enum class Kind { Retry, EndOfStream, Socket, Tls } kind;
    short waitFor = 0;   // Retry: the poll events that let the call go on
    int code = 0;        // Socket: the Windows Sockets code
    std::string reason;  // Tls: the reason in plain words
  };

  void handshake(const std::string& host, int timeoutMs);
  Failure failureOf(int result, int savedErrno);
  // Reports a failure that ends the connection: 0 for the end of the stream, else throws.
  std::size_t report(const Failure& failure);

  Start start_;
  SocketTransport socket_;
  ssl_st* ssl_ = nullptr;
  std::string host_;
  // The failure that ended the encrypted stream; every later read reports it again.
  std::optional<Failure> broken_;
};

}  // namespace dz::mail
