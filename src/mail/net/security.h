#pragma once

#include <string_view>

namespace dz::mail {

/// What protection a mail connection gets. It follows from the protocol and the port alone, as
/// mail programs choose it (RFC 8314); the account settings hold no choice of their own.
enum class Security {
  /// TLS from the first byte (POP3 on 995, SMTP on 465).
  Tls,
  /// Plain connection upgraded with STARTTLS; a server that does not offer it, or refuses it, gets
  /// no user name or password (SMTP on 587).
  StartTls,
  /// Upgraded with STARTTLS (STLS in POP3) when the server offers it, else plain (POP3 on any port
  /// but 995, SMTP on any port but 465 and 587). A server that offered it to an account once must
  /// go on offering it: the clients then refuse to log in without it.
  StartTlsWhenOffered,
  /// No encryption (a bare line connection).
  Plain,
};

inline constexpr int kPop3TlsPort = 995;
inline constexpr int kSmtpTlsPort = 465;
inline constexpr int kSmtpSubmissionPort = 587;

/// The security of a POP3 connection to `port`: `Tls` for 995, `StartTlsWhenOffered` otherwise.
Security pop3Security(int port);

/// The security of an SMTP connection to `port`: `Tls` for 465, `StartTls` for 587,
/// `StartTlsWhenOffered` otherwise.
Security smtpSecurity(int port);

/// The words shown to the user for `security`: "SSL/TLS", "STARTTLS", "STARTTLS when offered" or
/// "unencrypted".
std::string_view securityText(Security security);

}  // namespace dz::mail
