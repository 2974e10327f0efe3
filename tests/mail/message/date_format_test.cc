/*
 * Checks that formatMailDate writes a local time with its signed hours-and-minutes offset, and
 * that the installed clock's time and offset reach localNow and localUtcOffset. It also checks
 * that the system clock takes its offset from the C library's zone, set through TZ.
 */
#include "mail/message/date_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace dz::mail {
namespace {

using namespace std::chrono;

// Builds a local time from calendar fields with no zone applied, so the fields appear unchanged in
// the formatted text.
LocalTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return LocalTime{local_days{year{y} / m / d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(FormatMailDate, Lines) {
  struct Case {
    LocalTime time;
    minutes offset;
    const char* text;
  };
  const Case cases[] = {
      {at(2026, 12, 7, 14, 5, 9), minutes{60}, "Mon, 7 Dec 2026 14:05:09 +0100"},
      {at(2026, 12, 7, 14, 5, 9), minutes{-300}, "Mon, 7 Dec 2026 14:05:09 -0500"},
      {at(2026, 7, 1, 0, 0, 0), minutes{0}, "Wed, 1 Jul 2026 00:00:00 +0000"},
      {at(2024, 2, 29, 23, 59, 59), minutes{330}, "Thu, 29 Feb 2024 23:59:59 +0530"},
      {at(1999, 1, 31, 9, 8, 7), minutes{-570}, "Sun, 31 Jan 1999 09:08:07 -0930"},
      {at(2027, 5, 15, 12, 0, 0), minutes{120}, "Sat, 15 May 2027 12:00:00 +0200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatMailDate(c.time, c.offset), c.text);
  }
}

TEST(FormatMailDate, UsesTheInstalledClock) {
  // The clock holds 13:05:09 UTC with an offset of +60 minutes, so localNow must read 14:05:09,
  // one hour later.
  const FixedClock clock(sys_days{year{2026} / 12 / 7} + hours{13} + minutes{5} + seconds{9}, minutes{60});
  const ScopedClock scoped(clock);
  EXPECT_EQ(localNow(), at(2026, 12, 7, 14, 5, 9));
  EXPECT_EQ(localUtcOffset(), minutes{60});
  EXPECT_EQ(formatMailDate(localNow()), "Mon, 7 Dec 2026 14:05:09 +0100");
}

TEST(FormatMailDate, SystemClockTakesTheZoneFromTheCLibrary) {
  const char* old = std::getenv("TZ");
  // The value is copied at once because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  for (const auto& [zone, offset] :
       {std::pair{"EST5", -300}, std::pair{"UTC0", 0}, std::pair{"IST-5:30", 330}}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // tzset makes the C library read TZ again; without it the previous zone could still apply.
    tzset();
    EXPECT_EQ(localUtcOffset(), minutes{offset});
  }
  // Restores the earlier TZ, or removes it if there was none, so that later tests see the
  // process's original zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace dz::mail
