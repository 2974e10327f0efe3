#pragma once

#include <chrono>
#include <string_view>

#include "mail/message/date_format.h"

namespace dz::mail {

/// The local date and time of a Date header line, e.g. "Mon, 7 Dec 2026 14:05:09 +0100".
///
/// Accepted forms: an optional English day name (its word is dropped), then day and month or
/// month and day (English month names, first three letters, any case) separated by blanks or by
/// "-", the year (below 80: 20xx, 80 to 99: 19xx; when the field after the month is not a number
/// it is taken as the time and the rest of the text as the year), the time "h:m:s" (a part that is
/// not a number counts as 0) and a zone "+hhmm" / "-hhmm" (other zones, such as "GMT", count as
/// UTC). The zone is taken out and `localOffset` added, giving local time.
///
/// Never throws for bad text: a date that cannot be read or does not exist gives the zero
/// `LocalTime{}` for its date part, an impossible time 0 for its time part, and the rest is read
/// on. Numbers are decimal with at most nine digits.
LocalTime parseMailDate(std::string_view text, std::chrono::minutes localOffset);

/// As above with the current local offset (`localUtcOffset()`). Throws TimeZoneInfoError when the
/// time zone cannot be told.
LocalTime parseMailDate(std::string_view text);

}  // namespace dz::mail
