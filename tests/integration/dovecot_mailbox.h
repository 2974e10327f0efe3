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
  /// Starts the server; false (with the log in `error`) when it does not come up.
  bool start(std::string* error);
  /// Messages still in the mailbox.
  int messageCount() const;

  int port() const { return port_; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  int port_ = 0;
  int delivered_ = 0;
  ServerProcess server_;
};

}  // namespace dz::integration
