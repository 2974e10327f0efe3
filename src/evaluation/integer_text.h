#pragma once

#include <optional>
#include <string_view>

namespace dz::evaluation {

/// `text` as a 32-bit whole number: an optional sign followed by decimal digits, nothing else
/// (no blanks); nothing for anything else, the empty text and numbers out of range included.
std::optional<int> parseWholeNumber(std::string_view text);

/// As `parseWholeNumber`; throws NotAnInteger (errors.h) where that gives nothing.
int toInteger(std::string_view text);

}  // namespace dz::evaluation
