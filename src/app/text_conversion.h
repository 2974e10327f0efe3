#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace dz::app {

/// Conversions at the boundary between the core's texts and Qt.
///
/// The core holds field texts as bytes in the system code page (data/codepage.h); Qt holds UTF-16.

/// A core text (system code page bytes) for display. Bytes that are not valid in a double-byte
/// code page are shown as Latin-1 rather than dropped.
QString fromCore(std::string_view text);

/// Text the user typed, as core bytes in the system code page; characters the code page lacks
/// become "?".
std::string toCore(const QString& text);

/// The message of an error for display. Every message is UTF-8, quoted field values included
/// (data/errors.h); a byte sequence that is not UTF-8 shows as a replacement character.
QString fromMessage(std::string_view message);

/// A memo field's text (lines ended by CR LF, a lone CR or a lone LF) as the lines a multi-line
/// control shows, separated by "\n".
QString memoForDisplay(std::string_view text);

/// The text of a multi-line control as a memo field's text: lines separated by CR LF.
std::string memoFromDisplay(const QString& text);

}  // namespace dz::app
