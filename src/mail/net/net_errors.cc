/*
 * Builds the message texts of the mail network errors, along with the helpers those texts use.
 * Socket codes are looked up in a fixed table, and socketCodeFromErrno first maps errno values
 * onto the same codes, so a system failure shows the text of its counterpart. byteCountText and
 * durationText format the numbers in limit messages. requireSafeValue rejects a value that would
 * break a command line, before anything is sent.
 */
#include "mail/net/net_errors.h"

#include <cerrno>

namespace dz::mail {

namespace {

// One entry of the code-to-text table; socketErrorText searches these in order.
struct CodeText {
  int code;
  std::string_view text;
};

// Message texts are UTF-8.
constexpr CodeText kSocketErrorTexts[] = {
    {10004, "Unterbrochener Systemaufruf."},
    {10009, "Falsche Dateinummer."},
    {10013, "Zugriff verweigert."},
    {10014, "Falsche Adresse."},
    {10022, "Ungültiges Argument."},
    {10024, "Zu viele geöffnete Dateien."},
    {10035, "Die Operation würde blockieren. "},
    {10036, "Die Operation wird gerade durchgeführt."},
    {10037, "Die Operation wird bereits durchgeführt."},
    {10038, "Socket-Operation auf Nicht-Socket."},
    {10039, "Zieladresse erforderlich."},
    {10040, "Die Botschaft ist zu lang."},
    {10041, "Das Protokoll hat für Socket den falschen Typ."},
    {10042, "Falsche Protokolloption."},
    {10043, "Das Protokoll wird nicht unterstützt."},
    {10044, "Sockettyp wird nicht unterstützt."},
    {10045, "Die Operation wird bei Socket nicht unterstützt."},
    {10046, "Die Protokollfamilie wird nicht unterstützt."},
    {10047, "Die Adressfamilie wird von der Protokollfamilie nicht unterstützt."},
    {10048, "Die Adresse ist bereits in Gebrauch."},
    {10049, "Die angeforderte Adresse kann nicht zugewiesen werden."},
    {10050, "Das Netzwerk ist ausgefallen."},
    {10051, "Das Netzwerk ist nicht erreichbar."},
    {10052, "Netz hat die Verbindung verloren oder zurückgesetzt."},
    {10053, "Die Software hat den Abbruch der Verbindung verursacht."},
    {10054, "Die Verbindung wurde von Peer zurückgesetzt."},
    {10055, "Es ist kein Pufferplatz verfügbar."},
    {10056, "Socket ist bereits verbunden."},
    {10057, "Socket ist nicht verbunden."},
    {10058, "Nach Schließen des Socket kann weder gesendet noch empfangen werden."},
    {10059, "Zu viele Referenzen; keine Verbindungen möglich."},
    {10060, "Zeitüberschreitung bei Verbindung."},
    {10061, "Verbindung abgelehnt."},
    {10062, "Zu viele Ebenen von symbolischen Links."},
    {10063, "Dateiname ist zu lang."},
    {10064, "Der Host ist ausgefallen."},
    {10065, "Keine Route zum Host."},
    {10066, "Verzeichnis ist nicht leer"},
    {11001, "Host nicht gefunden."},
};

std::string socketErrorMessage(int code) {
  // A code missing from the table still produces the heading line, followed by an empty text.
  return "Socket-Fehler # " + std::to_string(code) + "\r\n" + std::string(socketErrorText(code));
}

// Shows CR, LF and NUL visibly so that the message stays one readable line.
std::string visible(std::string_view value) {
  std::string out;
  // The input's size is only a lower bound for the result, since each escaped byte adds one more
  // character.
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// code_ keeps the number so that callers can tell failures apart without parsing the message.
SocketError::SocketError(int code) : NetError(socketErrorMessage(code)), code_(code) {}

ConnectionClosedGracefully::ConnectionClosedGracefully()
    : SilentError("Die Verbindung wurde erfolgreich geschlossen.") {}

ReadTimeoutError::ReadTimeoutError() : NetError("Zeitüberschreitung beim Lesen") {}

MaxLineLengthExceeded::MaxLineLengthExceeded() : NetError("Max. Zeilenlänge überschritten.") {}

AlreadyConnectedError::AlreadyConnectedError() : NetError("Verbindung besteht bereits.") {}

InvalidSocketError::InvalidSocketError() : NetError("Socket kann nicht zugewiesen werden.") {}

NotConnectedError::NotConnectedError() : ConnectionError("Nicht verbunden") {}

CouldNotBindSocketError::CouldNotBindSocketError()
    : SocketHandleError("Socket konnte nicht gebunden werden. Adresse und Port werden bereits benutzt.") {}

ReplyTooLongError::ReplyTooLongError() : NetError("Die Antwort des Servers hat zu viele Zeilen.") {}

TlsError::TlsError(std::string_view host, std::string_view reason)
    : NetError("Sichere Verbindung zu " + std::string(host) + " fehlgeschlagen: " + std::string(reason) + "."),
      reason_(reason) {}

std::string byteCountText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // kMiB is 1048576, so 4194304 gives "4 MiB", while 1 gives "1 byte" and 0 gives "0 bytes". Zero
  // is excluded so that it never reads as "0 MiB".
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string durationText(std::int64_t ms) {
  // From 10 s upward the value is rounded to whole seconds: 12345 becomes 12000 and reads "12
  // seconds". Below that, only exact seconds switch units: 1000 gives "1 second", 9500 stays "9500
  // ms" and 0 gives "0 ms".
  if (ms >= 10000) ms = (ms + 500) / 1000 * 1000;
  if (ms != 0 && ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

namespace {

std::string transferLimitMessage(TransferLimitError::Kind kind, std::uint64_t limitBytes,
                                 std::uint64_t transferredBytes, std::int64_t allowedMs) {
  // A byte limit names only the limit; a time limit also reports how many bytes had arrived by
  // then.
  if (kind == TransferLimitError::Kind::Bytes) return "The server sent more than " + byteCountText(limitBytes);
  return "The server did not finish within " + durationText(allowedMs) + " (" + byteCountText(transferredBytes) +
         " came)";
}

}  // namespace

TransferLimitError::TransferLimitError(Kind kind, std::uint64_t limitBytes, std::uint64_t transferredBytes,
                                       std::int64_t allowedMs)
    : NetError(transferLimitMessage(kind, limitBytes, transferredBytes, allowedMs)),
      kind_(kind),
      limitBytes_(limitBytes),
      transferredBytes_(transferredBytes),
      allowedMs_(allowedMs) {}

EncryptionWithdrawnError::EncryptionWithdrawnError(std::string_view host, int port, std::string_view command)
    : NetError("The server " + std::string(host) + ":" + std::to_string(port) + " no longer offers encryption (" +
               std::string(command) + "); it did before, so the password was not sent.") {}

// The value goes through visible(), so the message itself contains no CR, LF or NUL.
UnsafeValueError::UnsafeValueError(std::string_view what, std::string_view value)
    : NetError("Ungültiges Zeichen (CR, LF oder NUL) in " + std::string(what) + " \"" + visible(value) +
               "\"") {}

IntegerConversionError::IntegerConversionError(std::string_view text)
    : NetError("'" + std::string(text) + "' ist kein gültiger Integerwert") {}

std::string_view socketErrorText(int code) {
  // A linear search of the table; an unknown code yields an empty view rather than an exception.
  for (const CodeText& entry : kSocketErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

int socketCodeFromErrno(int errnoValue) {
  switch (errnoValue) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    // Both permission failures share one code. Likewise, the two too-many-files errors share one,
    // and so do the two out-of-buffer errors below.
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case ENFILE: return 10024;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return 10035;
#endif
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case EPIPE: return 10058;  // writing after the stream was shut down
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    // A value with no counterpart is returned unchanged, and socketErrorText then finds no text
    // for it.
    default: return errnoValue;
  }
}

void requireSafeValue(std::string_view what, std::string_view value) {
  // The explicit length of 3 puts NUL into the set; a plain literal would stop at the NUL, and
  // only CR and LF would be searched for.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw UnsafeValueError(what, value);
  }
}

}  // namespace dz::mail
