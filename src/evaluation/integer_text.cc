/*
 * Converts strict decimal text to a 32-bit int; parseWholeNumber gives nothing on bad input, and
 * toInteger throws NotAnInteger instead.
 */
#include "evaluation/integer_text.h"

#include <charconv>
#include <cstdint>

#include "evaluation/errors.h"

namespace dz::evaluation {

std::optional<int> parseWholeNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars takes a leading '-' itself but no '+'; the sign is handled here for both.
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // This refuses a second sign, as in "--5", which from_chars would read as -5, and an empty
  // remainder refuses a lone sign.
  if (digits.empty() || digits.front() == '-' || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (negative) value = -value;
  // The range is checked after negation, so "-2147483648" is accepted.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

int toInteger(std::string_view text) {
  const std::optional<int> value = parseWholeNumber(text);
  if (!value) throw NotAnInteger(text);
  return *value;
}

}  // namespace dz::evaluation
