#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dz::data {

/// The code page in which the program's texts are held (as `std::string` bytes): UTF-8, or one of
/// the legacy ones, Windows-1252 and the four double-byte East Asian code pages.
enum class CodePage { Windows1252, Cp932, Cp936, Cp949, Cp950, Utf8 };

/// The code page for a locale name such as "ja_JP.UTF-8": UTF-8 when the locale's character set
/// (after the ".", letter case aside, "UTF-8" or "utf8") is UTF-8; otherwise CP932, CP936, CP949
/// or CP950 when its language is Japanese, simplified Chinese, Korean or another Chinese;
/// Windows-1252 for every other locale, C and POSIX included.
CodePage codePageForLocale(std::string_view locale);

/// The code page named by a value of DIREZAVUZEDIDOZ_CODEPAGE: "utf-8" (or "utf8", "65001"),
/// "1252", "932", "936", "949" or "950", letter case aside; `std::nullopt` for anything else.
std::optional<CodePage> codePageForSetting(std::string_view value);

/// The program's code page, read once per run: the one named by the environment variable
/// DIREZAVUZEDIDOZ_CODEPAGE when it names one, else the system locale's (LC_ALL, else LC_CTYPE,
/// else LANG). A value set with `setSystemCodePageOverride` wins (tests).
CodePage systemCodePage();

/// Makes `systemCodePage()` return `cp` (or the locale's again for `std::nullopt`). For tests.
void setSystemCodePageOverride(std::optional<CodePage> cp);

/// The code page's number as the system names it (1252, 932, ..., 65001 for UTF-8).
int codePageNumber(CodePage cp);

/// Converts `text` in `cp` to UTF-8. For Windows-1252 every byte converts, the five unassigned
/// ones to the control characters of the same number, so the conversion can always be undone.
/// For the double-byte code pages and UTF-8 `std::nullopt` when `text` is not valid in `cp`.
std::optional<std::string> toUtf8(std::string_view text, CodePage cp);

/// Converts UTF-8 `utf8` to `cp`; `std::nullopt` when it is not valid UTF-8 or a character has no
/// counterpart in `cp`.
std::optional<std::string> fromUtf8(std::string_view utf8, CodePage cp);

/// As `fromUtf8`, into `out` (whose buffer is reused); false, with `out` unspecified, on failure.
bool fromUtf8Into(std::string_view utf8, CodePage cp, std::string& out);

/// As `fromUtf8`, with "?" in place of every character that `cp` lacks (for text a user typed).
std::string fromUtf8Lossy(std::string_view utf8, CodePage cp);

/// As `toUtf8`, with "?" in place of every byte that does not start a valid character of `cp`.
std::string toUtf8Lossy(std::string_view text, CodePage cp);

/// `text` in the code page numbered `sourceCodePage` (as Windows numbers them: 850, 1250, 932,
/// 65001, ...) converted to `target` character by character: a character that `target` lacks, and
/// a byte that is no valid character of the source, becomes "?"; every other character converts
/// (into UTF-8 nothing is lost). A source of 0 (none recorded) or one the system does not know is
/// read as `fallbackCodePage(target)`, with the same replacement for what is not valid there.
std::string convertLossy(std::string_view text, int sourceCodePage, CodePage target);

/// True when texts of the code page numbered `number` can be converted (the system's iconv knows
/// it, or it is 1252 or 65001); false for 0 and for numbers the system does not know.
bool isKnownCodePage(int number);

/// The number of the code page in which `convertLossy` into `target` reads a text whose code page
/// is missing or unknown: 1252 when `target` is UTF-8 or Windows-1252, else `target`'s own.
int fallbackCodePage(CodePage target);

/// The length of the longest start of `s` that is ASCII. ASCII text reads the same in UTF-8 and in
/// every code page here.
std::size_t asciiPrefix(std::string_view s);

/// True when `byte` starts a two-byte character in `cp` (never for Windows-1252 and UTF-8).
bool isLeadByte(unsigned char byte, CodePage cp);

/// The number of bytes of the longest start of `text` that holds at most `maxChars` whole
/// characters of `cp`. A lead byte whose second byte is missing counts as no character, so the
/// start never ends inside a character. In UTF-8 a character is a start byte with the continuation
/// bytes it announces (a character cut short at the end counts as none); any other byte, which is
/// no valid UTF-8, counts as one character of its own.
std::size_t bytesOfCharacters(std::string_view text, std::size_t maxChars, CodePage cp);

/// A text of the core (system code page) as UTF-8, for quoting in an error message; bytes that are
/// not valid in the code page become "?". Every error message of the program is UTF-8.
std::string forMessage(std::string_view text);

}  // namespace dz::data
