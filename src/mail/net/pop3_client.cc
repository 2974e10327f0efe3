#include "mail/net/pop3_client.h"

#include <stdexcept>
#include <string_view>

#include "mail/message/message_reader.h"
#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

using ascii::equalsIgnoringCase;

// Whether a capability line names PIPELINING (the name may be followed by parameters).
bool namesPipelining(std::string_view line) {
  const std::size_t blank = line.find(' ');
  return equalsIgnoringCase(line.substr(0, blank), "PIPELINING");
}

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
    requested_.clear();
    abort();
    throw;
  }
}

void Pop3Client::requireNoOpenRequests(std::string_view command) const {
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
  requireSafeValue("dem Benutzernamen", username_);
  requireSafeValue("dem Passwort", password_);
  TcpConnection::connect(timeoutMs);
  pipelining_.reset();
  requested_.clear();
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
  requireNoOpenRequests("STAT");
  return closingOnFailure([&] {
    sendCommand("STAT", {kOk});
    return parseStatCount(lastReply());
  });
}

bool Pop3Client::fetchMessage(int number, const std::function<void(LineChannel&)>& readMessage) {
  if (!requested_.empty() && requested_.front() != number) requireNoOpenRequests("RETR " + std::to_string(number));
  return closingOnFailure([&] {
    if (!requested_.empty()) {
      requested_.pop_front();
      if (readReply() != kOk) return false;
    } else if (sendCommand("RETR " + std::to_string(number)) != kOk) {
      return false;
    }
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
  requireNoOpenRequests("DELE");
  return closingOnFailure([&] { return sendCommand("DELE " + std::to_string(number), {kOk}) == kOk; });
}

bool Pop3Client::canPipeline() {
  if (pipelining_) return *pipelining_;
  requireNoOpenRequests("CAPA");
  pipelining_ = closingOnFailure([&] {
    if (sendCommand("CAPA") != kOk) return false;
    bool listed = false;
    for (std::string_view line = readLineView(); line != "."; line = readLineView()) {
      listed = listed || namesPipelining(line);
    }
    return listed;
  });
  return *pipelining_;
}

void Pop3Client::requestMessage(int number) {
  if (!requested_.empty() && pipelining_ != true) return;
  closingOnFailure([&] { writeLine("RETR " + std::to_string(number)); });
  requested_.push_back(number);
}

void Pop3Client::disconnect() {
  // QUIT must reach the server as a command of its own after the open requests, and the socket
  // must not be closed with their messages unread (that would reset the connection before the
  // server carries out the deletions).
  if (!requested_.empty() && connected()) {
    closingOnFailure([&] {
      while (!requested_.empty()) {
        requested_.pop_front();
        if (readReply() == kOk) skipThroughLine(".");
      }
    });
  }
  requested_.clear();
  sayGoodbyeAndClose("QUIT");
}

}  // namespace dz::mail
