/*
 * Runs the POP3 side of a mail fetch on top of TcpConnection. connect logs in with USER/PASS or
 * XOAUTH2, first upgrading with STLS when the security setting asks for it. The other calls each
 * send one command and read its +OK or -ERR reply. RETR commands may be queued ahead with
 * requestMessage: requested_ holds their numbers in send order, and every other command refuses to
 * run while replies are still owed. Most commands run inside closingOnFailure, which aborts the
 * connection on any failure, because the stream can no longer be matched to its replies.
 */
#include "mail/net/pop3_client.h"

#include <stdexcept>
#include <string_view>

#include "mail/message/message_reader.h"
#include "mail/message/ascii.h"
#include "mail/net/xoauth2.h"

namespace dz::mail {

namespace {

using ascii::equalsIgnoringCase;

// Whether a capability line names `capability` (the name may be followed by parameters).
bool names(std::string_view line, std::string_view capability) {
  // When there is no blank, npos makes substr take the whole line, and a line such as "SASL PLAIN"
  // names SASL.
  const std::size_t blank = line.find(' ');
  return equalsIgnoringCase(line.substr(0, blank), capability);
}

constexpr std::string_view kClosedNothingDeleted = "; the connection was closed, nothing was deleted on the server";

std::string notEndedMessage(int number, std::string_view readFailure, const TransferLimitError& limit) {
  std::string text = "message " + std::to_string(number);
  const bool bytes = limit.kind() == TransferLimitError::Kind::Bytes;
  // Without a read failure, the message reports the limit itself. With one, it reports the failure
  // and the further allowance that skipping the rest of the message ran out of.
  if (readFailure.empty()) {
    text += bytes ? " is larger than " + byteCountText(limit.limitBytes())
                  : " did not arrive within " + durationText(limit.allowedMs()) + " (" +
                        byteCountText(limit.transferredBytes()) + " came)";
  } else {
    text += " could not be read (" + std::string(readFailure) + ") and the server did not end it within a further " +
            (bytes ? byteCountText(limit.limitBytes()) : durationText(limit.allowedMs()));
  }
  return text + std::string(kClosedNothingDeleted);
}

}  // namespace

MessageNotEndedError::MessageNotEndedError(int number, std::string_view readFailure, const TransferLimitError& limit)
    : NetError(notEndedMessage(number, readFailure, limit)) {}

void classifyPop3Reply(Reply& reply) {
  // Status words are matched ignoring case. Anything other than +OK or -ERR is not a POP3 reply,
  // and the error carries its whole text.
  if (equalsIgnoringCase(reply.textCode, "+OK")) {
    reply.numericCode = Pop3Client::kOk;
  } else if (equalsIgnoringCase(reply.textCode, "-ERR")) {
    reply.numericCode = Pop3Client::kErr;
  } else {
    throw NetError("Nicht erkannter POP3-Response-Header:\n\"" + reply.joinedText() + "\"");
  }
}

int parseStatCount(const Reply& reply) {
  // An empty reply counts as zero messages. Only the text before the first blank of the first line
  // is parsed, and a line without a blank passes an empty text on to parseInteger.
  if (reply.text.empty() || reply.text.front().empty()) return 0;
  const std::string& line = reply.text.front();
  const std::size_t blank = line.find(' ');
  const std::string_view count =
      blank == std::string::npos ? std::string_view() : std::string_view(line).substr(0, blank);
  if (auto value = parseInteger(count)) return *value;
  throw IntegerConversionError(count);
}

Pop3Client::Pop3Client(TransportFactory factory) : TcpConnection(std::move(factory)) { setPort(kDefaultPort); }

template <typename Operation>
auto Pop3Client::closingOnFailure(Operation&& operation) {
  // After any failure the position in the stream is unknown, so queued requests are dropped and
  // the connection is aborted before the exception propagates.
  try {
    return operation();
  } catch (...) {
    requested_.clear();
    abort();
    throw;
  }
}

void Pop3Client::requireNoOpenRequests(std::string_view command) const {
  // A command sent now would have its reply read behind the replies still owed to queued RETRs, so
  // this is treated as a usage error rather than a network error.
  if (!requested_.empty()) {
    throw std::logic_error(std::string(command) + " while message " + std::to_string(requested_.front()) +
                           " is requested ahead");
  }
}

int Pop3Client::readReply(std::initializer_list<int> allowed) {
  mutableLastReply() = parseReply(readReplyLines());
  classifyPop3Reply(mutableLastReply());
  checkReply(allowed);
  return lastReply().numericCode;
}

void Pop3Client::connect(int timeoutMs) {
  // Values are checked before any connection is made, so a CR or LF in them cannot add a command.
  // The password is checked only when it will actually be sent.
  requireSafeValue("dem Benutzernamen", username_);
  if (accessToken_.empty()) requireSafeValue("dem Passwort", password_);
  TcpConnection::connect(timeoutMs);
  // Per-connection state is reset here because a new session may answer CAPA and STLS differently.
  pipelining_.reset();
  requested_.clear();
  startedTls_ = false;
  try {
    readReply({kOk});
    if (security() == Security::StartTlsWhenOffered) upgradeWhenOffered();
    if (accessToken_.empty()) {
      sendCommand("USER " + username_, {kOk});
      sendCommand("PASS " + password_, {kOk});
    } else {
      logInWithToken();
    }
  } catch (...) {
    try {
      disconnect();
    } catch (const NetError&) {
      // The failure of the login is the one to report; the socket is closed.
    }
    throw;
  }
}

void Pop3Client::readCapabilities(const std::function<void(std::string_view)>& line) {
  // Bounded like a reply, so that a list that never ends cannot hold the connection.
  for (std::size_t count = 0;; ++count) {
    if (count >= kMaxReplyLines) throw ReplyTooLongError();
    const std::string_view text = readLineView();
    if (text == ".") return;
    line(text);
  }
}

void Pop3Client::upgradeWhenOffered() {
  const TlsServer server{"pop3", username_, host(), port()};
  bool offered = false;
  if (sendCommand("CAPA") == kOk) {
    // A -ERR reply to CAPA leaves `offered` false, which is handled the same as a server that
    // lists no STLS.
    readCapabilities([&](std::string_view line) { offered = offered || names(line, "STLS"); });
  }
  if (!offered) {
    // Without STLS, a token is never sent in clear, and a server remembered as having offered
    // encryption before is refused. Otherwise the login continues unencrypted.
    if (!accessToken_.empty()) throw UnencryptedOAuthError("POP3", host(), port(), kPop3TlsPort);
    if (offers_ != nullptr && offers_->offeredBefore(server)) throw EncryptionWithdrawnError(host(), port(), "STLS");
    return;
  }
  // The offer is remembered before STLS is tried, so a later session to this server that finds no
  // offer is refused.
  if (offers_ != nullptr) offers_->rememberOffer(server);
  if (sendCommand("STLS") != kOk) {
    std::string answer = lastReply().textCode;
    for (const std::string& line : lastReply().text) answer += " " + std::string(trimControls(line));
    throw TlsError(host(), "der Server hat STLS abgelehnt (" + answer +
                               "); Benutzername und Passwort wurden nicht gesendet");
  }
  startTls();
  startedTls_ = true;
}

void Pop3Client::logInWithToken() {
  // The token is sent only over implicit TLS, or after STLS has succeeded in this session.
  if (security() != Security::Tls && !startedTls_) throw UnencryptedOAuthError("POP3", host(), port(), kPop3TlsPort);
  writeLine("AUTH XOAUTH2 " + xoauth2InitialResponse(username_, accessToken_));
  const std::vector<std::string> lines = readReplyLines();
  const std::string& first = lines.front();
  if (first == "+" || first.starts_with("+ ")) {
    // An error continuation: the server wants an empty line before it ends the exchange.
    std::string answer = xoauth2ContinuationText(std::string_view(first).substr(first.size() > 2 ? 2 : first.size()));
    writeLine("");
    readReply();
    answer += "; " + lastReply().textCode;
    for (const std::string& line : lastReply().text) answer += " " + std::string(trimControls(line));
    throw OAuthLoginRefusedError("POP3", username_, answer);
  }
  // A first line that does not start with "+" is parsed as an ordinary reply, and only +OK counts
  // as logged in.
  mutableLastReply() = parseReply(lines);
  classifyPop3Reply(mutableLastReply());
  if (lastReply().numericCode != kOk) {
    std::string answer = lastReply().textCode;
    for (const std::string& line : lastReply().text) answer += " " + std::string(trimControls(line));
    throw OAuthLoginRefusedError("POP3", username_, answer);
  }
}

Pop3Client::TransferLimit Pop3Client::messageLimit() const {
  return {fetchLimits_.messageBytes, fetchLimits_.messageTime, fetchLimits_.messageTimePerMiB};
}

int Pop3Client::messageCount() {
  requireNoOpenRequests("STAT");
  return closingOnFailure([&] {
    sendCommand("STAT", {kOk});
    return parseStatCount(lastReply());
  });
}

bool Pop3Client::fetchMessage(int number, const std::function<void(LineChannel&)>& readMessage) {
  // While requests are open, only the number at the head of the queue may be fetched; any other
  // number throws.
  if (!requested_.empty() && requested_.front() != number) requireNoOpenRequests("RETR " + std::to_string(number));
  return closingOnFailure([&] {
    fetching_ = number;
    try {
      limitTransfer(messageLimit());
      // A queued number already had its RETR sent, so only its reply is read. The limit is set
      // before that, so it bounds the reply and the body alike.
      if (!requested_.empty()) {
        requested_.pop_front();
        if (readReply() != kOk) {
          endTransferLimit();
          return false;
        }
      } else if (sendCommand("RETR " + std::to_string(number)) != kOk) {
        endTransferLimit();
        return false;
      }
      readMessage(*this);
    } catch (const TransferLimitError& limit) {
      // The limit error is reworded for this message, and closingOnFailure then aborts the
      // connection.
      throw MessageNotEndedError(number, {}, limit);
    }
    endTransferLimit();
    return true;
  });
}

void Pop3Client::skipRestOfMessage(std::string_view readFailure) {
  // Skipping has its own limits and no per-MiB allowance. Reading through the closing "." keeps
  // the stream in step for the next command.
  limitTransfer({fetchLimits_.skipBytes, fetchLimits_.skipTime, {}});
  try {
    skipThroughLine(".");
  } catch (const TransferLimitError& limit) {
    throw MessageNotEndedError(fetching_, readFailure, limit);
  }
}

bool Pop3Client::fetchMessage(int number, Message& message) {
  return fetchMessage(number, [&message](LineChannel& channel) {
    if (readHeaderBlock(message, channel, "").empty()) readBody(message, channel, ".");
  });
}

bool Pop3Client::deleteMessage(int number) {
  requireNoOpenRequests("DELE");
  return closingOnFailure([&] { return sendCommand("DELE " + std::to_string(number), {kOk}) == kOk; });
}

bool Pop3Client::canPipeline() {
  // The answer is cached until the next connect.
  if (pipelining_) return *pipelining_;
  requireNoOpenRequests("CAPA");
  pipelining_ = closingOnFailure([&] {
    if (sendCommand("CAPA") != kOk) return false;
    bool listed = false;
    readCapabilities([&](std::string_view line) { listed = listed || names(line, "PIPELINING"); });
    return listed;
  });
  return *pipelining_;
}

void Pop3Client::requestMessage(int number) {
  // Unless pipelining has been confirmed (an unset cache counts as not confirmed), at most one
  // RETR is outstanding. Further requests are skipped silently and are later fetched with their
  // own RETR.
  if (!requested_.empty() && pipelining_ != true) return;
  closingOnFailure([&] { writeLine("RETR " + std::to_string(number)); });
  // The number is queued only after the write has succeeded.
  requested_.push_back(number);
}

void Pop3Client::disconnect() {
  // QUIT must reach the server as a command of its own after the open requests, and the socket
  // must not be closed with their messages unread (that would reset the connection before the
  // server carries out the deletions).
  if (!requested_.empty() && connected()) {
    closingOnFailure([&] {
      while (!requested_.empty()) {
        const int number = requested_.front();
        requested_.pop_front();
        try {
          limitTransfer(messageLimit());
          // Each owed reply is read, and when it is +OK its message is skipped, under the same
          // limit a fetch uses.
          if (readReply() == kOk) skipThroughLine(".");
          endTransferLimit();
        } catch (const TransferLimitError& limit) {
          throw MessageNotEndedError(number, {}, limit);
        }
      }
    });
  }
  requested_.clear();
  sayGoodbyeAndClose("QUIT");
}

bool Pop3Client::quit() {
  if (!requested_.empty()) {
    disconnect();  // the replies to open requests first; a goodbye after them is not read
    return false;
  }
  if (!connected()) {
    // Nothing can be sent, so only the local side is closed.
    TcpConnection::disconnect();
    return false;
  }
  // QUIT counts as confirmed only with a +OK reply; a network failure leaves it false, and the
  // socket is closed either way.
  bool confirmed = false;
  try {
    writeLine("QUIT");
    confirmed = readReply() == kOk;
  } catch (const NetError&) {
    // No reply, or not a reply: the deletions cannot be counted on.
  }
  TcpConnection::disconnect();
  return confirmed;
}

}  // namespace dz::mail
