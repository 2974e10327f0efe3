/*
 * Checks that parseMailDate reads mail date text in several layouts. It removes the zone written
 * in the text and then adds the given local offset. Parts it cannot read fall back to zero or to a
 * default instead of failing. The last test shows that the one-argument form takes the offset from
 * the installed clock.
 */
#include "mail/message/date_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace dz::mail {
namespace {

using namespace std::chrono;

LocalTime at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

struct Case {
  std::string text;
  // Offset of the receiving side, in minutes; it is added after the text's own zone has been taken
  // out.
  int localOffsetMinutes;
  LocalTime expected;
};

// Example: "DEC-07-2026 08:00:00 -0130" with local offset 0 gives 08:00 plus 90 minutes, which is
// 09:30 UTC. "7-Dec-26 ... GMT" with offset 60 moves 14:05 to 15:05.
TEST(DateParseTest, DateLines) {
  const Case cases[] = {
      {"Mon, 7 Dec 2026 14:05:09 +0100", 60, at(2026, 12, 7, 14, 5, 9)},
      {"7-Dec-26 14:05:09 GMT", 60, at(2026, 12, 7, 15, 5, 9)},
      {"  mon,   7   dec 2026 14:05:09 +0100  ", 0, at(2026, 12, 7, 13, 5, 9)},
      {"Dec 7 2026 14:05:09 -0500", 0, at(2026, 12, 7, 19, 5, 9)},
      {"DEC-07-2026 08:00:00 -0130", 0, at(2026, 12, 7, 9, 30)},
      {"Tue Dec  8 14:05:09 2026", 0, at(2026, 12, 8, 14, 5, 9)},  // time before the year
      {"7 Dec 99 00:00:00 +0000", 0, at(1999, 12, 7)},
      {"7 Dec 79 +0000", 0, at(2079, 12, 7)},
      {"7 Dec 2026 1:2:x +0000", 0, at(2026, 12, 7, 1, 2, 0)},      // a part that is no number is 0
      {"7 Dec 2026 14:05:09 +01", 120, at(2026, 12, 7, 16, 5, 9)},  // short zone counts as UTC
      {"7 Dec 2026 14:05:09 +01x0", 0, at(2026, 12, 7, 14, 5, 9)},
      {"x Dec 2026 12:00:00 +0000", 0, at(2026, 12, 1, 12)},  // day that is no number is 1
      {"Thu, 01 Jan 1970 00:00:00 +0100", 0, at(1969, 12, 31, 23)},
      {"29 Feb 2028 23:59:59 -1200", 0, at(2028, 3, 1, 11, 59, 59)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseMailDate(c.text, minutes{c.localOffsetMinutes}), c.expected);
  }
}

// Results count from the zero LocalTime. "garbage" with local offset 60 yields zero plus one hour,
// because only the local offset applies. An impossible date drops just the date, so 10:00 remains;
// an impossible time drops just the time.
TEST(DateParseTest, UnreadablePartsCountAsZero) {
  const LocalTime zero{};
  const Case cases[] = {
      {"", 0, zero},
      {"garbage", 60, zero + hours{1}},
      {"31 Feb 2026 10:00:00 +0000", 0, zero + hours{10}},  // impossible date
      {"7 Dec 2026 25:00:00 +0000", 0, at(2026, 12, 7)},    // impossible time
      {"7 Foo 2026 10:00:00 +0000", 0, zero + hours{10}},
      {"0 Dec 2026", 0, zero},
      {"4294967303 Dec 2026", 0, at(2026, 12, 1)},  // too long: no number, day 1
      {"7 Dec 99999 10:00:00", 0, zero + hours{10}},
      {"Mon,", 0, zero},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseMailDate(c.text, minutes{c.localOffsetMinutes}), c.expected);
  }
}

TEST(DateParseTest, UsesTheClocksCurrentOffset) {
  // The clock's offset is -300 minutes, so 14:05:09 UTC comes out as 09:05:09 local.
  const FixedClock clock(sys_days{year{2026} / 12 / 7}, minutes{-300});
  const ScopedClock scoped(clock);
  EXPECT_EQ(parseMailDate("Mon, 7 Dec 2026 14:05:09 +0000"), at(2026, 12, 7, 9, 5, 9));
}

}  // namespace
}  // namespace dz::mail
