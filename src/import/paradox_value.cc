/*
 * Turns the fixed-width field values of a Paradox record into text, and checks field sizes from
 * the table header. paradoxFieldWidth checks a type byte and size byte from the header.
 * paradoxValueText takes the record bytes of one non-blob field and treats an all-zero value as
 * NULL. It decodes the rest through the stored-integer and stored-double helpers into decimal,
 * date or time text. Date and timestamp values go through paradoxDayText, and a value with no text
 * raises ParadoxError through badValue, which names the table and field.
 */
#include "import/paradox_value.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "import/paradox_error.h"

namespace dz::import {
namespace {

// Big-endian bytes as an unsigned number; `bytes` holds at most 8.
std::uint64_t bigEndian(std::span<const char> bytes) {
  // Each byte shifts the earlier ones up by 8 bits, so {0x01, 0x02} gives 0x0102.
  std::uint64_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// An all-zero value is how a NULL field is stored; paradoxValueText turns it into an empty string.
bool allZero(std::span<const char> bytes) {
  for (char c : bytes) {
    if (c != 0) return false;
  }
  return true;
}

// A stored integer of 2 or 4 bytes: two's complement with its sign bit flipped.
std::int64_t storedInteger(std::span<const char> bytes) {
  // The sign-bit position comes from the width, so the same code serves 2- and 4-byte fields.
  // Example for 2 bytes: 0x8005 becomes 0x0005, which is 5; 0x7FFB becomes 0xFFFB, whose sign bit
  // is set, so 0xFFFB - 0x10000 gives -5.
  const unsigned bits = static_cast<unsigned>(bytes.size() * 8);
  const std::uint64_t raw = bigEndian(bytes) ^ (std::uint64_t{1} << (bits - 1));
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  return (raw & sign) != 0 ? static_cast<std::int64_t>(raw) - static_cast<std::int64_t>(sign << 1)
                           : static_cast<std::int64_t>(raw);
}

// A stored double: non-negative values have their sign bit flipped, negative ones all bits inverted.
double storedDouble(std::span<const char> bytes) {
  // Example: 1.0 is 0x3FF0000000000000 and is stored as 0xBFF0000000000000, so clearing the top
  // bit restores it. -1.0 (0xBFF0...) is stored as 0x400F...F, and inverting every bit gives it
  // back. Any bit pattern, NaN included, comes through the bit_cast, and the callers check it.
  std::uint64_t raw = bigEndian(bytes);
  if ((raw >> 63) != 0) {
    raw ^= std::uint64_t{1} << 63;
  } else {
    raw = ~raw;
  }
  return std::bit_cast<double>(raw);
}

std::string decimal(double value) {
  // std::to_chars without a format gives the shortest text that reads back as the same double,
  // e.g. 0.1 as "0.1"; such text is far shorter than 64 bytes.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::optional<std::string> timeText(std::int64_t ms, bool withMilliseconds) {
  // Accepts 0 up to one millisecond before midnight. Example: 45296789 ms gives hours 12, minutes
  // 34, seconds 56 and millis 789, so "12:34:56.789". With millis 0 or withMilliseconds false, the
  // ".mmm" part is left off.
  if (ms < 0 || ms >= 86'400'000) return std::nullopt;
  std::array<char, 24> buffer{};
  const int hours = static_cast<int>(ms / 3'600'000);
  const int minutes = static_cast<int>(ms / 60'000 % 60);
  const int seconds = static_cast<int>(ms / 1000 % 60);
  const int millis = static_cast<int>(ms % 1000);
  if (withMilliseconds && millis != 0) {
    std::snprintf(buffer.data(), buffer.size(), "%02d:%02d:%02d.%03d", hours, minutes, seconds, millis);
  } else {
    std::snprintf(buffer.data(), buffer.size(), "%02d:%02d:%02d", hours, minutes, seconds);
  }
  return std::string(buffer.data());
}

// Builds "<table>: field '<name>' <what>"; callers rely on it never returning, so no value follows
// a call to it.
[[noreturn]] void badValue(std::string_view table, const ParadoxField& field, std::string_view what) {
  throw ParadoxError(std::string(table) + ": field '" + field.name + "' " + std::string(what));
}

}  // namespace

bool isBlobType(ParadoxFieldType type) {
  switch (type) {
    case ParadoxFieldType::kMemo:
    case ParadoxFieldType::kBinary:
    case ParadoxFieldType::kFormattedMemo:
    case ParadoxFieldType::kOle:
    case ParadoxFieldType::kGraphic:
      return true;
    default:
      return false;
  }
}

// Unknown type bytes match no case and reach the final nullopt. Fixed-size types accept only their
// exact width through `exactly`, so a short field with size byte 4 is refused.
std::optional<std::size_t> paradoxFieldWidth(std::uint8_t typeByte, std::uint8_t sizeByte) {
  auto exactly = [sizeByte](std::size_t width) -> std::optional<std::size_t> {
    if (sizeByte != width) return std::nullopt;
    return width;
  };
  switch (static_cast<ParadoxFieldType>(typeByte)) {
    case ParadoxFieldType::kAlpha:
    case ParadoxFieldType::kBytes:
      if (sizeByte == 0) return std::nullopt;
      return sizeByte;
    case ParadoxFieldType::kShort:
      return exactly(2);
    case ParadoxFieldType::kDate:
    case ParadoxFieldType::kLong:
    case ParadoxFieldType::kTime:
    case ParadoxFieldType::kAutoIncrement:
      return exactly(4);
    case ParadoxFieldType::kCurrency:
    case ParadoxFieldType::kNumber:
    case ParadoxFieldType::kTimestamp:
      return exactly(8);
    case ParadoxFieldType::kLogical:
      return exactly(1);
    case ParadoxFieldType::kBcd:
      // The size byte holds the number of decimals; the value is always 17 bytes.
      if (sizeByte > 32) return std::nullopt;
      return 17;
    case ParadoxFieldType::kMemo:
    case ParadoxFieldType::kBinary:
    case ParadoxFieldType::kFormattedMemo:
    case ParadoxFieldType::kOle:
    case ParadoxFieldType::kGraphic:
      // A blob field needs room for at least the 10-byte blob pointer, so smaller size bytes are
      // refused.
      if (sizeByte < 10) return std::nullopt;
      return sizeByte;
  }
  return std::nullopt;
}

std::optional<std::string> paradoxDayText(std::int64_t dayNumber) {
  // Day 1 is 0001-01-01; 3652059 is 9999-12-31.
  if (dayNumber < 1 || dayNumber > 3'652'059) return std::nullopt;
  // Civil date from a day count with 0000-03-01 as day 0 (H. Hinnant's algorithm).
  const std::int64_t z = dayNumber + 305;  // days since 0000-03-01
  // Trace for day 1: z = 306, era 0, doe 306, yoe 0, doy 306, mp 10, day 1, month 1 (mp is not
  // below 10). Year is 0 + 1 because January and February count to the next year, giving
  // "0001-01-01". Counting years from March puts the leap day at each year's end, which keeps the
  // doy arithmetic linear.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::array<char, 40> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02d", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day));
  return std::string(buffer.data());
}

std::string paradoxValueText(std::string_view table, const ParadoxField& field, std::span<const char> bytes) {
  // Alpha and bytes are read before the NULL test. Alpha stops at the first NUL, so an all-zero
  // alpha gives "" anyway, while a bytes value keeps every byte, zeros included.
  switch (field.type) {
    case ParadoxFieldType::kAlpha: {
      std::size_t length = 0;
      while (length < bytes.size() && bytes[length] != 0) ++length;
      return std::string(bytes.data(), length);
    }
    case ParadoxFieldType::kBytes:
      return std::string(bytes.data(), bytes.size());
    default:
      break;
  }
  // From here on, an all-zero value of any type is NULL and gives "", so a logical byte of 0 is
  // NULL rather than an error.
  if (allZero(bytes)) return {};
  switch (field.type) {
    case ParadoxFieldType::kShort:
    case ParadoxFieldType::kLong:
    case ParadoxFieldType::kAutoIncrement:
      return std::to_string(storedInteger(bytes));
    case ParadoxFieldType::kDate: {
      auto text = paradoxDayText(storedInteger(bytes));
      if (!text) badValue(table, field, "holds an invalid date");
      return *text;
    }
    case ParadoxFieldType::kTime: {
      auto text = timeText(storedInteger(bytes), true);
      if (!text) badValue(table, field, "holds an invalid time");
      return *text;
    }
    case ParadoxFieldType::kNumber:
    case ParadoxFieldType::kCurrency: {
      const double value = storedDouble(bytes);
      if (!std::isfinite(value)) badValue(table, field, "holds an invalid number");
      return decimal(value);
    }
    case ParadoxFieldType::kTimestamp: {
      const double value = storedDouble(bytes);
      // The upper bound is the first millisecond of day 3652060, so the day number cannot exceed
      // 3652059. A value below one day gives day 0, which paradoxDayText refuses.
      if (!std::isfinite(value) || value < 0 || value >= 3'652'060.0 * 86'400'000.0) {
        badValue(table, field, "holds an invalid timestamp");
      }
      // The cast drops any fraction of a millisecond; the range check above keeps the value within
      // int64.
      const auto ms = static_cast<std::int64_t>(value);
      auto day = paradoxDayText(ms / 86'400'000);
      if (!day) badValue(table, field, "holds an invalid timestamp");
      // ms is not negative here, so the remainder lies within one day and timeText always has a
      // result to dereference. Timestamp text leaves out the milliseconds.
      return *day + " " + *timeText(ms % 86'400'000, false);
    }
    case ParadoxFieldType::kLogical:
      // Only 0x80 and 0x81 are valid bytes; 0 was handled as NULL above.
      if (static_cast<unsigned char>(bytes[0]) == 0x80) return "False";
      if (static_cast<unsigned char>(bytes[0]) == 0x81) return "True";
      badValue(table, field, "holds an invalid logical value");
    // badValue does not return, so none of these cases falls through into the next one.
    case ParadoxFieldType::kBcd:
      badValue(table, field, "is a BCD number, which this reader does not read");
    default:
      badValue(table, field, "is a blob field");
  }
}

}  // namespace dz::import
