/*
 * Supplies the mail code's time source and formats Date header values. currentClock() returns the
 * clock of the innermost live ScopedClock, else a static SystemClock that reads the system clock
 * and the C library time zone. localUtcOffset() and localNow() both go through currentClock(), and
 * formatMailDate turns a local time and an offset into header text.
 */
#include "mail/message/date_format.h"

#include <ctime>

namespace dz::mail {
namespace {

class SystemClock : public Clock {
 public:
  std::chrono::sys_seconds now() const override {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  }

  std::chrono::minutes utcOffset() const override {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // std::time reports failure as -1; that and a failed localtime_r both raise TimeZoneInfoError.
    // tm_gmtoff is seconds east of UTC, e.g. 3600 for CET, giving +60 minutes.
    if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &local) == nullptr) throw TimeZoneInfoError();
    return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
  }
};

// A single pointer shared by ScopedClock's constructor and destructor, returned by reference so
// they can assign it; null means no test clock is installed.
const Clock*& installedClock() {
  static const Clock* clock = nullptr;
  return clock;
}

// Writes the last two decimal digits of a non-negative value: 5 gives "05", 123 gives "23".
std::string twoDigits(long value) {
  std::string out(2, '0');
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

TimeZoneInfoError::TimeZoneInfoError()
    : NetError("Das Einlesen der Informationen über die Zeitzone ist fehlgeschlagen.") {}

const Clock& currentClock() {
  static const SystemClock systemClock;
  const Clock* installed = installedClock();
  return installed != nullptr ? *installed : systemClock;
}

// The previous clock is kept so the destructor restores it; nested scopes must end in reverse
// order.
ScopedClock::ScopedClock(const Clock& clock) : previous_(installedClock()) { installedClock() = &clock; }

ScopedClock::~ScopedClock() { installedClock() = previous_; }

std::chrono::minutes localUtcOffset() { return currentClock().utcOffset(); }

LocalTime localNow() {
  const Clock& clock = currentClock();
  const std::chrono::minutes offset = clock.utcOffset();
  // Local time is UTC plus the offset: 13:05:09 UTC with +60 minutes gives 14:05:09.
  return LocalTime{clock.now().time_since_epoch() + offset};
}

std::string formatMailDate(LocalTime time) { return formatMailDate(time, localUtcOffset()); }

std::string formatMailDate(LocalTime time, std::chrono::minutes utcOffset) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{time - day};
  const std::chrono::weekday weekday{day};

  std::string out = kDays[weekday.c_encoding()];
  out += ", ";
  out += std::to_string(static_cast<unsigned>(date.day()));
  out += ' ';
  out += kMonths[static_cast<unsigned>(date.month()) - 1];
  out += ' ';
  const int year = static_cast<int>(date.year());
  // The year is padded to four digits and the minus goes before the padding: 26 gives "0026", -5
  // gives "-0005".
  std::string yearText = std::to_string(year < 0 ? -year : year);
  if (yearText.size() < 4) yearText.insert(0, 4 - yearText.size(), '0');
  if (year < 0) yearText.insert(0, 1, '-');
  out += yearText;
  out += ' ';
  out += twoDigits(clock.hours().count()) + ":" + twoDigits(clock.minutes().count()) + ":" +
         twoDigits(clock.seconds().count());
  out += ' ';
  // An offset of -330 minutes gives magnitude 330, written "-0530".
  const long minutes = utcOffset.count();
  const long magnitude = minutes < 0 ? -minutes : minutes;
  out += minutes < 0 ? '-' : '+';
  out += twoDigits(magnitude / 60) + twoDigits(magnitude % 60);
  return out;
}

}  // namespace dz::mail
