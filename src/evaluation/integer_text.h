#pragma once

#include <string_view>

namespace dz::evaluation {

/// `text` as a 32-bit whole number: an optional sign followed by decimal digits, nothing else
/// (no blanks). Throws NotAnInteger (errors.h) for anything else, the empty text and numbers out
/// of range included.
int toInteger(std::string_view text);

}  // namespace dz::evaluation
