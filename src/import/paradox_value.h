#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dz::import {

// The field types of a Paradox table, by their type byte in the header's field list.
enum class ParadoxFieldType : std::uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBinary = 0x0D,
  kFormattedMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoIncrement = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

// One field of a table: its name, type, and where its value lies in a record.
struct ParadoxField {
  std::string name;
  ParadoxFieldType type{};
  std::size_t offset = 0;  // from the start of the record
  std::size_t width = 0;   // bytes in the record
};

// True for memo, formatted memo, binary, OLE and graphic fields: a leader followed by a 10-byte blob pointer.
bool isBlobType(ParadoxFieldType type);

// The width in the record of a field with the given type byte and size byte, or nothing when the type byte is
// unknown or the size does not suit the type.
std::optional<std::size_t> paradoxFieldWidth(std::uint8_t typeByte, std::uint8_t sizeByte);

// The text of a fixed-width (non-blob) value `bytes` of `field`: alpha as its bytes up to the first NUL; date
// as "YYYY-MM-DD"; integers and doubles as decimal text; logical "True" / "False"; time "HH:MM:SS" (".mmm"
// added when the milliseconds are not zero); timestamp "YYYY-MM-DD HH:MM:SS"; bytes raw. A NULL value gives
// "". Precondition: bytes.size() == field.width and the field is not a blob field. Throws ParadoxError
// "<table>: field '<name>' ..." for a value that has no text (a day number outside the years 1 to 9999, a
// time past midnight, a logical byte other than 0, 0x80, 0x81, a double that is not finite) and for BCD
// fields, which are not read.
std::string paradoxValueText(std::string_view table, const ParadoxField& field, std::span<const char> bytes);

// "YYYY-MM-DD" for a day number (1 January of year 1 = day 1), or nothing outside the years 1 to 9999.
std::optional<std::string> paradoxDayText(std::int64_t dayNumber);

}  // namespace dz::import
