/*
 * Receives the browser's authorization redirect on a loopback TCP socket bound to port 0, so the
 * system picks a free port. In a loop, waitForCode polls for a connection until the deadline,
 * accepts it and reads the request head with readRequestHead. It then parses the request line and
 * answers with a small HTML page through answer, and ClientSocket closes the client. Requests that
 * are not a GET of "/" carrying a code or an error get a 400 or 404, and the wait goes on. A state
 * mismatch or a provider error ends the wait with SigninError, and a matching code is returned.
 * queryValue and percentDecode take parameters out of the target.
 */
#include "signin/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signin/signin_errors.h"

namespace dz::signin {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the milliseconds left, 0 once the deadline has passed, capped at 60,000 so the int handed
// to poll cannot overflow. With 5 minutes left it gives 60000, and callers poll again afterwards.
int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Returning -1 for a non-hex character makes percentDecode copy a malformed escape literally.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%2Bb+c" as "a+b c". A '%' without two hex digits after it stays as it is, so "50%" and
// "%4" are unchanged.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Title and text go into the HTML unescaped, which is why waitForCode blanks '<', '>' and '&' in
// provider text before passing it here.
std::string page(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" +
         title + "</h1><p>" + text + "</p></body></html>";
}

// send may write only part of the reply, hence the loop. A failed send ends the answer silently,
// because the page only informs the user, and MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE.
void answer(int client, const char* status, const std::string& body) {
  const std::string reply = std::string("HTTP/1.1 ") + status +
                            "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                            "Connection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads the request head (up to the empty line) within the deadline; empty when it did not come.
std::string readRequestHead(int client, Clock::time_point deadline) {
  std::string head;
  char buffer[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    // The cap is checked before each read, so a head with no terminator within kMaxRequestBytes
    // gives an empty result.
    if (head.size() >= LoopbackListener::kMaxRequestBytes) return {};
    pollfd p{client, POLLIN, 0};
    const int wait = std::min(msUntil(deadline), 10'000);  // a silent connection is given up
    if (wait == 0 || ::poll(&p, 1, wait) <= 0) return {};
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    // When the peer closes or errs, a partial head with at least one newline is still returned,
    // since only the request line is parsed.
    if (n <= 0) return head.find('\n') == std::string::npos ? std::string() : head;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// Closes the accepted connection on every way out of a loop round, including the throws, after the
// answer has been sent.
struct ClientSocket {
  int fd;
  ~ClientSocket() { ::close(fd); }
};

}  // namespace

// Only the text between '?' and '#' is searched, and the first pair whose decoded name matches
// wins. A name without '=' gives an empty value. For example, "/?state=a%20b&code=x#f" gives "a b"
// for "state".
std::string queryValue(const std::string& target, const std::string& name) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return {};
  std::string_view query = std::string_view(target).substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (percentDecode(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? std::string() : percentDecode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

LoopbackListener::LoopbackListener() {
  // SOCK_CLOEXEC keeps the listening socket out of programs this process starts.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0)
    throw SigninError(std::string("The sign-in listener could not be opened: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname then writes the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 8) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is read before close, which could change it; the same path covers a failed bind,
    // listen or getsockname.
    const std::string reason = std::strerror(errno);
    ::close(socket_);
    throw SigninError("The sign-in listener on 127.0.0.1 could not be opened: " + reason);
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ >= 0) ::close(socket_);
}

std::string LoopbackListener::redirectUri(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

std::string LoopbackListener::waitForCode(const std::string& expectedState, Clock::time_point deadline) {
  while (true) {
    pollfd p{socket_, POLLIN, 0};
    const int wait = msUntil(deadline);
    // The deadline is checked only here, at the top of each round, so a round that is already
    // serving a client finishes first.
    if (wait == 0) throw SigninError("The sign-in was not finished in the browser within 5 minutes.");
    // A poll time-out or an interrupted poll just loops back to the deadline check.
    if (::poll(&p, 1, wait) <= 0) continue;
    const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ClientSocket client{fd};
    // An empty head, from a time-out or an oversize request, has no blank and so gets the 400
    // answer below.
    const std::string head = readRequestHead(fd, deadline);
    // "GET <target> HTTP/1.1"
    const std::size_t firstBlank = head.find(' ');
    const std::size_t secondBlank =
        firstBlank == std::string::npos ? std::string::npos : head.find(' ', firstBlank + 1);
    // The method must be exactly "GET", matched against the text before the first blank.
    if (secondBlank == std::string::npos || head.compare(0, firstBlank, "GET") != 0) {
      answer(fd, "400 Bad Request", page("Bad request", "This address only takes the sign-in's answer."));
      continue;
    }
    const std::string target = head.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    const std::string path = target.substr(0, target.find('?'));
    // Other paths, such as "/favicon.ico", get a 404, and the wait goes on.
    if (path != "/") {
      answer(fd, "404 Not Found", page("Not found", "This address only takes the sign-in's answer."));
      continue;
    }
    const std::string code = queryValue(target, "code");
    const std::string error = queryValue(target, "error");
    // A request to "/" with neither parameter, such as a reload, gets a 400 without ending the
    // wait.
    if (code.empty() && error.empty()) {
      answer(fd, "400 Bad Request", page("Bad request", "This address only takes the sign-in's answer."));
      continue;
    }
    // The state is compared before the code or the error is used, so an answer meant for another
    // sign-in yields neither a code nor the provider's error.
    if (queryValue(target, "state") != expectedState) {
      answer(fd, "400 Bad Request",
             page("Sign-in refused",
                  "The answer did not belong to the sign-in the program started. Return to the "
                  "program and sign in again."));
      throw SigninError(
          "The sign-in was refused: the browser brought back an answer that does not belong to it "
          "(wrong state).");
    }
    // Before use, the description is cut to 300 bytes and the error to 100, and '<', '>', '&' and
    // control characters are blanked in both.
    if (!error.empty()) {
      std::string description = queryValue(target, "error_description");
      if (description.size() > 300) description.resize(300);
      for (char& c : description) {
        if (c == '<' || c == '>' || c == '&' || static_cast<unsigned char>(c) < 0x20) c = ' ';
      }
      std::string shownError = error.substr(0, 100);
      for (char& c : shownError) {
        if (c == '<' || c == '>' || c == '&' || static_cast<unsigned char>(c) < 0x20) c = ' ';
      }
      answer(fd, "200 OK",
             page("Sign-in failed", "The sign-in failed (" + shownError + "). Return to the program."));
      // The page shows only the error; the description goes only into the exception.
      throw SigninError("The identity provider did not sign you in: " + shownError +
                        (description.empty() ? "" : ": " + description));
    }
    // The success page is sent before the code is returned, and ClientSocket closes the connection
    // as the function returns.
    answer(
        fd, "200 OK",
        page("Signed in", "The sign-in is complete. You can close this page and return to direzavuzedidoz."));
    return code;
  }
}

}  // namespace dz::signin
