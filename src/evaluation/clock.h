#pragma once

#include "data/table.h"

namespace dz::evaluation {

/// Where scoring takes today's date from. Tests hand in a FixedClock.
class Clock {
 public:
  virtual ~Clock() = default;
  /// Today's date in the local time zone.
  virtual data::Date today() const = 0;
};

/// The system clock in the local time zone (C library `localtime_r`).
class SystemClock final : public Clock {
 public:
  data::Date today() const override;
};

/// Always the same date.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(data::Date date) : date_(date) {}
  data::Date today() const override { return date_; }

 private:
  data::Date date_;
};

/// A process-wide SystemClock.
const Clock& systemClock();

}  // namespace dz::evaluation
