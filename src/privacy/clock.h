#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/table.h"

namespace dz::privacy {

/// Seconds since 1970-01-01T00:00:00Z.
using Time = std::int64_t;

/// Where the history and the retention rules take the time from. Tests hand in a FixedClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() const = 0;
};

/// The system clock (C library `time`).
class SystemClock final : public Clock {
 public:
  Time now() const override;
};

/// Always the same time.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Time time) : time_(time) {}
  Time now() const override { return time_; }
  void set(Time time) { time_ = time; }

 private:
  Time time_;
};

/// A process-wide SystemClock.
const Clock& systemClock();

/// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string formatTime(Time time);
/// Parses what formatTime writes; std::nullopt for anything else.
std::optional<Time> parseTime(std::string_view text);
/// The UTC date of `time`.
data::Date dateOf(Time time);
/// Midnight UTC at the start of `date`.
Time timeOf(const data::Date& date);
/// `date` plus `months`, the day cut to the last day of a shorter month.
data::Date addMonths(const data::Date& date, int months);
/// The day after `date`.
data::Date nextDay(const data::Date& date);
/// Orders dates.
bool before(const data::Date& a, const data::Date& b);

}  // namespace dz::privacy
