/*
 * Builds the base64 XOAUTH2 initial response from a user name and access token, refusing either
 * value when it holds a separator byte. It also turns a server's base64 error continuation into
 * short printable text, and supplies the two sign-in error messages.
 */
#include "mail/net/xoauth2.h"

#include "mail/message/decoders.h"
#include "mail/message/encoders.h"

namespace dz::mail {

namespace {

// True when the value holds CR, LF, NUL or ^A. ^A separates the response's fields, so any of these
// could end a field early or break the protocol line.
bool holdsSeparator(std::string_view value) {
  for (const char c : value) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '\x01') return true;
  }
  return false;
}

}  // namespace

std::string xoauth2InitialResponse(std::string_view user, std::string_view accessToken) {
  requireSafeValue("dem Benutzernamen", user);
  // The token itself never appears in a message.
  if (holdsSeparator(user) || holdsSeparator(accessToken)) {
    throw UnsafeValueError("the XOAUTH2 sign-in", "(a user name or access token with a control character)");
  }
  // With user "a" and token "t", the text is "user=a" ^A "auth=Bearer t" ^A ^A, and only that text
  // is base64-encoded.
  std::string text = "user=";
  text.append(user)
      .append(
          "\x01"
          "auth=Bearer ")
      .append(accessToken)
      .append("\x01\x01");
  return encodeBase64(text);
}

// When decoding throws or the decoder reports damage, the raw base64 text is kept, so the caller
// always gets something to show.
std::string xoauth2ContinuationText(std::string_view base64) {
  std::string decoded;
  try {
    Base64StreamDecoder decoder;
    decoder.decode(base64, decoded);
    decoder.finish(decoded);
    if (decoder.damage() != nullptr) decoded.assign(base64);
  } catch (const std::exception&) {
    decoded.assign(base64);
  }
  std::string shown;
  for (const char c : decoded) {
    // Bytes below 0x20 and DEL are dropped; bytes 0x80 and above are kept.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) shown += c;
    // The size is checked after each append, so the result stops at exactly 300 bytes.
    if (shown.size() >= 300) break;
  }
  return shown;
}

OAuthLoginRefusedError::OAuthLoginRefusedError(std::string_view protocol, std::string_view user,
                                               std::string_view answer)
    : NetError(
          "The " + std::string(protocol) + " server refused the OAuth 2.0 sign-in of " + std::string(user) +
          " (" + std::string(answer) +
          "). The identity provider accepted the sign-in, so OAuth access with " +
          (protocol == "POP3" ? "POP" : "SMTP AUTH") +
          " is probably switched off for this mailbox: ask the mailbox's administrator to switch it on.") {}

UnencryptedOAuthError::UnencryptedOAuthError(std::string_view protocol, std::string_view host, int port,
                                             int tlsPort)
    : NetError("The " + std::string(protocol) + " server " + std::string(host) + ":" + std::to_string(port) +
               " offers no encryption; an OAuth 2.0 sign-in is only sent over TLS (port " +
               std::to_string(tlsPort) + ", or STARTTLS). Nothing of the sign-in was sent.") {}

}  // namespace dz::mail
