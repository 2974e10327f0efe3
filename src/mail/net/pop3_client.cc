#include "mail/net/pop3_client.h"

#include <string_view>

#include "mail/message/message_reader.h"
#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

using ascii::equalsIgnoringCase;


}  // namespace

void classifyPop3Reply(Reply& reply) {
  if (equalsIgnoringCase(reply.textCode, "+OK")) {
    reply.numericCode = Pop3Client::kOk;
  } else if (equalsIgnoringCase(reply.textCode, "-ERR")) {
    reply.numericCode = Pop3Client::kErr;
  } else {
    throw NetError("Nicht erkannter POP3-Response-Header:\n\"" + reply.joinedText() + "\"");
  }
}

int parseStatCount(const Reply& reply) {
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
  try {
    return operation();
  } catch (...) {
    abort();
    throw;
  }
}

int Pop3Client::readReply(std::initializer_list<int> allowed) {
  mutableLastReply() = parseReply(readReplyLines());
  classifyPop3Reply(mutableLastReply());
  checkReply(allowed);
  return lastReply().numericCode;
}

void Pop3Client::connect(int timeoutMs) {
  requireSafeValue("dem Benutzernamen", username_);
  requireSafeValue("dem Passwort", password_);
  TcpConnection::connect(timeoutMs);
  try {
    readReply({kOk});
    sendCommand("USER " + username_, {kOk});
    sendCommand("PASS " + password_, {kOk});
  } catch (...) {
    try {
      disconnect();
    } catch (const NetError&) {
      // The failure of the login is the one to report; the socket is closed.
    }
    throw;
  }
}

int Pop3Client::messageCount() {
  return closingOnFailure([&] {
    sendCommand("STAT", {kOk});
    return parseStatCount(lastReply());
  });
}

bool Pop3Client::fetchMessage(int number, const std::function<void(LineChannel&)>& readMessage) {
  return closingOnFailure([&] {
    if (sendCommand("RETR " + std::to_string(number)) != kOk) return false;
    readMessage(*this);
    return true;
  });
}

bool Pop3Client::fetchMessage(int number, Message& message) {
  return fetchMessage(number, [&message](LineChannel& channel) {
    if (readHeaderBlock(message, channel, "").empty()) readBody(message, channel, ".");
  });
}

bool Pop3Client::deleteMessage(int number) {
  return closingOnFailure([&] { return sendCommand("DELE " + std::to_string(number), {kOk}) == kOk; });
}

void Pop3Client::disconnect() {
  sayGoodbyeAndClose("QUIT");
}

}  // namespace dz::mail
