#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dz::data {

/// The 8-bit code page in which the program's texts are held (as `std::string` bytes).
enum class CodePage { Windows1252, Cp932, Cp936, Cp949, Cp950 };

/// The code page for a locale name such as "ja_JP.UTF-8": CP932, CP936, CP949 or CP950 when its
/// language is Japanese, simplified Chinese, Korean or another Chinese; Windows-1252 for every other
/// locale, C and POSIX included.
CodePage codePageForLocale(std::string_view locale);

/// The code page of the system locale (LC_ALL, else LC_CTYPE, else LANG), read once per run.
/// A value set with `setSystemCodePageOverride` wins (tests).
CodePage systemCodePage();

/// Makes `systemCodePage()` return `cp` (or the locale's again for `std::nullopt`). For tests.
void setSystemCodePageOverride(std::optional<CodePage> cp);

/// The code page's number as the system names it (1252, 932, ...).
int codePageNumber(CodePage cp);

/// Converts `text` in `cp` to UTF-8. For Windows-1252 every byte converts, the five unassigned
/// ones to the control characters of the same number, so the conversion can always be undone.
/// For the double-byte code pages `std::nullopt` when `text` is not valid in `cp`.
std::optional<std::string> toUtf8(std::string_view text, CodePage cp);

/// Converts UTF-8 `utf8` to `cp`; `std::nullopt` when it is not valid UTF-8 or a character has no
/// counterpart in `cp`.
std::optional<std::string> fromUtf8(std::string_view utf8, CodePage cp);

/// As `fromUtf8`, into `out` (whose buffer is reused); false, with `out` unspecified, on failure.
bool fromUtf8Into(std::string_view utf8, CodePage cp, std::string& out);

/// As `fromUtf8`, with "?" in place of every character that `cp` lacks (for text a user typed).
std::string fromUtf8Lossy(std::string_view utf8, CodePage cp);

}  // namespace dz::data
