#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mail/net/tcp_connection.h"
#include "mail/net/tls_offers.h"

namespace dz::mail {

class Message;

/// An SMTP client (RFC 821 with the EHLO greeting of RFC 1869 and AUTH LOGIN) over a
/// `TcpConnection`: one letter after the other, each with "RSET", optional login, "MAIL FROM",
/// "RCPT TO" per recipient, "DATA", the message text and ".".
///
/// A failed `sendMail` closes the socket without "QUIT" (the server drops the half-sent letter),
/// so a later `connect` works. Not thread-safe.
class SmtpClient : public TcpConnection {
 public:
  /// `Login`: AUTH LOGIN with user name and password, when offered. `XOAuth2`: AUTH XOAUTH2
  /// with the access token (see `sendEnvelope`).
  enum class Authentication { None, Login, XOAuth2 };
  static constexpr int kDefaultPort = 25;
  /// Most bytes of message text collected before they are sent.
  static constexpr std::size_t kMessageChunk = 64 * 1024;

  explicit SmtpClient(TransportFactory factory = {});

  /// Setting `Login` or `XOAuth2` also turns the EHLO greeting on.
  void setAuthentication(Authentication type);
  Authentication authentication() const { return authentication_; }
  /// Turning the EHLO greeting off also sets the authentication to `None`.
  void setUseEhlo(bool use);
  bool useEhlo() const { return useEhlo_; }
  /// Name sent with EHLO/HELO; empty means the local host name.
  void setHeloName(std::string name) { heloName_ = std::move(name); }
  const std::string& heloName() const { return heloName_; }
  /// Called in `sendEnvelope` once the message text has gone out, right before the final "."
  /// is written: the last moment before the server may take the letter. A failure of the hook
  /// fails the letter as any failure does (the socket closed without "."). Empty: none.
  void setBeforeEndOfData(std::function<void()> hook) { beforeEndOfData_ = std::move(hook); }
  /// Value of the letter's "X-Mailer" header; empty means no such header.
  void setMailAgent(std::string agent) { mailAgent_ = std::move(agent); }
  const std::string& mailAgent() const { return mailAgent_; }
  void setUsername(std::string name) { username_ = std::move(name); }
  const std::string& username() const { return username_; }
  void setPassword(std::string password) { password_ = std::move(password); }
  const std::string& password() const { return password_; }
  /// The OAuth 2.0 access token that `XOAuth2` authentication sends.
  void setAccessToken(std::string token) { accessToken_ = std::move(token); }

  /// Where the client notes which servers offered STARTTLS, and looks it up; null (the default)
  /// remembers nothing. Borrowed: it must outlive the client's connections.
  void setTlsOffers(TlsOffers* offers) { offers_ = offers; }

  /// The authentication mechanisms the last EHLO reply offered, upper case, no duplicates.
  const std::vector<std::string>& offeredMechanisms() const { return mechanisms_; }
  /// Whether the connection was upgraded with STARTTLS.
  bool startedTls() const { return startedTls_; }
  /// Whether the login succeeded on the current connection.
  bool loggedIn() const { return loggedIn_; }

  /// TLS from the first byte on port 465; STARTTLS required on 587; STARTTLS when offered on any
  /// other port.
  Security security() const override { return smtpSecurity(port()); }

  /// Opens the connection, reads the greeting (220) and greets with "EHLO <name>" (falling back to
  /// "HELO <name>", which must be answered 250, when EHLO is off or not answered 250). A HELO name
  /// holding CR, LF or NUL fails with `UnsafeValueError` before connecting. When the greeting
  /// fails, writes "QUIT", closes and rethrows (`ReplyError` with the server's text).
  ///
  /// STARTTLS: when the security is `StartTls` or `StartTlsWhenOffered` and the EHLO reply offers
  /// it, sends "STARTTLS" (which must be answered 220), starts TLS and greets again; the offered
  /// mechanisms are those of the second greeting. A refused STARTTLS, a failed handshake or, for
  /// `StartTls`, a server that does not offer it fails with `TlsError` (after "QUIT" where the
  /// connection is still plain), so no user name or password is ever sent in the clear there.
  /// For `StartTlsWhenOffered` the offer is noted in the `TlsOffers` store (under the user name,
  /// host and port) before "STARTTLS" is sent; a server that does not offer it although the store
  /// says it did before fails with `EncryptionWithdrawnError` (after "QUIT"). With `XOAuth2`
  /// authentication a connection that ends up without TLS fails with `UnencryptedOAuthError`
  /// (after "QUIT"): the token goes only over TLS.
  void connect(int timeoutMs = -1) override;

  /// Sends one letter: "RSET"; "AUTH LOGIN" with the base64 user name and password when the
  /// authentication is `Login`, the server offered LOGIN and this connection is not logged in yet;
  /// "MAIL FROM:<from>" (250); "RCPT TO:<address>" (250 or 251) for each recipient in order;
  /// "DATA" (354); then `writeContent` writes the message lines (dot-stuffed, CR LF) through the
  /// connection; then the hook set with setBeforeEndOfData runs; then "." (250). The message text
  /// goes out in chunks of up to `kMessageChunk` bytes rather than a send per line, all of it
  /// before the hook; the bytes are the same.
  ///
  /// An address holding CR, LF or NUL fails with `UnsafeValueError`, one holding any other
  /// control character with `UnusableAddressError`, each naming it before anything is sent. A
  /// refused command fails with `ReplyError` carrying the code and the server's reply lines
  /// (Reply::shownText). Any failure closes the socket without "QUIT" and clears the logged-in
  /// mark.
  ///
  /// With `XOAuth2` authentication the login (once per connection, after "RSET") is "AUTH XOAUTH2
  /// <initial response>", answered 235. A server that does not offer XOAUTH2 fails with
  /// `OAuthNotOfferedError` before any of the token is sent; any other answer fails with
  /// `OAuthLoginRefusedError` naming it; after "334 <base64 JSON>" (an error continuation) an
  /// empty line is sent first and the server's final answer (535) read.
  void sendEnvelope(std::string_view from, const std::vector<std::string>& recipients,
                    const std::function<void(LineChannel&)>& writeContent);

  /// Sends `message` with `sendEnvelope`: the sender `from.address`; the addresses of
  /// `recipients`, then `ccList`, then `bccList`, each in its order; the text written by the
  /// message writer. First sets the extra header "X-Mailer" to the mail agent (an empty agent
  /// removes it) and checks the message as the writer would, so that an agent, header value or
  /// address holding CR, LF or NUL fails (`UnsafeValueError`, `HeaderInjectionError`) and a
  /// missing attachment file fails (`AttachmentFileError`) before anything is sent.
  void sendMail(Message& message);

  /// When open, writes "QUIT" (its reply is not read), then closes and clears the logged-in mark;
  /// when writing "QUIT" failed, closes and rethrows that error.
  void disconnect() override;

  /// As TcpConnection::readReply; a refused code fails with `ReplyError` whose message is the
  /// reply's lines as Reply::shownText gives them (no line end after the last).
  int readReply(std::initializer_list<int> allowed = {}) override;

 private:
  void logIn();
  void logInWithToken();
  // EHLO (or HELO); records the offered mechanisms and whether STARTTLS is offered.
  void greet(const std::string& name);

  Authentication authentication_ = Authentication::None;
  bool useEhlo_ = true;
  std::string heloName_;
  std::string mailAgent_;
  std::string username_;
  std::string password_;
  std::string accessToken_;
  std::vector<std::string> mechanisms_;
  TlsOffers* offers_ = nullptr;
  bool loggedIn_ = false;
  bool offersStartTls_ = false;
  bool startedTls_ = false;
  std::function<void()> beforeEndOfData_;
};

/// An address for "MAIL FROM" or "RCPT TO" that holds a control character other than CR, LF and
/// NUL (those fail with UnsafeValueError): "The address "<address>" holds the control character
/// 0xNN and cannot be used in an SMTP command."
class UnusableAddressError : public NetError {
 public:
  explicit UnusableAddressError(const std::string& message) : NetError(message) {}
};

/// An SMTP server that does not offer AUTH XOAUTH2 to an account that signs in with OAuth 2.0.
class OAuthNotOfferedError : public NetError {
 public:
  explicit OAuthNotOfferedError(const std::string& message) : NetError(message) {}
};

/// The authentication mechanisms of an EHLO reply: for each text line whose first five characters
/// are "AUTH " or "AUTH=" (ignoring case), the words after them, "=" and blanks separating,
/// upper case, each once, in the order met (at most 64).
std::vector<std::string> parseAuthMechanisms(const Reply& ehloReply);

/// Whether an EHLO reply offers STARTTLS: a text line whose first word is "STARTTLS" (ignoring
/// case).
bool offersStartTls(const Reply& ehloReply);

/// The local host name as the system reports it, at most 250 bytes, up to its first zero byte.
std::string localHostName();

}  // namespace dz::mail
