#pragma once

#include <chrono>
#include <string>

#include "mail/message/net_error.h"

namespace dz::mail {

/// A local date and time (wall clock of the system's time zone), to the second.
using LocalTime = std::chrono::local_seconds;

/// Raised when the C library cannot tell the local time zone. `what()` is
/// "Das Einlesen der Informationen über die Zeitzone ist fehlgeschlagen."
class TimeZoneInfoError : public NetError {
 public:
  TimeZoneInfoError();
};

/// Where the mail code takes the current time and the local time zone from.
///
/// The default reads the system clock and the C library's time zone (`localtime_r`,
/// `tm_gmtoff`); tests install their own with ScopedClock.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The current moment (UTC).
  virtual std::chrono::sys_seconds now() const = 0;
  /// The offset of local time from UTC at this moment (east positive, e.g. +60 min for CET in
  /// winter). Throws TimeZoneInfoError when the time zone cannot be told.
  virtual std::chrono::minutes utcOffset() const = 0;
};

/// The clock in use: the one installed by the innermost live ScopedClock, else the system's.
const Clock& currentClock();

/// Installs `clock` as currentClock() for the lifetime of this object (tests). The clock is
/// borrowed and must outlive this object. Not thread-safe; nests.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

/// A clock that always tells the same moment and offset (tests).
class FixedClock : public Clock {
 public:
  FixedClock(std::chrono::sys_seconds now, std::chrono::minutes utcOffset) : now_(now), offset_(utcOffset) {}
  std::chrono::sys_seconds now() const override { return now_; }
  std::chrono::minutes utcOffset() const override { return offset_; }

 private:
  std::chrono::sys_seconds now_;
  std::chrono::minutes offset_;
};

/// The current offset of local time from UTC (currentClock().utcOffset()).
/// Throws TimeZoneInfoError.
std::chrono::minutes localUtcOffset();

/// The current local time (currentClock().now() shifted by the current offset).
/// Throws TimeZoneInfoError.
LocalTime localNow();

/// The Date header value of `time`, with the current local offset as its zone, e.g.
/// "Mon, 7 Dec 2026 14:05:09 +0100". Day and month names are always English.
/// Throws TimeZoneInfoError.
std::string formatMailDate(LocalTime time);

/// As formatMailDate(time) with a given zone offset (east positive). Never throws.
std::string formatMailDate(LocalTime time, std::chrono::minutes utcOffset);

}  // namespace dz::mail
