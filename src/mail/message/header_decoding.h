#pragma once

#include <string>
#include <string_view>

namespace dz::mail {

/// Decodes the encoded words of a header text ("=?charset?Q?...?=", "=?charset?B?...?=").
///
/// Encoded words whose charset name begins with "ISO" or "WINDOWS" (any case) give their bytes
/// as they are, except that "ISO-2022-JP" text is converted to the double-byte code page of
/// Japanese systems (CP932); words of every other charset iconv knows (UTF-8, KOI8-R, ...) are
/// converted to the system code page, each character it lacks becoming "?". Words of unknown
/// charsets, and words lacking one of their three "?" marks or the closing "?=", stay as they
/// are. Blanks and line breaks between two decoded words are dropped (RFC 2047); other text
/// between words stays. Adjacent words of one charset are converted together, so a character
/// split across them survives. Decoded text is not searched again. Every NUL byte is removed
/// from the result (base64 padding yields them). A "Q" word's "=" not followed by two
/// hexadecimal digits is copied as it stands. Text outside encoded words that holds raw 8-bit
/// bytes is read as UTF-8 when it is valid UTF-8 and converted to the system code page, else
/// kept as it stands (unlabelledTextInSystemCodePage). Linear in the length of the text. Never
/// throws.
std::string decodeHeaderText(std::string_view text);

/// Text in `charset` brought to the system code page by the rules of decodeHeaderText: for an
/// empty charset as text without a declared character set (unlabelledTextInSystemCodePage);
/// bytes as they are for names beginning with "ISO" or "WINDOWS" and for charsets iconv does not
/// know; ISO-2022-JP to CP932; any other charset converted, each character the
/// code page lacks becoming "?". On a UTF-8 system every charset iconv knows is converted (ISO and
/// WINDOWS ones too), and text of an unknown one is read as text without a declared character set.
/// Never throws.
std::string textInSystemCodePage(std::string_view bytes, std::string_view charset);

}  // namespace dz::mail
