/*
 * Sends mail over a `TcpConnection` with SMTP: `connect` reads the 220 greeting, greets with EHLO
 * or HELO, upgrades with STARTTLS as the port's `Security` requires, and refuses OAuth on a plain
 * link. `greet` stores the AUTH mechanisms and the STARTTLS offer from the EHLO reply;
 * `sendEnvelope` reads them to log in on first use, with LOGIN or XOAUTH2, before MAIL FROM, RCPT
 * TO and DATA. The message text goes out through `ChunkedWriter`. A failure while sending drops
 * the connection and clears `loggedIn_`, so that a later connection logs in again.
 */
#include "mail/net/smtp_client.h"

#include <unistd.h>

#include <algorithm>

#include "mail/message/encoders.h"
#include "mail/message/message.h"
#include "mail/message/message_writer.h"
#include "mail/net/xoauth2.h"

namespace dz::mail {

namespace {

// Bounds the mechanism list: words past the 64th are dropped, however many AUTH lines the server
// sends.
constexpr std::size_t kMaxMechanisms = 64;

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The message text on its way to the connection: lines are collected and sent in chunks, so
// that a letter of a few lines is one send instead of one per line. Reads go to the connection.
class ChunkedWriter final : public LineChannel {
 public:
  explicit ChunkedWriter(TcpConnection& connection) : connection_(connection) {
    pending_.reserve(SmtpClient::kMessageChunk);
  }

  std::string readLine() override {
    // Flushing first means the server has every pending byte before the client waits for its
    // answer; without it both sides could wait for ever.
    flush();
    return connection_.readLine();
  }
  void write(std::string_view bytes) override {
    pending_.append(bytes);
    // Sends only once `kMessageChunk` bytes are pending; a shorter tail waits for `flush`.
    if (pending_.size() >= SmtpClient::kMessageChunk) flush();
  }
  void writeLine(std::string_view line) override {
    pending_.append(line).append("\r\n");
    if (pending_.size() >= SmtpClient::kMessageChunk) flush();
  }

  void flush() {
    connection_.write(pending_);
    pending_.clear();
  }

 private:
  TcpConnection& connection_;
  std::string pending_;
};

// An address for MAIL FROM or RCPT TO: nothing that could end or bend the command line.
void requireUsableAddress(std::string_view what, std::string_view address) {
  requireSafeValue(what, address);
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Every byte below 0x20 and 0x7F is refused and named in hex: a tab, 0x09, shows as "0x09" from
  // kHex[0] and kHex[9].
  for (const char c : address) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) continue;
    throw UnusableAddressError("The address \"" + std::string(address) + "\" holds the control character 0x" +
                               kHex[b >> 4] + kHex[b & 15] + " and cannot be used in an SMTP command.");
  }
}

}  // namespace

std::vector<std::string> parseAuthMechanisms(const Reply& ehloReply) {
  std::vector<std::string> mechanisms;
  for (const std::string& line : ehloReply.text) {
    std::string upper = upperCase(line);
    // Accepts "AUTH LOGIN PLAIN" and the older "AUTH=LOGIN" alike; the line is upper-cased first,
    // so mechanisms are kept and compared in capitals.
    if (upper.size() < 5 || upper.compare(0, 4, "AUTH") != 0 || (upper[4] != ' ' && upper[4] != '=')) continue;
    std::string_view rest = std::string_view(upper).substr(5);
    while (!rest.empty()) {
      const std::size_t begin = rest.find_first_not_of(" =");
      if (begin == std::string_view::npos) break;
      rest.remove_prefix(begin);
      // Words are split at blanks and '=': "AUTH=LOGIN PLAIN" gives LOGIN, then PLAIN.
      const std::size_t end = std::min(rest.find_first_of(" ="), rest.size());
      std::string word(rest.substr(0, end));
      rest.remove_prefix(end);
      // Duplicates across several AUTH lines are skipped before the cap is checked, so they never
      // take one of the 64 places.
      if (std::find(mechanisms.begin(), mechanisms.end(), word) != mechanisms.end()) continue;
      if (mechanisms.size() >= kMaxMechanisms) return mechanisms;
      mechanisms.push_back(std::move(word));
    }
  }
  return mechanisms;
}

bool offersStartTls(const Reply& ehloReply) {
  for (const std::string& line : ehloReply.text) {
    // Only a line whose first word is STARTTLS counts; a line without a blank is taken whole.
    const std::string word = upperCase(line.substr(0, line.find(' ')));
    if (word == "STARTTLS") return true;
  }
  return false;
}

std::string localHostName() {
  // 251 bytes with 250 passed and the last set to NUL, so a name truncated by gethostname still
  // ends; a failure gives an empty name.
  char name[251] = {};
  if (::gethostname(name, 250) != 0) return {};
  name[250] = '\0';
  return name;
}

SmtpClient::SmtpClient(TransportFactory factory) : TcpConnection(std::move(factory)) { setPort(kDefaultPort); }

void SmtpClient::setAuthentication(Authentication type) {
  authentication_ = type;
  // LOGIN and XOAUTH2 need the AUTH list that only an EHLO reply gives, so choosing either turns
  // EHLO on; `setUseEhlo(false)` turns authentication off in return.
  if (type != Authentication::None) useEhlo_ = true;
}

void SmtpClient::setUseEhlo(bool use) {
  useEhlo_ = use;
  if (!use) authentication_ = Authentication::None;
}

void SmtpClient::connect(int timeoutMs) {
  const std::string name = heloName_.empty() ? localHostName() : heloName_;
  requireSafeValue("dem HELO-Namen", name);
  TcpConnection::connect(timeoutMs);
  loggedIn_ = false;  // a new connection logs in again, however the last one ended
  startedTls_ = false;
  try {
    readReply({220});
    greet(name);
    const Security wanted = security();
    if (wanted == Security::StartTls || wanted == Security::StartTlsWhenOffered) {
      // The offers store is keyed by protocol, user name, host and port, so an offer noted for one
      // account does not bind another.
      const TlsServer server{"smtp", username_, host(), port()};
      // Only `StartTlsWhenOffered` notes the offer: on `StartTls` the upgrade is demanded anyway.
      if (offersStartTls_ && wanted == Security::StartTlsWhenOffered && offers_ != nullptr) {
        offers_->rememberOffer(server);
      }
      if (offersStartTls_) {
        if (sendCommand("STARTTLS") != 220) {
          std::string answer = lastReply().textCode;
          for (const std::string& line : lastReply().text) answer += " " + line;
          throw TlsError(host(), "der Server hat STARTTLS abgelehnt (" + answer +
                                     "); Benutzername und Passwort wurden nicht gesendet");
        }
        startTls();
        startedTls_ = true;
        // Greeting again after the handshake replaces the mechanisms and STARTTLS flag read in the
        // clear with those of the encrypted reply.
        greet(name);
      } else if (wanted == Security::StartTls) {
        throw TlsError(host(), "der Server bietet kein STARTTLS an, das auf Port " + std::to_string(port()) +
                                   " nötig ist; Benutzername und Passwort wurden nicht gesendet");
      } else if (offers_ != nullptr && offers_->offeredBefore(server)) {
        throw EncryptionWithdrawnError(host(), port(), "STARTTLS");
      }
    }
    // Checked already here so a plain link fails at connect, before any message; `logInWithToken`
    // checks again for later calls.
    if (authentication_ == Authentication::XOAuth2 && wanted != Security::Tls && !startedTls_) {
      throw UnencryptedOAuthError("SMTP", host(), port(), kSmtpTlsPort);
    }
  } catch (...) {
    try {
      disconnect();
    } catch (const NetError&) {
      // The failure of the greeting is the one to report; the socket is closed.
    }
    throw;
  }
}

void SmtpClient::greet(const std::string& name) {
  mechanisms_.clear();
  offersStartTls_ = false;
  // When EHLO is off or not answered 250, HELO must give 250; the mechanism list then stays empty,
  // so no LOGIN login follows and XOAUTH2 fails as not offered.
  if (useEhlo_ && sendCommand("EHLO " + name) == 250) {
    mechanisms_ = parseAuthMechanisms(lastReply());
    offersStartTls_ = offersStartTls(lastReply());
    return;
  }
  sendCommand("HELO " + name, {250});
}

void SmtpClient::logIn() {
  // Every step must be answered 334 until the password, which must get 235; any other code throws
  // and `loggedIn_` stays false.
  sendCommand("AUTH LOGIN", {334});
  sendCommand(encodeBase64(username_), {334});
  sendCommand(encodeBase64(password_), {235});
  loggedIn_ = true;
}

void SmtpClient::logInWithToken() {
  if (security() != Security::Tls && !startedTls_) throw UnencryptedOAuthError("SMTP", host(), port(), kSmtpTlsPort);
  if (std::find(mechanisms_.begin(), mechanisms_.end(), "XOAUTH2") == mechanisms_.end()) {
    throw OAuthNotOfferedError("The SMTP server " + host() + ":" + std::to_string(port()) +
                               " does not offer the OAuth 2.0 sign-in (AUTH XOAUTH2); nothing of the sign-in was "
                               "sent. Check the server name and port, or use the password sign-in.");
  }
  const int code = sendCommand("AUTH XOAUTH2 " + xoauth2InitialResponse(username_, accessToken_));
  if (code == 235) {
    loggedIn_ = true;
    return;
  }
  std::string answer;
  if (code == 334) {
    // An error continuation: the server ends the exchange after an empty line.
    answer = xoauth2ContinuationText(lastReply().text.empty() ? std::string() : lastReply().text.front()) + "; ";
    sendCommand("");
  }
  // The refusal carries the decoded continuation text, when there was one, then the final reply's
  // code and text.
  answer += lastReply().textCode + " " + lastReply().shownText();
  throw OAuthLoginRefusedError("SMTP", username_, answer);
}

void SmtpClient::sendEnvelope(std::string_view from, const std::vector<std::string>& recipients,
                              const std::function<void(LineChannel&)>& writeContent) {
  try {
    requireUsableAddress("der Absenderadresse", from);
    for (const std::string& address : recipients) requireUsableAddress("der Empfängeradresse", address);
    // RSET clears whatever transaction an earlier message left on this connection; its code is not
    // checked.
    sendCommand("RSET");
    if (authentication_ == Authentication::XOAuth2 && !loggedIn_) logInWithToken();
    // LOGIN is used only when the server listed it; otherwise the mail goes without a login, and
    // the server decides at MAIL FROM.
    if (authentication_ == Authentication::Login && !loggedIn_ &&
        std::find(mechanisms_.begin(), mechanisms_.end(), "LOGIN") != mechanisms_.end()) {
      logIn();
    }
    sendCommand("MAIL FROM:<" + std::string(from) + ">", {250});
    // 251 (the server will forward to a non-local user) counts as accepted too.
    for (const std::string& address : recipients) sendCommand("RCPT TO:<" + address + ">", {250, 251});
    sendCommand("DATA", {354});
    ChunkedWriter text(*this);
    writeContent(text);
    // The hook runs when all of the text but the final "." has been sent, so the server is still
    // waiting for the end of data.
    if (beforeEndOfData_) {
      text.flush();
      beforeEndOfData_();
    }
    text.writeLine(".");
    text.flush();
    readReply({250});
  } catch (...) {
    // After a failure in mid-transaction the server's state is unknown, so the connection is
    // dropped, and `loggedIn_` cleared so a new one logs in again.
    abort();
    loggedIn_ = false;
    throw;
  }
}

void SmtpClient::sendMail(Message& message) {
  std::vector<std::string> recipients;
  // Bcc addresses are envelope recipients like To and Cc: each gets its own RCPT TO.
  for (const EmailAddressList* list : {&message.recipients, &message.ccList, &message.bccList}) {
    for (const EmailAddress& item : *list) recipients.push_back(item.address);
  }
  try {
    requireSafeValue("dem X-Mailer", mailAgent_);
    message.extraHeaders.setValue("X-Mailer", mailAgent_);
    // A `noEncode` message keeps the headers the caller built.
    if (!message.noEncode) message.buildHeaders();
    checkPartsForWriting(message);
  } catch (...) {
    abort();
    loggedIn_ = false;
    throw;
  }
  sendEnvelope(message.from.address, recipients,
               [&message](LineChannel& channel) { writeMessage(message, channel, false); });
}

int SmtpClient::readReply(std::initializer_list<int> allowed) {
  Reply& reply = mutableLastReply();
  reply = parseReply(readReplyLines());
  // An empty `allowed` accepts any code; callers such as RSET and EHLO check the returned code
  // themselves.
  if (allowed.size() != 0 && std::find(allowed.begin(), allowed.end(), reply.numericCode) == allowed.end())
    throw ReplyError(reply.numericCode, reply.shownText());
  return reply.numericCode;
}

void SmtpClient::disconnect() {
  // Cleared first, so it is false even when `sayGoodbyeAndClose` throws.
  loggedIn_ = false;
  sayGoodbyeAndClose("QUIT");
}

}  // namespace dz::mail
