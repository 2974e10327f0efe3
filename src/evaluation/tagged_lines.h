#pragma once

#include <string_view>

namespace dz::evaluation {

/// The value of one line of a candidate's tagged memo fields, taken by position arithmetic.
///
/// Positions count from 1; a marker's position is that of its first occurrence, 0 when missing.
/// A piece is taken by start and length: a start below 1 counts as 1, a length of 0 or less gives
/// the empty text, a length reaching past the end stops there. The result borrows from `line`.
namespace tagged_lines {

inline constexpr std::string_view kEducationStart = "#a4#";
inline constexpr std::string_view kEducationEnd = "#a5#";
inline constexpr std::string_view kComputerMarker = "#e1#";
inline constexpr std::string_view kLanguageMarker = "#f1#";
inline constexpr std::string_view kStayAbroadMarker = "#g1#";

/// The piece starting at a = position of "#a4#" plus 4, of length b - a - 4 with b the position of
/// "#a5#": the text between the markers; empty without "#a5#" or with "#a5#" before "#a4#"; the
/// characters from position 4 up to "#a5#" when "#a4#" is missing.
std::string_view educationValue(std::string_view line);

/// The text before the first occurrence of `marker`; empty when it is missing or starts the line.
std::string_view valueBefore(std::string_view line, std::string_view marker);

}  // namespace tagged_lines
}  // namespace dz::evaluation
