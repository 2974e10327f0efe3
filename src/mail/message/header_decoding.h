#pragma once

#include <string>
#include <string_view>

namespace dz::mail {

/// Decodes the encoded words of a header text ("=?charset?Q?...?=", "=?charset?B?...?=").
///
/// Only encoded words whose charset name begins with "ISO" or "WINDOWS" (any case) are decoded,
/// wherever they stand; their bytes are taken as they are, except that "ISO-2022-JP" text is
/// converted to the double-byte code page of Japanese systems (CP932). Other encoded words, and
/// words lacking one of their three "?" marks or the closing "?=", stay as they are; so does the
/// text between two encoded words, blanks included. Decoded text is not searched again. Every
/// NUL byte is removed from the result (base64 padding yields them). A "Q" word's "=" not
/// followed by two hexadecimal digits is copied as it stands. Text without encoded words is
/// returned unchanged. Never throws.
std::string decodeHeaderText(std::string_view text);

}  // namespace dz::mail
