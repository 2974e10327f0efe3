#include "mail/net/tls_transport.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "mail/message/ascii.h"
#include "mail/net/net_errors.h"

namespace dz::mail {

namespace {

using Clock = std::chrono::steady_clock;

// --- A socket BIO that sends with MSG_NOSIGNAL: OpenSSL's own writes with write(), which raises
// SIGPIPE when the peer has gone. The BIO does not own the descriptor.

struct SocketBioState {
  int fd;
  bool endOfStream = false;
};

SocketBioState* stateOf(BIO* bio) { return static_cast<SocketBioState*>(BIO_get_data(bio)); }

int bioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(stateOf(bio)->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(stateOf(bio)->fd, data, static_cast<std::size_t>(size), 0);
  if (n == 0) stateOf(bio)->endOfStream = true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long bioControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    // Lets OpenSSL tell a peer that hung up from a read that has to wait.
    case BIO_CTRL_EOF:
      return stateOf(bio)->endOfStream ? 1 : 0;
    default:
      return 0;
  }
}

int bioDestroy(BIO* bio) {
  delete stateOf(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* socketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dz socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioControl);
    BIO_meth_set_destroy(m, bioDestroy);
    return m;
  }();
  return method;
}

// Milliseconds left until `deadline` for a wait of `timeoutMs` (0: without limit, returned as 0);
// -1 when the time has run out.
int remainingMs(int timeoutMs, Clock::time_point deadline) {
  if (timeoutMs <= 0) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : -1;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    throw SocketError(socketCodeFromErrno(errno));
}

std::string openSslReason(unsigned long error) {
  const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return text != nullptr ? text : "unbekannter Fehler";
}

// The reason in plain words why the certificate was refused.
std::string certificateReason(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "das Zertifikat gilt für einen anderen Host";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "das Zertifikat ist abgelaufen";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "das Zertifikat ist noch nicht gültig";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "das Zertifikat ist selbst signiert, und dieses System vertraut ihm nicht";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "das Zertifikat ist von keiner Stelle signiert, der dieses System vertraut";
    case X509_V_ERR_CERT_REVOKED:
      return "das Zertifikat wurde widerrufen";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return "das Zertifikat verwendet einen zu schwachen Schlüssel oder eine zu schwache Signatur";
    default:
      return std::string("das Zertifikat wurde abgelehnt (") + X509_verify_cert_error_string(result) + ")";
  }
}

// The reason in plain words why the handshake failed with `error` (not a retry).
std::string handshakeFailureReason(SSL* ssl, int error) {
  const unsigned long first = ERR_peek_error();
  const int reason = ERR_GET_LIB(first) == ERR_LIB_SSL ? ERR_GET_REASON(first) : 0;
  const long verified = SSL_get_verify_result(ssl);
  if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED && verified != X509_V_OK) return certificateReason(verified);
  switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_UNKNOWN_PROTOCOL:
      return "der Server antwortet nicht mit TLS";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      return "der Server bietet kein TLS 1.2 oder neuer an";
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
      return "der Server hat die Verbindung während des TLS-Handshakes geschlossen";
    default:
      break;
  }
  // The end of the stream, a reset or a failed send: whichever the client meets first of a server
  // that hung up.
  if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
    return "der Server hat die Verbindung während des TLS-Handshakes geschlossen";
  }
  return "der TLS-Handshake ist gescheitert (" + openSslReason(first) + ")";
}

// A client context: TLS 1.2 or newer, the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR
// honoured), the peer's certificate required.
SSL_CTX* newContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(context);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Take whatever has arrived, several records at a time, rather than a header and a record per
  // receive call.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, 64 * 1024);
  // Of the TLS 1.3 suites, offer AES-128-GCM first: as strong as needed here, and with fewer AES
  // rounds the cheapest on both ends for a mailbox of attachments (servers take the client's
  // order unless told otherwise).
  SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  return context;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The client context shared by all connections, with one reference for the caller. Reading the
// system's trust store costs a good part of a second, so it is read once; anew only when
// SSL_CERT_FILE or SSL_CERT_DIR changed since.
SSL_CTX* sharedContext() {
  static std::mutex mutex;
  static SSL_CTX* context = nullptr;
  static std::string madeFor;
  const std::string settings = environment("SSL_CERT_FILE") + '\n' + environment("SSL_CERT_DIR");
  std::lock_guard<std::mutex> lock(mutex);
  if (context == nullptr || settings != madeFor) {
    SSL_CTX* fresh = newContext();
    if (fresh == nullptr) return nullptr;
    if (context != nullptr) SSL_CTX_free(context);  // connections still using it hold references
    context = fresh;
    madeFor = settings;
  }
  SSL_CTX_up_ref(context);
  return context;
}

}  // namespace

TlsTransport::~TlsTransport() { close(); }

void TlsTransport::open(const std::string& host, int port, int timeoutMs) {
  close();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  socket_.open(host, port, timeoutMs);
  if (start_ != Start::AtConnect) return;
  const int left = remainingMs(timeoutMs, deadline);
  if (left < 0) {
    socket_.close();
    throw TlsError(host, "der Server hat den TLS-Handshake nicht rechtzeitig abgeschlossen");
  }
  handshake(host, left);
}

void TlsTransport::startTls(const std::string& host, int timeoutMs) {
  if (!socket_.isOpen()) throw SocketError(10038);
  if (ssl_ != nullptr) return;
  handshake(host, timeoutMs);
}

void TlsTransport::handshake(const std::string& host, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  host_ = host;
  broken_.reset();
  // Never returns: closes the socket and throws.
  auto fail = [&](const std::string& reason) {
    close();
    throw TlsError(host, reason);
  };

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(sharedContext(), SSL_CTX_free);
  SSL* ssl = context ? SSL_new(context.get()) : nullptr;
  if (ssl == nullptr) fail("TLS kann nicht eingerichtet werden (" + openSslReason(ERR_get_error()) + ")");
  ssl_ = ssl;  // owned from here on: close() frees it
  BIO* bio = BIO_new(socketBioMethod());
  if (bio == nullptr) fail("TLS kann nicht eingerichtet werden");
  BIO_set_data(bio, new SocketBioState{socket_.fd()});
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  // The name as typed is what the certificate must name; an address is checked as an address and
  // sent without SNI, which carries names only.
  if (const auto address = parseDottedIpv4(host)) {
    // The address in its plain form (no leading zeros); should the check still refuse it, the
    // handshake ends here rather than going on without any check of the peer's identity.
    const std::string canonical =
        std::to_string(*address >> 24) + "." + std::to_string((*address >> 16) & 0xff) + "." +
        std::to_string((*address >> 8) & 0xff) + "." + std::to_string(*address & 0xff);
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), canonical.c_str()) != 1) {
      fail("die Adresse ist für TLS ungültig");
    }
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
      fail("der Hostname ist für TLS ungültig");
    }
  }
  bool timedOut = false;
  try {
    setNonBlocking(socket_.fd());
    for (;;) {
      ERR_clear_error();
      const int result = SSL_connect(ssl);
      if (result == 1) break;
      const int error = SSL_get_error(ssl, result);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
        fail(handshakeFailureReason(ssl, error));
      const int left = remainingMs(timeoutMs, deadline);
      if (left < 0 || pollFor(socket_.fd(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left) == 0) {
        timedOut = true;
        break;
      }
    }
  } catch (const SocketError&) {
    close();
    throw;
  }
  if (timedOut) fail("der Server hat den TLS-Handshake nicht rechtzeitig abgeschlossen");
  // From here a server that just hangs up ends the stream as a plain socket's would.
  SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
}

std::string TlsTransport::protocolVersion() const { return ssl_ != nullptr ? SSL_get_version(ssl_) : ""; }

void TlsTransport::close() noexcept {
  if (ssl_ != nullptr) {
    // The TLS goodbye, only on a sound connection and without waiting for the server's.
    if (!broken_ && SSL_is_init_finished(ssl_)) {
      ERR_clear_error();
      SSL_shutdown(ssl_);
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  broken_.reset();
  socket_.close();
}

TlsTransport::Failure TlsTransport::failureOf(int result, int savedErrno) {
  const int error = SSL_get_error(ssl_, result);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return {Failure::Kind::Retry, POLLIN, 0, {}};
    case SSL_ERROR_WANT_WRITE:
      return {Failure::Kind::Retry, POLLOUT, 0, {}};
    case SSL_ERROR_ZERO_RETURN:
      return {Failure::Kind::EndOfStream, 0, 0, {}};
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        if (savedErrno == 0) return {Failure::Kind::EndOfStream, 0, 0, {}};
        return {Failure::Kind::Socket, 0, socketCodeFromErrno(savedErrno), {}};
      }
      break;
    default:
      break;
  }
  return {Failure::Kind::Tls, 0, 0,
          "die verschlüsselte Verbindung ist gestört (" + openSslReason(ERR_peek_error()) + ")"};
}

std::size_t TlsTransport::report(const Failure& failure) {
  broken_ = failure;
  switch (failure.kind) {
    case Failure::Kind::Socket:
      throw SocketError(failure.code);
    case Failure::Kind::Tls:
      throw TlsError(host_, failure.reason);
    default:
      return 0;
  }
}

bool TlsTransport::waitReadable(int timeoutMs) {
  if (ssl_ == nullptr) return socket_.waitReadable(timeoutMs);
  if (broken_ || SSL_pending(ssl_) > 0) return true;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A readable socket may hold only part of a record, or records without data (session
    // tickets): look for data without taking it, and wait again while there is none.
    char byte;
    std::size_t count = 0;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_peek_ex(ssl_, &byte, 1, &count);
    const int savedErrno = errno;
    if (result == 1) return true;
    const Failure failure = failureOf(result, savedErrno);
    if (failure.kind != Failure::Kind::Retry) {
      broken_ = failure;
      return true;  // the read reports it
    }
    const int left = remainingMs(timeoutMs, deadline);
    if (left < 0 || pollFor(socket_.fd(), failure.waitFor, left) == 0) return false;
  }
}

std::size_t TlsTransport::receive(char* buffer, std::size_t size) {
  if (ssl_ == nullptr) return socket_.receive(buffer, size);
  if (broken_) return report(*broken_);
  std::size_t total = 0;
  // Takes every record that has arrived, up to `size` bytes, so that a large receive is not cut
  // down to one record.
  while (total < size) {
    std::size_t count = 0;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_read_ex(ssl_, buffer + total, size - total, &count);
    const int savedErrno = errno;
    if (result == 1) {
      total += count;
      continue;
    }
    const Failure failure = failureOf(result, savedErrno);
    if (total > 0) {
      if (failure.kind != Failure::Kind::Retry) broken_ = failure;
      break;
    }
    if (failure.kind != Failure::Kind::Retry) return report(failure);
    pollFor(socket_.fd(), failure.waitFor, 0);
  }
  return total;
}

std::size_t TlsTransport::send(std::string_view bytes, int timeoutMs) {
  if (ssl_ == nullptr) return socket_.send(bytes, timeoutMs);
  if (broken_) return report(*broken_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t count = 0;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &count);
    const int savedErrno = errno;
    if (result == 1) return count;
    const Failure failure = failureOf(result, savedErrno);
    if (failure.kind != Failure::Kind::Retry) return report(failure);
    const int left = remainingMs(timeoutMs, deadline);
    if (left < 0 || pollFor(socket_.fd(), failure.waitFor, left) == 0) throw SocketError(10060);
  }
}

}  // namespace dz::mail
