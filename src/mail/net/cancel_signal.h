#pragma once

#include "mail/message/net_error.h"

namespace dz::mail {

/// A wait of the connection ended because the user cancelled the run.
class CancelledError : public NetError {
 public:
  CancelledError() : NetError("Cancelled by the user.") {}
};

/// A flag that one thread raises to stop the network waits of another: every wait of the mail
/// connections (connect, read, write, TLS handshake) on a thread inside a `CancelScope` of the
/// signal also watches it and ends with `CancelledError` as soon as it is raised, or at once when
/// it was raised before. Name look-ups are not interrupted.
///
/// raise() and raised() are thread-safe; reset() must not run while a wait watches the signal.
/// Throws std::system_error when the system cannot make the event descriptor.
class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  /// Raises the signal; never throws.
  void raise() noexcept;
  /// Whether it has been raised since construction or the last reset().
  bool raised() const;
  /// Lowers it again, for the next run.
  void reset();
  /// The descriptor that is readable while the signal is raised.
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// For its lifetime, the mail connections' waits on the calling thread watch `signal` (none when
/// null). Scopes nest; the innermost counts.
class CancelScope {
 public:
  explicit CancelScope(const CancelSignal* signal);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const CancelSignal* previous_;
};

/// The signal the calling thread's waits watch, or null.
const CancelSignal* currentCancelSignal();

}  // namespace dz::mail
