#pragma once

#include <functional>
#include <string_view>

namespace dz::app {

/// Shown for an exception that carries no message of its own.
inline constexpr std::string_view kUnknownError = "Unbekannter Fehler";

/// The error box for an error that ended a handler: caption "direzavuzedidoz", stop icon, one "OK"
/// button, the message with the final "." rule (error_text.h). `message` is read as by
/// `fromMessage` (text_conversion.h). Modal; returns when the user closed it.
void showErrorBox(std::string_view message);

/// Runs a handler's body. An exception that the body lets through ends it there and is shown in
/// the error box; the program goes on with the data as the body left it. Never throws.
void runHandler(const std::function<void()>& body);

}  // namespace dz::app
