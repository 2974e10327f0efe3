#pragma once

#include <string>
#include <string_view>

#include "mail/net/net_errors.h"

namespace dz::mail {

/// The initial response of the SASL mechanism XOAUTH2, base64-encoded:
/// "user=" user ^A "auth=Bearer " token ^A ^A. A value holding CR, LF, NUL or ^A fails with
/// `UnsafeValueError` before anything is sent; its message never holds the token.
std::string xoauth2InitialResponse(std::string_view user, std::string_view accessToken);

/// What a server sent in an XOAUTH2 error continuation ("+ <base64>" in POP3, "334 <base64>" in
/// SMTP): the decoded text (a JSON object such as {"status":"401",...}) with control characters
/// dropped and cut at 300 bytes; the base64 text itself when it does not decode.
std::string xoauth2ContinuationText(std::string_view base64);

/// A mail server refused an OAuth 2.0 login although the identity provider had just issued the
/// access token. "The <protocol> server refused the OAuth 2.0 sign-in of <user> (<server's
/// answer>). The identity provider accepted the sign-in, so OAuth access with <POP|SMTP AUTH> is
/// probably switched off for this mailbox: ask the mailbox's administrator to switch it on."
/// The token is never part of the text.
class OAuthLoginRefusedError : public NetError {
 public:
  OAuthLoginRefusedError(std::string_view protocol, std::string_view user, std::string_view answer);
};

/// An OAuth 2.0 login that would go over a connection without TLS: "The <protocol> server
/// <host>:<port> offers no encryption; an OAuth 2.0 sign-in is only sent over TLS (port <tls port>,
/// or STARTTLS). Nothing of the sign-in was sent."
class UnencryptedOAuthError : public NetError {
 public:
  UnencryptedOAuthError(std::string_view protocol, std::string_view host, int port, int tlsPort);
};

}  // namespace dz::mail
