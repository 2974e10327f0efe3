#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/message/net_error.h"

namespace dz::mail {

// The failures of the line connection and the two mail clients. Every class carries the message
// text the error box shows (`what()`), worded exactly as the system words it. Callers that only
// need the text catch `NetError`.

/// A failure of a socket call, with the Windows Sockets code of the same meaning (10061 refused,
/// 10060 timed out, 11001 host not found, ...). Message: "Socket-Fehler # <code>\r\n<text>", the
/// text from `socketErrorText`.
class SocketError : public NetError {
 public:
  explicit SocketError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

/// A reply whose code is not among the allowed ones. Message: the reply's text lines, each
/// followed by CR LF. `code()` is the reply's numeric code.
class ReplyError : public NetError {
 public:
  ReplyError(int code, const std::string& message) : NetError(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

/// Base of failures that are part of the ordinary course of a connection.
class SilentError : public NetError {
 public:
  using NetError::NetError;
};

/// The peer ended the stream (or the connection was closed here) and the read or write needed
/// more. Message "Die Verbindung wurde erfolgreich geschlossen.".
class ConnectionClosedGracefully : public SilentError {
 public:
  ConnectionClosedGracefully();
};

/// A read waited longer than the read time-out. Message "Zeitüberschreitung beim Lesen".
class ReadTimeoutError : public NetError {
 public:
  ReadTimeoutError();
};

/// A line longer than the maximum line length. Message "Max. Zeilenlänge überschritten.".
class MaxLineLengthExceeded : public NetError {
 public:
  MaxLineLengthExceeded();
};

/// Connect on a connection whose socket is open. Message "Verbindung besteht bereits.".
class AlreadyConnectedError : public NetError {
 public:
  AlreadyConnectedError();
};

/// The socket could not be created. Message "Socket kann nicht zugewiesen werden.".
class InvalidSocketError : public NetError {
 public:
  InvalidSocketError();
};

/// Base of the failures of using a connection in the wrong state.
class ConnectionError : public NetError {
 public:
  using NetError::NetError;
};

/// Reading or writing on a connection that is not open. Message "Nicht verbunden".
class NotConnectedError : public ConnectionError {
 public:
  NotConnectedError();
};

/// Base of the failures of preparing the socket.
class SocketHandleError : public NetError {
 public:
  using NetError::NetError;
};

/// Binding the socket found the address in use. Message "Socket konnte nicht gebunden werden.
/// Adresse und Port werden bereits benutzt.".
class CouldNotBindSocketError : public SocketHandleError {
 public:
  CouldNotBindSocketError();
};

/// A reply of more lines than the connection accepts (a server that never ends a multi-line
/// reply). Message "Die Antwort des Servers hat zu viele Zeilen.".
class ReplyTooLongError : public NetError {
 public:
  ReplyTooLongError();
};

/// A secure connection could not be set up, or broke: the TLS handshake failed or timed out, the
/// server's certificate was refused, the server did not answer in TLS, or a server that must
/// encrypt did not offer or refused STARTTLS. Raised before any user name or password is sent.
/// Message "Sichere Verbindung zu <host> fehlgeschlagen: <reason>."; `reason()` is the part in
/// plain words (e.g. "das Zertifikat ist abgelaufen").
class TlsError : public NetError {
 public:
  TlsError(std::string_view host, std::string_view reason);
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

/// A transfer bounded with `TcpConnection::limitTransfer` went past its limit: the server sent more
/// bytes than allowed, or took longer. The connection stays open as it is; the caller decides.
class TransferLimitError : public NetError {
 public:
  enum class Kind { Bytes, Time };
  /// `limitBytes`: the byte limit; `allowedMs`: the time allowed when it ran out (it may have grown
  /// with the bytes that came).
  TransferLimitError(Kind kind, std::uint64_t limitBytes, std::uint64_t transferredBytes, std::int64_t allowedMs);
  Kind kind() const { return kind_; }
  std::uint64_t limitBytes() const { return limitBytes_; }
  std::uint64_t transferredBytes() const { return transferredBytes_; }
  std::int64_t allowedMs() const { return allowedMs_; }

 private:
  Kind kind_;
  std::uint64_t limitBytes_;
  std::uint64_t transferredBytes_;
  std::int64_t allowedMs_;
};

/// A server that stopped offering encryption to an account it offered it to before: the password
/// was not sent. Message "The server <host>:<port> no longer offers encryption (<command>); it did
/// before, so the password was not sent.", where <command> is STARTTLS or STLS.
class EncryptionWithdrawnError : public NetError {
 public:
  EncryptionWithdrawnError(std::string_view host, int port, std::string_view command);
};

/// "4 MiB" for whole MiB, else "<n> bytes".
std::string byteCountText(std::uint64_t bytes);
/// "30 seconds" for whole seconds and for 10 s or more (rounded), else "<n> ms".
std::string durationText(std::int64_t ms);

/// A value about to be sent in a command (an address, a user name, a header value) holds CR, LF
/// or NUL and would end the command early. Nothing was sent. Message "Ungültiges Zeichen (CR, LF
/// oder NUL) in <what> \"<value with those bytes shown as \r, \n, \0>\"".
class UnsafeValueError : public NetError {
 public:
  UnsafeValueError(std::string_view what, std::string_view value);
};

/// A number in a reply that is not a whole number. Message "'<text>' ist kein gültiger
/// Integerwert".
class IntegerConversionError : public NetError {
 public:
  explicit IntegerConversionError(std::string_view text);
};

/// The text of a Windows Sockets error code, e.g. "Verbindung abgelehnt." for 10061; empty for a
/// code without a text.
std::string_view socketErrorText(int code);

/// The Windows Sockets code of the same meaning as the C library's errno value (ECONNREFUSED
/// 10061, ETIMEDOUT 10060, ...). An errno without a counterpart is returned unchanged; it has no
/// text.
int socketCodeFromErrno(int errnoValue);

/// Throws `UnsafeValueError` when `value` holds CR, LF or NUL; `what` names the value in the
/// message ("der Adresse", "dem Benutzernamen", ...).
void requireSafeValue(std::string_view what, std::string_view value);

}  // namespace dz::mail
