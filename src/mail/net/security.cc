/*
 * Chooses a connection's `Security` from its protocol and port alone, and the words shown for it:
 * only the fixed TLS and submission ports differ, and every other port gets STARTTLS when offered.
 */
#include "mail/net/security.h"

namespace dz::mail {

Security pop3Security(int port) { return port == kPop3TlsPort ? Security::Tls : Security::StartTlsWhenOffered; }

Security smtpSecurity(int port) {
  if (port == kSmtpTlsPort) return Security::Tls;
  if (port == kSmtpSubmissionPort) return Security::StartTls;
  return Security::StartTlsWhenOffered;
}

std::string_view securityText(Security security) {
  switch (security) {
    case Security::Tls:
      return "SSL/TLS";
    case Security::StartTls:
      return "STARTTLS";
    case Security::StartTlsWhenOffered:
      return "STARTTLS when offered";
    case Security::Plain:
      return "unencrypted";
  }
  return "unencrypted";
}

}  // namespace dz::mail
