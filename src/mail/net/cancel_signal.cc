/*
 * Implements the cancel flag as a non-blocking eventfd counter: raise adds one, raised polls the
 * counter without waiting, and reset reads it back to zero. A thread-local pointer names the
 * signal that a thread's waits watch. Each CancelScope swaps its signal in and restores the
 * previous one when destroyed, so scopes must end in reverse order.
 */
#include "mail/net/cancel_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace dz::mail {

namespace {
thread_local const CancelSignal* tCurrent = nullptr;
}  // namespace

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CancelSignal::~CancelSignal() { ::close(fd_); }

void CancelSignal::raise() noexcept {
  const std::uint64_t one = 1;
  // A full counter is raised as well; nothing else can fail here.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

bool CancelSignal::raised() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void CancelSignal::reset() {
  std::uint64_t count = 0;
  // One read empties the counter. The loop repeats only when the read is interrupted; a read that
  // fails because the counter is already zero ends it.
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

CancelScope::CancelScope(const CancelSignal* signal) : previous_(tCurrent) { tCurrent = signal; }

CancelScope::~CancelScope() { tCurrent = previous_; }

const CancelSignal* currentCancelSignal() { return tCurrent; }

}  // namespace dz::mail
