/*
 * Plays a scripted TCP dialogue against the client under test: the constructor binds a listening
 * socket on a kernel-chosen loopback port and starts a thread running run(), which accepts one
 * connection per script, in order, and plays it with play(). Each step sends bytes, pauses,
 * closes, sends endlessly, collects a message text, or checks one client line. Problems and
 * message texts are shared with the test thread under mutex_. finish() joins the thread first, so
 * its list is complete once it returns. Every wait is bounded by kWaitMs, so the thread ends by
 * itself even when the client stalls.
 */
#include "mail/net/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace dz::mail::testing {

namespace {

// Bound for each wait on a connection, on readable bytes, or on room to send.
constexpr int kWaitMs = 5000;

// Reads lines from a socket with bounded waits.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line including its LF; empty when the peer closed or went silent for kWaitMs.
  std::string next() {
    for (;;) {
      // A line already buffered is handed out before the socket is polled again, so several lines
      // that arrived in one recv are returned one by one.
      std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf + 1);
        buffer_.erase(0, lf + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      // A timeout or poll error yields the same empty string as a closed peer; callers cannot tell
      // these apart.
      if (::poll(&p, 1, kWaitMs) <= 0) return {};
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        std::string rest = buffer_;
        buffer_.clear();
        return rest;  // a partial line without LF, or nothing
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// Escapes CR and LF so problem texts show line endings; for example "USER x\r\n" is shown as USER
// x\r\n with both endings written as backslash sequences.
std::string shown(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// False when the client is gone (or did not take the bytes within kWaitMs).
bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
    // MSG_NOSIGNAL makes a send to a closed client fail with an error instead of raising SIGPIPE,
    // which ends the loop with false.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Far beyond the limits the tests set on the client (hundreds of milliseconds), so only a client
// that never cuts off reaches it.
constexpr int kForeverMs = 20000;

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Script> connections) : scripts_(std::move(connections)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("test server: socket");
  int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back into port_.
  address.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("test server: bind/listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, so port_ is already set when the test calls port().
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::vector<std::string> ScriptedServer::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return problems_;
}

std::vector<std::vector<std::string>> ScriptedServer::dataBlocks() {
  std::lock_guard lock(mutex_);
  return dataBlocks_;
}

void ScriptedServer::problem(std::string text) {
  std::lock_guard lock(mutex_);
  problems_.push_back(std::move(text));
}

void ScriptedServer::run() {
  for (std::size_t i = 0; i < scripts_.size(); ++i) {
    pollfd p{listenFd_, POLLIN, 0};
    // A missing connection abandons this and all later scripts with a single problem.
    if (::poll(&p, 1, kWaitMs) <= 0) {
      problem("connection " + std::to_string(i + 1) + " never came");
      return;
    }
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      problem("accept failed");
      return;
    }
    play(fd, scripts_[i]);
    ::close(fd);
  }
  // A connection beyond the scripts is a fault of the client.
  pollfd p{listenFd_, POLLIN, 0};
  // A short final wait catches one extra connection after the last script.
  if (::poll(&p, 1, 100) > 0) problem("unexpected connection");
}

void ScriptedServer::play(int fd, const Script& script) {
  LineReader reader(fd);
  for (const Step& step : script) {
    switch (step.kind) {
      case Step::Kind::Send:
        sendAll(fd, step.text);
        break;
      case Step::Kind::Pause:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        break;
      case Step::Kind::Close:
        return;
      case Step::Kind::Forever: {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kForeverMs);
        // Ends when the client stops taking bytes. The return below skips the remaining steps and
        // the check for extra client lines.
        while (sendAll(fd, step.text)) {
          if (std::chrono::steady_clock::now() > until) {
            problem("the client was still reading after " + std::to_string(kForeverMs) + " ms of endless sending");
            return;
          }
          if (step.ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        }
        return;
      }
      case Step::Kind::Data: {
        std::vector<std::string> block;
        for (;;) {
          std::string line = reader.next();
          // A line without CR LF, including a partial line left when the client closed, is
          // reported and ends the script.
          if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
            problem("message text ended without \".\" or with a bare LF: \"" + shown(line) + "\"");
            return;
          }
          line.resize(line.size() - 2);
          // Only a bare "." ends the block; dot-stuffed lines such as "..x" are kept as sent.
          if (line == ".") break;
          block.push_back(std::move(line));
        }
        std::lock_guard lock(mutex_);
        dataBlocks_.push_back(std::move(block));
        break;
      }
      case Step::Kind::Expect: {
        std::string line = reader.next();
        if (line.empty()) {
          problem("expected \"" + step.text + "\", the client sent nothing more");
          return;
        }
        // The comparison is exact, including case and the CR LF ending.
        if (line != step.text + "\r\n") {
          problem("expected \"" + step.text + "\", got \"" + shown(line) + "\"");
          return;
        }
        break;
      }
    }
  }
  // Reads until the client closes or stays silent for kWaitMs, so a QUIT the client sends must
  // appear in the script.
  for (std::string line = reader.next(); !line.empty(); line = reader.next()) {
    problem("beyond the script: \"" + shown(line) + "\"");
  }
}

}  // namespace dz::mail::testing
