#pragma once

#include <cstdint>
#include <string_view>

#include "evaluation/byte_search.h"

namespace dz::evaluation {

/// The value of one line of a candidate's tagged memo fields, taken by position arithmetic.
///
/// Positions count from 1; a marker's position is that of its first occurrence, 0 when missing.
/// A piece is taken by start and length: a start below 1 counts as 1, a length of 0 or less gives
/// the empty text, a length reaching past the end stops there. The result borrows from `line`.
/// Inline: the scoring pass runs these for every line of every candidate.
namespace tagged_lines {

inline constexpr std::string_view kEducationStart = "#a4#";
inline constexpr std::string_view kEducationEnd = "#a5#";
inline constexpr std::string_view kComputerMarker = "#e1#";
inline constexpr std::string_view kLanguageMarker = "#f1#";
inline constexpr std::string_view kStayAbroadMarker = "#g1#";

namespace detail {

// Position (from 1) of the first occurrence of `marker` (not empty) in `line`, 0 when missing.
inline std::int64_t position(std::string_view line, std::string_view marker) {
  if (line.size() < marker.size()) return 0;
  const std::size_t last = line.size() - marker.size();
  for (std::size_t i = 0;; ++i) {
    i = byte_search::findByte(line, i, marker[0]);
    if (i > last) return 0;
    std::size_t k = 1;
    while (k < marker.size() && line[i + k] == marker[k]) ++k;
    if (k == marker.size()) return static_cast<std::int64_t>(i) + 1;
  }
}

// The piece of `line` that starts at position `start` (from 1) and is `length` characters long.
inline std::string_view piece(std::string_view line, std::int64_t start, std::int64_t length) {
  if (start < 1) start = 1;
  const auto size = static_cast<std::int64_t>(line.size());
  if (length <= 0 || start > size) return {};
  if (length > size - start + 1) length = size - start + 1;
  return line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

}  // namespace detail

/// The piece starting at a = position of "#a4#" plus 4, of length b - a - 4 with b the position of
/// "#a5#": the text between the markers; empty without "#a5#" or with "#a5#" before "#a4#"; the
/// characters from position 4 up to "#a5#" when "#a4#" is missing.
inline std::string_view educationValue(std::string_view line) {
  const std::int64_t b = detail::position(line, kEducationEnd);
  if (b == 0) return {};  // the length b - a - 4 is below 1 whatever a is
  const std::int64_t a = detail::position(line, kEducationStart);
  return detail::piece(line, a + 4, b - a - 4);
}

/// The text before the first occurrence of `marker`; empty when it is missing or starts the line.
inline std::string_view valueBefore(std::string_view line, std::string_view marker) {
  return detail::piece(line, 1, detail::position(line, marker) - 1);
}

}  // namespace tagged_lines
}  // namespace dz::evaluation
