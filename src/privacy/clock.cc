/*
 * Supplies the time source behind Clock, plus UTC conversions between seconds, text and dates.
 * formatTime and parseTime round-trip the fixed 20-character form. dateOf and timeOf convert
 * through gmtime_r and timegm. addMonths and nextDay are built on these, and before orders dates
 * field by field. The process-wide system clock is created once on first use.
 */
#include "privacy/clock.h"

#include <cstdio>
#include <ctime>

namespace dz::privacy {

Time SystemClock::now() const { return static_cast<Time>(std::time(nullptr)); }

const Clock& systemClock() {
  // A function-local static is created on first call and then shared by every caller.
  static const SystemClock clock;
  return clock;
}

std::string formatTime(Time time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  // 96 bytes leave room for years with more than four digits.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::optional<Time> parseTime(std::string_view text) {
  // Checks the fixed positions first: length 20, 'T' at 10, colons at 13 and 16, 'Z' at 19.
  if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const std::optional<data::Date> date = data::parseDate(text.substr(0, 10));
  if (!date) return std::nullopt;
  // Reads two digits at `at`; returns -1 when either is not a digit or the value exceeds `max`. A
  // second of 60 is therefore rejected.
  const auto number = [&](std::size_t at, int max) -> int {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    const int value = (a - '0') * 10 + (b - '0');
    return value > max ? -1 : value;
  };
  const int hour = number(11, 23), minute = number(14, 59), second = number(17, 59);
  if (hour < 0 || minute < 0 || second < 0) return std::nullopt;
  return timeOf(*date) + hour * 3600 + minute * 60 + second;
}

data::Date dateOf(Time time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday};
}

Time timeOf(const data::Date& date) {
  std::tm utc{};
  utc.tm_year = date.year - 1900;
  utc.tm_mon = date.month - 1;
  utc.tm_mday = date.day;
  // timegm interprets the fields as UTC, so no local time zone shifts the result.
  return static_cast<Time>(timegm(&utc));
}

namespace {
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: divisible by 4 but not by 100, or divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}
}  // namespace

data::Date addMonths(const data::Date& date, int months) {
  // Counts months from year zero: month 11 plus 3 gives index 10 + 3 = 13 past the year's start,
  // i.e. month 2 of the next year.
  const int total = date.year * 12 + (date.month - 1) + months;
  data::Date out{total / 12, total % 12 + 1, date.day};
  // Day 31 moved into month 2 becomes 28, or 29 in a leap year.
  if (out.day > daysIn(out.year, out.month)) out.day = daysIn(out.year, out.month);
  return out;
}

// Adding 86400 seconds at UTC midnight rolls over month and year ends through dateOf.
data::Date nextDay(const data::Date& date) { return dateOf(timeOf(date) + 86400); }

// Compares year, then month, then day.
bool before(const data::Date& a, const data::Date& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

}  // namespace dz::privacy
