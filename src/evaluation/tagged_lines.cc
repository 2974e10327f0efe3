#include "evaluation/tagged_lines.h"

#include <cstdint>

namespace dz::evaluation::tagged_lines {
namespace {

// Position (from 1) of the first occurrence of `marker` in `line`, 0 when it is missing.
std::int64_t position(std::string_view line, std::string_view marker) {
  const auto found = line.find(marker);
  return found == std::string_view::npos ? 0 : static_cast<std::int64_t>(found) + 1;
}

// The piece of `line` that starts at position `start` (from 1) and is `length` characters long.
std::string_view piece(std::string_view line, std::int64_t start, std::int64_t length) {
  if (start < 1) start = 1;
  const auto size = static_cast<std::int64_t>(line.size());
  if (length <= 0 || start > size) return {};
  if (length > size - start + 1) length = size - start + 1;
  return line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

}  // namespace

std::string_view educationValue(std::string_view line) {
  const std::int64_t a = position(line, kEducationStart);
  const std::int64_t b = position(line, kEducationEnd);
  return piece(line, a + 4, b - a - 4);
}

std::string_view valueBefore(std::string_view line, std::string_view marker) {
  return piece(line, 1, position(line, marker) - 1);
}

}  // namespace dz::evaluation::tagged_lines
