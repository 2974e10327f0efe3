#pragma once

#include <chrono>
#include <string>

namespace dz::signin {

/// A one-shot HTTP listener on 127.0.0.1 at a port the system picks, which receives the
/// browser's redirect at the end of an authorization request (RFC 8252). It answers requests
/// for other paths (a browser's icon request) with 404 and goes on waiting. Not thread-safe;
/// closes its socket when destroyed.
class LoopbackListener {
 public:
  /// Most bytes of one request the listener reads.
  static constexpr std::size_t kMaxRequestBytes = 16 * 1024;

  /// Binds and listens; throws `SigninError` when the system refuses.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  /// "http://<host>:<port>/": "127.0.0.1" by default; "localhost" for providers that match the
  /// registered redirect by that name (the browser reaches the listener either way).
  std::string redirectUri(const std::string& host = "127.0.0.1") const;

  /// Waits until `deadline` for the redirect to "/": returns its `code` when its `state` equals
  /// `expectedState`. The browser is shown a page that tells the user to return to the program
  /// (or what failed). Throws `SigninError` when the time runs out ("The sign-in was not finished
  /// in the browser within 5 minutes."), when the state differs (the answer is refused, nothing is
  /// exchanged), or when the provider sent an error instead of a code.
  std::string waitForCode(const std::string& expectedState, std::chrono::steady_clock::time_point deadline);

 private:
  int socket_ = -1;
  int port_ = 0;
};

/// The value of `name` in the query of a request target such as "/?code=x&state=y",
/// percent-decoded ("+" as blank); empty when absent.
std::string queryValue(const std::string& target, const std::string& name);

}  // namespace dz::signin
