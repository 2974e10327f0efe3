#pragma once

#include <string>
#include <string_view>

namespace dz::app {

/// The text an error box shows for an error's `message`: the message with "." appended when its
/// last character sorts after "." (letters, digits, "?", any byte above 0x7F), unchanged when it
/// ends with "." or a character before it ("!", ")", a line end) or is empty.
std::string withFinalPeriod(std::string_view message);

}  // namespace dz::app
