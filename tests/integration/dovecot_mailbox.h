#pragma once

#include <string>

#include "server_process.h"

namespace dz::integration {

/// A mailbox of the user "cand" (password "secret") served by a Dovecot POP3 server of its own on
/// 127.0.0.1, everything in a throw-away folder. Needs Dovecot and root (Dovecot's users).
class DovecotMailbox {
 public:
  DovecotMailbox();
  ~DovecotMailbox();
  DovecotMailbox(const DovecotMailbox&) = delete;
  DovecotMailbox& operator=(const DovecotMailbox&) = delete;

  /// Why the server cannot run here (no Dovecot, not root), or empty.
  static std::string unavailableReason();

  /// Puts a message (LF line ends, as a mail transfer agent stores it) into the mailbox; messages
  /// are served in the order they were delivered.
  void deliver(const std::string& text);
  /// Turns the server into one that takes OAuth 2.0 only over TLS: POP3S on `address`:995 with
  /// the certificate `certFolder`/good.pem (see make_test_certs.sh), the mechanisms XOAUTH2 and
  /// OAUTHBEARER checked against `tokenInfoUrl` (the token is appended) for the user
  /// "cand@example.com", whose mailbox is the same as "cand"'s. Call before `start`.
  void useOAuth(const std::string& address, const std::string& tokenInfoUrl, const std::string& certFolder);
  /// Starts the server; false (with the log in `error`) when it does not come up.
  bool start(std::string* error);
  /// Messages still in the mailbox.
  int messageCount() const;

  int port() const { return port_; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  int port_ = 0;
  std::string address_ = "127.0.0.1";
  int delivered_ = 0;
  ServerProcess server_;
};

}  // namespace dz::integration
