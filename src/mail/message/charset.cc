/*
 * Decides the system language and its code page, and converts text between character sets with
 * iconv. The language comes from a process-wide override set by ScopedSystemLanguage, or else from
 * an environment setting or the locale variables. codePageOf turns the language into the code page
 * name that the conversions use. CharsetConverter wraps one iconv handle and either throws or
 * replaces on invalid input. The ISO-2022-JP and system-code-page conversions keep their
 * converters per thread and go through UTF-32LE, so each character can be looked at or replaced as
 * one 4-byte unit; unlabelledTextInSystemCodePage adds a UTF-8 check for text whose character set
 * is not given.
 */
#include "mail/message/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace dz::mail {
namespace {

// One value for the whole process, not per thread; ScopedSystemLanguage sets and restores it, and
// systemLanguage reads it first.
std::optional<SystemLanguage>& languageOverride() {
  static std::optional<SystemLanguage> value;
  return value;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Width in bytes of one input unit of a character set, for skipping invalid input.
std::size_t unitWidth(std::string_view charset) {
  const std::string name = lowerAscii(charset);
  if (name.starts_with("utf-32") || name.starts_with("ucs-4")) return 4;
  if (name.starts_with("utf-16") || name.starts_with("ucs-2")) return 2;
  return 1;
}

}  // namespace

SystemLanguage languageOfLocale(std::string_view localeName) {
  // A UTF-8 character set wins over the language: ja_JP.UTF-8 gives Utf8, while ja_JP.eucJP gives
  // Japanese.
  const std::string name = lowerAscii(localeName);
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
    // When no "@" follows, find gives npos and the length wraps to a huge value, which substr
    // clamps to the end of the name.
    const std::string charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
    if (charset == "utf-8" || charset == "utf8") return SystemLanguage::Utf8;
  }
  const std::string language = name.substr(0, name.find_first_of("_.@"));
  if (language == "ja") return SystemLanguage::Japanese;
  if (language == "ko") return SystemLanguage::Korean;
  // The territory is the two bytes after the first underscore: zh_CN, zh_SG and bare zh give
  // simplified, and any other territory, such as zh_TW, gives traditional.
  if (language == "zh") {
    const std::size_t underscore = name.find('_');
    const std::string territory = underscore == std::string::npos ? "" : name.substr(underscore + 1, 2);
    if (territory == "cn" || territory == "sg" || territory.empty()) return SystemLanguage::ChineseSimplified;
    return SystemLanguage::ChineseTraditional;
  }
  return SystemLanguage::Western;
}

SystemLanguage systemLanguage() {
  // The override comes first, then the program's own environment setting, then LC_ALL, LC_CTYPE
  // and LANG, where the first non-empty one decides. A setting value not listed falls through to
  // the locale variables.
  if (languageOverride()) return *languageOverride();
  if (const char* setting = std::getenv("DIREZAVUZEDIDOZ_CODEPAGE"); setting != nullptr) {
    const std::string name = lowerAscii(setting);
    if (name == "utf-8" || name == "utf8" || name == "65001") return SystemLanguage::Utf8;
    if (name == "1252") return SystemLanguage::Western;
    if (name == "932") return SystemLanguage::Japanese;
    if (name == "936") return SystemLanguage::ChineseSimplified;
    if (name == "949") return SystemLanguage::Korean;
    if (name == "950") return SystemLanguage::ChineseTraditional;
  }
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return languageOfLocale(value);
  }
  return SystemLanguage::Western;
}

// The names are passed to iconv_open; Western and any other value use CP1252.
const char* codePageOf(SystemLanguage language) {
  switch (language) {
    case SystemLanguage::Japanese:
      return "CP932";
    case SystemLanguage::ChineseSimplified:
      return "CP936";
    case SystemLanguage::ChineseTraditional:
      return "CP950";
    case SystemLanguage::Korean:
      return "CP949";
    case SystemLanguage::Utf8:
      return "UTF-8";
    case SystemLanguage::Western:
      break;
  }
  return "CP1252";
}

// True for a byte that starts a two-byte character in the language's code page; UTF-8 and the
// Western page have no such bytes here.
bool isLeadByte(unsigned char byte, SystemLanguage language) {
  switch (language) {
    case SystemLanguage::Japanese:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case SystemLanguage::ChineseSimplified:
    case SystemLanguage::ChineseTraditional:
    case SystemLanguage::Korean:
      return byte >= 0x81 && byte <= 0xFE;
    case SystemLanguage::Utf8:
    case SystemLanguage::Western:
      break;
  }
  return false;
}

// The previous override is saved so that nested scopes restore it. Scopes must end in reverse
// order, since each destructor writes back only what it saw.
ScopedSystemLanguage::ScopedSystemLanguage(SystemLanguage language)
    : hadOverride_(languageOverride().has_value()),
      previous_(languageOverride().value_or(SystemLanguage::Western)) {
  languageOverride() = language;
}

ScopedSystemLanguage::~ScopedSystemLanguage() {
  if (hadOverride_) {
    languageOverride() = previous_;
  } else {
    languageOverride().reset();
  }
}

struct CharsetConverter::Impl {
  // The value iconv_open returns on failure marks a handle that is not open, so the destructor
  // closes only a real one.
  iconv_t handle = reinterpret_cast<iconv_t>(-1);
  std::string from;
  std::string to;
  OnInvalid onInvalid = OnInvalid::Throw;
  std::string replacement;
  std::size_t skipWidth = 1;

  ~Impl() {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }

  [[noreturn]] void fail(const char* what) const {
    throw CharsetError("Zeichensatzumwandlung von " + from + " nach " + to + " fehlgeschlagen: " + what);
  }

  // Feeds `input` through iconv into `out`; on invalid input either throws or skips and feeds
  // the replacement. `input` is consumed.
  void feed(const char*& in, std::size_t& inLeft, std::string& out, bool isReplacement) const {
    // Output goes through a 4096-byte buffer. iconv advances inPtr and inLeft, so after each call
    // `in` points at the first byte not yet consumed.
    char buffer[4096];
    while (inLeft > 0) {
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      char* inPtr = const_cast<char*>(in);
      const std::size_t result = iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft);
      // errno is read right after iconv, before append can change it.
      const int error = errno;
      in = inPtr;
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      // A call that did not fail has consumed all input, which ends the loop. E2BIG only means the
      // buffer filled and was emptied into out, so the call is repeated.
      if (result != static_cast<std::size_t>(-1)) continue;
      if (error == E2BIG) continue;
      // The replacement is fed with isReplacement set, so a replacement the converter cannot take
      // throws instead of recursing again.
      if (onInvalid == OnInvalid::Throw || isReplacement) {
        if (error == EINVAL) fail("unvollständige Zeichenfolge am Ende");
        fail("ungültige Zeichenfolge");
      }
      // EINVAL means the input ends inside a character; in replace mode those bytes are dropped
      // without a replacement.
      if (error == EINVAL) {  // incomplete sequence at the end: dropped
        in += inLeft;
        inLeft = 0;
        return;
      }
      // Any other failure skips one unit of input and then feeds the replacement through the same
      // handle. The replacement must therefore be written in the source character set, e.g. a
      // 4-byte "?" for a UTF-32LE source.
      const std::size_t skip = std::min(skipWidth, inLeft);
      in += skip;
      inLeft -= skip;
      if (!replacement.empty()) {
        const char* r = replacement.data();
        std::size_t rLeft = replacement.size();
        feed(r, rLeft, out, true);
      }
    }
  }
};

CharsetConverter::CharsetConverter(std::string_view from, std::string_view to, OnInvalid onInvalid,
                                   std::string replacement)
    : impl_(std::make_unique<Impl>()) {
  impl_->from = std::string(from);
  impl_->to = std::string(to);
  impl_->onInvalid = onInvalid;
  impl_->replacement = std::move(replacement);
  impl_->skipWidth = unitWidth(from);
  // iconv_open takes the target first and the source second.
  impl_->handle = iconv_open(impl_->to.c_str(), impl_->from.c_str());
  if (impl_->handle == reinterpret_cast<iconv_t>(-1))
    throw CharsetError("Zeichensatzumwandlung von " + impl_->from + " nach " + impl_->to +
                       " wird nicht unterstützt");
}

CharsetConverter::~CharsetConverter() = default;
CharsetConverter::CharsetConverter(CharsetConverter&&) noexcept = default;
CharsetConverter& CharsetConverter::operator=(CharsetConverter&&) noexcept = default;

std::string CharsetConverter::convert(std::string_view input) const {
  // The handle is reused across calls, so its shift state is reset before any input is fed.
  iconv(impl_->handle, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  std::string out;
  out.reserve(input.size());
  const char* in = input.data();
  std::size_t inLeft = input.size();
  impl_->feed(in, inLeft, out, false);
  // The sequence that returns a stateful encoding to its initial state.
  char buffer[64];
  char* outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  // Calling iconv with no input writes that sequence into buffer, e.g. the switch back to ASCII
  // for ISO-2022-JP.
  iconv(impl_->handle, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  return out;
}

// Opens and closes an iconv handle on every call; the functions below keep their converters per
// thread instead.
std::string convertCharset(std::string_view input, std::string_view from, std::string_view to,
                           CharsetConverter::OnInvalid onInvalid) {
  return CharsetConverter(from, to, onInvalid).convert(input);
}

namespace {

// Full-width forms of the half-width katakana U+FF61 to U+FF9F, in order.
constexpr char32_t kFullWidthKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};
static_assert(sizeof kFullWidthKana / sizeof kFullWidthKana[0] == 0xFF9F - 0xFF61 + 1);

constexpr char32_t kHalfVoicedMark = 0xFF9E;
constexpr char32_t kHalfSemiVoicedMark = 0xFF9F;

bool takesVoicedMark(char32_t c) {
  // The ka, sa, ta and ha rows; the voiced letter follows each of them directly.
  constexpr char32_t kLetters[] = {0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7,
                                   0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6,
                                   0x30C8, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB};
  for (char32_t letter : kLetters)
    if (c == letter) return true;
  return false;
}

// True for every third code point from 0x30CF to 0x30DB, five letters in all; the semi-voiced form
// lies two places after each.
bool takesSemiVoicedMark(char32_t c) { return c >= 0x30CF && c <= 0x30DB && (c - 0x30CF) % 3 == 0; }

// Reads unit `index` as little-endian, matching the UTF-32LE conversions; bytes index * 4 to index
// * 4 + 3 must lie within utf32.
char32_t readUnit(const std::string& utf32, std::size_t index) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf32.data()) + index * 4;
  return static_cast<char32_t>(p[0]) | static_cast<char32_t>(p[1]) << 8 | static_cast<char32_t>(p[2]) << 16 |
         static_cast<char32_t>(p[3]) << 24;
}

void appendUnit(std::string& utf32, char32_t c) {
  for (int shift = 0; shift < 32; shift += 8) utf32 += static_cast<char>((c >> shift) & 0xFF);
}

}  // namespace

std::string cp932ToIso2022Jp(std::string_view text) {
  // Opening a conversion costs far more than running it, so each thread keeps its own.
  thread_local const CharsetConverter toWide("CP932", "UTF-32LE", CharsetConverter::OnInvalid::Replace);
  thread_local const CharsetConverter toJis("UTF-32LE", "ISO-2022-JP", CharsetConverter::OnInvalid::Replace,
                                            std::string("?\0\0\0", 4));
  // wide holds whole 4-byte little-endian units, with invalid CP932 input already replaced.
  const std::string wide = toWide.convert(text);
  const std::size_t count = wide.size() / 4;
  std::string mapped;
  mapped.reserve(wide.size());
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = readUnit(wide, i);
    // Half-width katakana are mapped to full width, since ISO-2022-JP has none. A mark that does
    // not follow a letter taking it is mapped on its own through the table.
    if (c >= 0xFF61 && c <= 0xFF9F) {
      c = kFullWidthKana[c - 0xFF61];
      const char32_t next = i + 1 < count ? readUnit(wide, i + 1) : 0;
      // A half-width voiced or semi-voiced mark after a suitable letter merges into it, and ++i
      // skips the mark. Voiced letters follow their plain ones directly, so 0x30AB becomes 0x30AC;
      // semi-voiced ones lie two on, so 0x30CF becomes 0x30D1.
      if (next == kHalfVoicedMark && c == 0x30A6) {
        c = 0x30F4;  // vu
        ++i;
      } else if (next == kHalfVoicedMark && takesVoicedMark(c)) {
        c += 1;
        ++i;
      } else if (next == kHalfSemiVoicedMark && takesSemiVoicedMark(c)) {
        c += 2;
        ++i;
      }
    }
    appendUnit(mapped, c);
  }
  // Characters ISO-2022-JP lacks become "?" through toJis's replacement.
  return toJis.convert(mapped);
}

std::string iso2022JpToCp932(std::string_view text) {
  // Kept per thread as above; invalid ISO-2022-JP input is replaced rather than thrown on.
  thread_local const CharsetConverter fromJis("ISO-2022-JP", "CP932", CharsetConverter::OnInvalid::Replace);
  return fromJis.convert(text);
}

}  // namespace dz::mail

namespace dz::mail {
namespace {

// A name iconv could know: letters, digits and "-_.:()+", at most 40 characters. Anything else
// is not looked up at all.
bool plausibleCharsetName(std::string_view name) {
  // Checked before the name reaches iconv_open or the per-thread list, so text that could not be a
  // character set name opens nothing.
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_.:()+").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The conversions from one character set to the system code page, through UTF-32 so that a
// character the code page lacks becomes one "?" however many bytes it had.
struct ToCodePage {
  std::string charset;  // lower case
  std::string codePage;
  std::optional<CharsetConverter> toWide;  // empty when iconv does not know the charset
  std::optional<CharsetConverter> toCodePage;
};

const ToCodePage& conversionToCodePage(std::string_view charset, const char* codePage) {
  // A few character sets per thread are kept open; a message rarely uses more than two.
  static constexpr std::size_t kKept = 16;
  // Entries stay in the order they were opened, and the oldest is dropped once 16 are held. A name
  // iconv does not know is kept too, with empty converters, so it is not tried again while it
  // stays.
  thread_local std::vector<ToCodePage> kept;
  // Lookup uses the lower-cased name, so UTF-8 and utf-8 share one entry.
  const std::string name = lowerAscii(charset);
  for (const ToCodePage& entry : kept) {
    if (entry.charset == name && entry.codePage == codePage) return entry;
  }
  ToCodePage entry{name, codePage, std::nullopt, std::nullopt};
  try {
    // The "?" replacement is one byte of the source set. A source that cannot take it, such as
    // UTF-16, fails only when a replacement is needed, and convertToSystemCodePage catches that.
    entry.toWide.emplace(name, "UTF-32LE", CharsetConverter::OnInvalid::Replace, "?");
    entry.toCodePage.emplace("UTF-32LE", codePage, CharsetConverter::OnInvalid::Replace,
                             std::string("?\0\0\0", 4));
  } catch (const CharsetError&) {
    entry.toWide.reset();
    entry.toCodePage.reset();
  }
  // Erasing moves later entries and push_back may reallocate, so a returned reference is good only
  // until the next call on this thread; the caller uses it at once.
  if (kept.size() >= kKept) kept.erase(kept.begin());
  kept.push_back(std::move(entry));
  return kept.back();
}

}  // namespace

std::optional<std::string> convertToSystemCodePage(std::string_view text, std::string_view charset) {
  // Gives nothing for an implausible or unknown name and for a failed conversion; characters the
  // code page lacks become "?" rather than failing.
  if (!plausibleCharsetName(charset)) return std::nullopt;
  const ToCodePage& conversion = conversionToCodePage(charset, codePageOf(systemLanguage()));
  if (!conversion.toWide) return std::nullopt;
  try {
    return conversion.toCodePage->convert(conversion.toWide->convert(text));
  } catch (const CharsetError&) {
    return std::nullopt;  // a replacement the source character set cannot hold (UTF-16 and such)
  }
}

// Refuses C0, C1 and F5 to FF lead bytes, overlong forms, surrogates, values above U+10FFFF, and a
// sequence cut off at the end.
bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, narrower for some lead bytes
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    // Example: ED A0 80 would encode the surrogate U+D800, and its second byte is above 0x9F, so
    // it is refused; E0 80 80 is an overlong form, stopped by the 0xA0 floor.
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

// Text with no byte above 0x7F is returned as it is, whatever the system language.
std::string unlabelledTextInSystemCodePage(std::string_view text) {
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(text);
  // Text that is not valid UTF-8 is taken to be in the system code page already, except on a UTF-8
  // system, where it is read as CP1252, with "?" as the result if even that fails.
  if (!isValidUtf8(text)) {
    // A UTF-8 system holds no other bytes: read them as most such mailers wrote them.
    if (systemLanguage() == SystemLanguage::Utf8) return convertToSystemCodePage(text, "CP1252").value_or("?");
    return std::string(text);
  }
  // Valid UTF-8 is converted into the code page; if that is not possible, the bytes are returned
  // unchanged.
  return convertToSystemCodePage(text, "UTF-8").value_or(std::string(text));
}

}  // namespace dz::mail
