#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/message/net_error.h"

namespace dz::mail {

/// Raised when a conversion between character sets is impossible: the pair of character sets is
/// unknown to the C library, or the input holds a sequence that is invalid in its character set
/// (only with `OnInvalid::Throw`). `what()` names both character sets.
class CharsetError : public NetError {
 public:
  explicit CharsetError(const std::string& message) : NetError(message) {}
};

/// The language families of the system locale that change how mail text is coded.
enum class SystemLanguage {
  Western,             ///< every other language with a legacy character set, and the C/POSIX locale
  Japanese,            ///< ja
  ChineseSimplified,   ///< zh_CN, zh_SG
  ChineseTraditional,  ///< every other Chinese locale (zh_TW, zh_HK, ...)
  Korean,              ///< ko
  Utf8,                ///< every language on a locale whose character set is UTF-8
};

/// The language of the system: the one of the code page named by the environment variable
/// DIREZAVUZEDIDOZ_CODEPAGE ("utf-8", "1252", "932", "936", "949", "950") when it names one, else
/// that of the first of the environment variables LC_ALL, LC_CTYPE and LANG that is set and not
/// empty (none: the C locale). Tests may override it with ScopedSystemLanguage.
SystemLanguage systemLanguage();

/// The language family of a locale name such as "de_DE.UTF-8", "ja_JP", "zh_TW.Big5" or "C":
/// Utf8 whenever the character set after the "." is UTF-8 ("UTF-8" or "utf8", letter case aside).
SystemLanguage languageOfLocale(std::string_view localeName);

/// The code page in which the system's texts are held: "CP1252" (Western), "CP932"
/// (Japanese), "CP936" (Chinese simplified), "CP950" (Chinese traditional), "CP949" (Korean),
/// "UTF-8" (Utf8).
const char* codePageOf(SystemLanguage language);

/// True when `byte` is the first byte of a double-byte character in the code page of `language`
/// (always false for Western and Utf8).
bool isLeadByte(unsigned char byte, SystemLanguage language);

/// Overrides systemLanguage() for the lifetime of the object (tests). Not thread-safe; nests.
class ScopedSystemLanguage {
 public:
  explicit ScopedSystemLanguage(SystemLanguage language);
  ~ScopedSystemLanguage();
  ScopedSystemLanguage(const ScopedSystemLanguage&) = delete;
  ScopedSystemLanguage& operator=(const ScopedSystemLanguage&) = delete;

 private:
  bool hadOverride_;
  SystemLanguage previous_;
};

/// A conversion from one character set to another with the C library's iconv.
///
/// Character set names are those iconv knows ("CP1252", "UTF-8", "ISO-2022-JP", ...). Each call of
/// convert() is a complete conversion from the initial shift state, including the final reset
/// sequence of stateful encodings. Move-only; not thread-safe (one conversion at a time).
class CharsetConverter {
 public:
  /// What convert() does with input that is invalid or has no counterpart in the target.
  enum class OnInvalid {
    Throw,    ///< throw CharsetError
    Replace,  ///< skip the offending input unit and put `replacement` (given in the source
              ///< character set) in its place; an empty replacement just skips
  };

  /// Throws CharsetError when iconv knows no conversion from `from` to `to`.
  CharsetConverter(std::string_view from, std::string_view to, OnInvalid onInvalid = OnInvalid::Throw,
                   std::string replacement = {});
  ~CharsetConverter();
  CharsetConverter(CharsetConverter&&) noexcept;
  CharsetConverter& operator=(CharsetConverter&&) noexcept;

  /// Converts `input` as a whole. Throws CharsetError on invalid input with OnInvalid::Throw, and
  /// for input that ends inside a multibyte sequence with OnInvalid::Throw (with Replace the
  /// incomplete tail is dropped).
  std::string convert(std::string_view input) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// One-shot conversion; see CharsetConverter.
std::string convertCharset(std::string_view input, std::string_view from, std::string_view to,
                           CharsetConverter::OnInvalid onInvalid = CharsetConverter::OnInvalid::Throw);

/// Converts text of the Japanese system code page (CP932) to ISO-2022-JP: JIS characters between
/// ESC "$B" and ESC "(B", half-width katakana first replaced by their full-width forms (a
/// following voiced or semi-voiced sound mark is merged into the letter). Bytes that are invalid
/// in CP932 are dropped; characters that ISO-2022-JP cannot hold become "?". Never throws for
/// bad input; throws CharsetError only when the C library lacks one of these character sets.
/// The conversions are opened once per thread.
std::string cp932ToIso2022Jp(std::string_view text);

/// Converts text of `charset` (any name iconv knows, any case) to the system code page: a
/// character the code page lacks, and each invalid byte, becomes "?". nullopt when the name is
/// not one iconv knows (or not a plausible character set name at all). The conversions of a few
/// character sets are kept open per thread.
std::optional<std::string> convertToSystemCodePage(std::string_view text, std::string_view charset);

/// True when `text` is well-formed UTF-8: no stray continuation bytes, no truncated, overlong or
/// surrogate sequences, nothing above U+10FFFF. Text of ASCII bytes only is UTF-8 too.
bool isValidUtf8(std::string_view text);

/// Brings 8-bit text that came without a declared character set (raw bytes in a header or in a
/// header parameter) to the system code page: text of ASCII bytes stays as it is; text that is
/// valid UTF-8 is read as UTF-8 and converted, each character the code page lacks becoming "?";
/// any other text is taken as bytes of the system code page, as it stands (on Western systems
/// that is Windows-1252), except on UTF-8 systems, where it is read as Windows-1252 and converted
/// to UTF-8. Never throws.
std::string unlabelledTextInSystemCodePage(std::string_view text);

/// Converts ISO-2022-JP text to the Japanese system code page (CP932). Invalid sequences are
/// dropped. Never throws for bad input (CharsetError as above).
std::string iso2022JpToCp932(std::string_view text);

}  // namespace dz::mail
