/*
 * Reads Date header text into a local time. fetch() consumes fields from a shared view `rest`;
 * parseMailDate drops a leading day name, picks "-" or blank as separator, takes day and month in
 * either order, then reads the year, the time and the zone. A bad field falls back to a default
 * instead of stopping the parse, and the zone and the local offset are applied last.
 */
#include "mail/message/date_parse.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

using ascii::trim;

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::array<std::string_view, 7> kDays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};



// ASCII-only upper-casing, independent of the C locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Index of the English name whose first three letters begin `field` (any case), or -1.
template <std::size_t N>
int nameIndex(std::string_view field, const std::array<std::string_view, N>& names) {
  // Only the first three characters are compared, so "December", "DEC" and "dec" all give 11.
  if (field.size() < 3) return -1;
  for (std::size_t i = 0; i < N; ++i) {
    if (upper(field[0]) == names[i][0] && upper(field[1]) == names[i][1] && upper(field[2]) == names[i][2]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A decimal whole number with an optional sign and at most nine digits.
std::optional<int> readNumber(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  // At most nine digits keep the value below 10^9, inside int.
  if (field.empty() || field.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Takes the text before the first `separator` out of `rest` (all of it when there is none) and
// drops the separator and the blanks after it.
std::string_view fetch(std::string_view& rest, char separator) {
  const std::size_t at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  // Without the separator `rest` becomes empty, so every later fetch returns an empty field.
  rest = at == std::string_view::npos ? std::string_view{} : trim(rest.substr(at + 1));
  return field;
}

std::optional<std::chrono::local_days> makeDate(std::optional<int> year, int month, int day) {
  if (!year || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  int y = *year;
  // Two-digit years: 26 gives 2026, 95 gives 1995.
  if (y < 80) {
    y += 2000;
  } else if (y < 100) {
    y += 1900;
  }
  if (y < 1 || y > 9999) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{y},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects days the month lacks, such as 31 April or 29 February 2026.
  if (!date.ok()) return std::nullopt;
  return std::chrono::local_days{date};
}

seconds readTime(std::string_view field) {
  std::string_view rest = field;
  // Missing parts count as 0: "14:05" gives 14 h 5 min 0 s.
  const int h = readNumber(fetch(rest, ':')).value_or(0);
  const int m = readNumber(fetch(rest, ':')).value_or(0);
  const int s = readNumber(fetch(rest, ':')).value_or(0);
  // One part out of range makes the whole time 0, not just that part.
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return seconds{0};
  return hours{h} + minutes{m} + seconds{s};
}

// "+hhmm" / "-hhmm" east positive; every other zone text counts as UTC.
minutes readZone(std::string_view zone) {
  zone = trim(zone);
  // Needs a sign and four digits; text after them is ignored, so "+0100 (CET)" gives +60 minutes.
  if (zone.size() <= 4 || (zone[0] != '+' && zone[0] != '-')) return minutes{0};
  for (std::size_t i = 1; i < 5; ++i) {
    if (zone.size() <= i || zone[i] < '0' || zone[i] > '9') return minutes{0};
  }
  // "-0130" gives h = 1, m = 30, hence -90 minutes.
  const int h = (zone[1] - '0') * 10 + (zone[2] - '0');
  const int m = (zone[3] - '0') * 10 + (zone[4] - '0');
  const minutes offset = hours{h} + minutes{m};
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

LocalTime parseMailDate(std::string_view text, std::chrono::minutes localOffset) {
  std::string_view rest = trim(text);

  // The whole word up to the first blank goes, so "Mon," is dropped with its comma.
  if (nameIndex(rest, kDays) >= 0) {
    const std::size_t blank = rest.find(' ');
    rest = blank == std::string_view::npos ? std::string_view{} : trim(rest.substr(blank));
  }

  const std::size_t firstBlank = rest.find(' ');
  // Searching from index 1 passes over a leading sign. "-" separates only when it comes before the
  // first blank, as in "7-Dec-2026 14:05:09"; with no blank at all, npos makes any dash count.
  const std::size_t dash = rest.find('-', 1);
  const char separator = dash != std::string_view::npos && dash < firstBlank ? '-' : ' ';

  const std::string_view first = fetch(rest, separator);
  std::string_view dayField;
  std::string_view monthField;
  if (nameIndex(first, kMonths) >= 0) {
    monthField = first;
    dayField = fetch(rest, separator);
  } else {
    dayField = first;
    monthField = fetch(rest, separator);
  }
  // A missing day counts as 1; an unknown month gives -1 + 1 = 0, which makeDate rejects.
  const int day = readNumber(dayField).value_or(1);
  const int month = nameIndex(monthField, kMonths) + 1;

  // For "Dec 7 14:05:09 2026" this field is "14:05:09"; it is not a number, so after the swap the
  // year is "2026" and `rest` holds "14:05:09".
  std::string_view yearField = fetch(rest, ' ');
  if (!readNumber(yearField)) {
    // "Dec 7 14:05:09 2026": the field after the month is the time, the rest the year.
    std::swap(yearField, rest);
    yearField = trim(yearField);
  }

  // An unreadable date leaves the epoch day, and the time and zone are still applied to it.
  LocalTime result = makeDate(readNumber(yearField), month, day).value_or(std::chrono::local_days{});
  // The time is read only when a colon remains; otherwise `rest` is taken as the zone.
  if (rest.find(':') != std::string_view::npos) {
    result += readTime(fetch(rest, ' '));
  }
  // "14:05:09 +0100" with a local offset of +60 minutes becomes 13:05:09 UTC, then 14:05:09 local.
  result -= readZone(rest);
  result += localOffset;
  return result;
}

// localUtcOffset() throws TimeZoneInfoError when the time zone cannot be told.
LocalTime parseMailDate(std::string_view text) { return parseMailDate(text, localUtcOffset()); }

}  // namespace dz::mail
