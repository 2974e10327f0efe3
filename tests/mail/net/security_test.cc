/*
 * Checks that the encryption mode is chosen from the protocol and the port alone, and that each
 * mode has a fixed display text. POP3 uses implicit TLS only on 995. SMTP uses it only on 465 and
 * requires STARTTLS on 587. Every other port, including 0, falls back to upgrading when the server
 * offers it.
 */
#include "mail/net/security.h"

#include <gtest/gtest.h>

namespace dz::mail {
namespace {

TEST(SecurityTest, ChosenByProtocolAndPort) {
  struct Case {
    int port;
    Security pop3;
    Security smtp;
  };
  const Case cases[] = {
      {995, Security::Tls, Security::StartTlsWhenOffered},
      {465, Security::StartTlsWhenOffered, Security::Tls},
      {587, Security::StartTlsWhenOffered, Security::StartTls},
      {110, Security::StartTlsWhenOffered, Security::StartTlsWhenOffered},
      {25, Security::StartTlsWhenOffered, Security::StartTlsWhenOffered},
      {0, Security::StartTlsWhenOffered, Security::StartTlsWhenOffered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(pop3Security(c.port), c.pop3);
    EXPECT_EQ(smtpSecurity(c.port), c.smtp);
  }
  EXPECT_EQ(securityText(Security::Tls), "SSL/TLS");
  EXPECT_EQ(securityText(Security::StartTls), "STARTTLS");
  EXPECT_EQ(securityText(Security::StartTlsWhenOffered), "STARTTLS when offered");
  EXPECT_EQ(securityText(Security::Plain), "unencrypted");
}

}  // namespace
}  // namespace dz::mail
