#include "data/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <vector>

namespace dz::data {
namespace {

// -1: follow the locale; otherwise the overriding CodePage's value.
std::atomic<int> g_override{-1};

// Unicode code points of the bytes 0x80..0x9F in Windows-1252; the unassigned ones map to the C1
// control of the same number so that every byte survives a round trip.
constexpr std::array<char32_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at `pos`; returns false on an invalid sequence.
bool nextUtf8(std::string_view s, std::size_t& pos, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int extra;
  if (b0 < 0x80) {
    c = b0;
    extra = 0;
  } else if ((b0 & 0xE0) == 0xC0) {
    c = b0 & 0x1F;
    extra = 1;
  } else if ((b0 & 0xF0) == 0xE0) {
    c = b0 & 0x0F;
    extra = 2;
  } else if ((b0 & 0xF8) == 0xF0) {
    c = b0 & 0x07;
    extra = 3;
  } else {
    return false;
  }
  if (pos + extra >= s.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  pos += extra + 1;
  return true;
}

const char* iconvName(CodePage cp) {
  switch (cp) {
    case CodePage::Cp932: return "CP932";
    case CodePage::Cp936: return "CP936";
    case CodePage::Cp949: return "CP949";
    case CodePage::Cp950: return "CP950";
    case CodePage::Utf8: return "UTF-8";
    case CodePage::Windows1252: break;
  }
  return "CP1252";
}

// The length of the UTF-8 character that starts with `b0` as its start byte announces it (1 for
// ASCII and for a byte that starts no character).
std::size_t announcedLength(unsigned char b0) {
  if ((b0 & 0xE0) == 0xC0) return 2;
  if ((b0 & 0xF0) == 0xE0) return 3;
  if ((b0 & 0xF8) == 0xF0) return 4;
  return 1;
}

// `text` with "?" in place of every byte that starts no valid UTF-8 character.
std::string validUtf8Lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = pos + asciiPrefix(text.substr(pos));
    if (run > pos) {
      out.append(text.substr(pos, run - pos));
      pos = run;
      continue;
    }
    const std::size_t start = pos;
    char32_t c;
    if (nextUtf8(text, pos, c)) {
      out.append(text.substr(start, pos - start));
    } else {
      out += '?';
      ++pos;
    }
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  std::size_t pos = asciiPrefix(text);
  while (pos < text.size()) {
    char32_t c;
    if (!nextUtf8(text, pos, c)) return false;
  }
  return true;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An iconv descriptor from `from` to `to` in its initial state, or (iconv_t)-1 when iconv has no
// such conversion. Opening a conversion costs far more than running one on a field, so each thread
// keeps the descriptors it opened (a handful: the system's code page, UTF-8 and the code pages of
// imported tables) until it ends.
iconv_t descriptorFor(const char* from, const char* to) {
  struct Entry {
    std::string from;
    std::string to;
    iconv_t cd;
  };
  struct Cache {
    std::vector<Entry> entries;
    ~Cache() {
      for (const Entry& entry : entries) iconv_close(entry.cd);
    }
  };
  thread_local Cache cache;
  for (const Entry& entry : cache.entries) {
    if (entry.from == from && entry.to == to) {
      iconv(entry.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return entry.cd;
    }
  }
  iconv_t cd = iconv_open(to, from);
  if (cd != reinterpret_cast<iconv_t>(-1)) cache.entries.push_back({from, to, cd});
  return cd;
}

// Converts with iconv; with `lossy`, a character that `to` lacks, and a byte sequence that is no
// valid character of `from`, becomes "?" (every target here is ASCII-compatible).
std::optional<std::string> convert(std::string_view in, const char* from, const char* to, bool lossy) {
  iconv_t cd = descriptorFor(from, to);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const bool fromUtf8 = std::string_view(from) == "UTF-8";
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  std::optional<std::string> result;
  const auto grow = [&] {
    const std::size_t used = out.size() - dstLeft;
    out.resize(out.size() * 2);
    dst = out.data() + used;
    dstLeft = out.size() - used;
  };
  for (;;) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) {
      out.resize(out.size() - dstLeft);
      result = std::move(out);
      break;
    }
    if (errno == E2BIG) {
      grow();
      continue;
    }
    if (!lossy || (errno != EILSEQ && errno != EINVAL) || srcLeft == 0) break;
    // Skip the offending character (a UTF-8 sequence; one byte of any other source, so that a
    // lead byte followed by a byte that cannot follow it loses only the lead byte), put "?" there.
    std::size_t len = 1;
    if (fromUtf8 && errno == EILSEQ) {
      const auto b0 = static_cast<unsigned char>(*src);
      if ((b0 & 0xE0) == 0xC0) len = 2;
      else if ((b0 & 0xF0) == 0xE0) len = 3;
      else if ((b0 & 0xF8) == 0xF0) len = 4;
    }
    // An incomplete character at the end is replaced as a whole.
    if (errno == EINVAL) len = srcLeft;
    len = std::min(len, srcLeft);
    src += len;
    srcLeft -= len;
    if (dstLeft == 0) grow();
    *dst++ = '?';
    --dstLeft;
  }
  return result;
}

std::string localeName() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

std::size_t asciiPrefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

CodePage codePageForLocale(std::string_view name) {
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    const std::string charset = lowerAscii(name.substr(dot + 1, name.find('@', dot) - dot - 1));
    if (charset == "utf-8" || charset == "utf8") return CodePage::Utf8;
  }
  const std::string_view lang = name.substr(0, name.find_first_of("_.@"));
  if (lang == "ja") return CodePage::Cp932;
  if (lang == "ko") return CodePage::Cp949;
  if (lang == "zh") {
    const std::string_view territory = name.size() > 3 && name[2] == '_' ? name.substr(3, 2) : "";
    return territory == "TW" || territory == "HK" || territory == "MO" ? CodePage::Cp950 : CodePage::Cp936;
  }
  return CodePage::Windows1252;
}

std::optional<CodePage> codePageForSetting(std::string_view value) {
  const std::string name = lowerAscii(value);
  if (name == "utf-8" || name == "utf8" || name == "65001") return CodePage::Utf8;
  if (name == "1252") return CodePage::Windows1252;
  if (name == "932") return CodePage::Cp932;
  if (name == "936") return CodePage::Cp936;
  if (name == "949") return CodePage::Cp949;
  if (name == "950") return CodePage::Cp950;
  return std::nullopt;
}

CodePage systemCodePage() {
  if (const int forced = g_override.load(std::memory_order_relaxed); forced >= 0) return static_cast<CodePage>(forced);
  static const CodePage fromEnvironment = [] {
    const char* setting = std::getenv("DIREZAVUZEDIDOZ_CODEPAGE");
    if (setting != nullptr) {
      if (const auto cp = codePageForSetting(setting)) return *cp;
    }
    return codePageForLocale(localeName());
  }();
  return fromEnvironment;
}

void setSystemCodePageOverride(std::optional<CodePage> cp) {
  g_override.store(cp ? static_cast<int>(*cp) : -1, std::memory_order_relaxed);
}

int codePageNumber(CodePage cp) {
  switch (cp) {
    case CodePage::Cp932: return 932;
    case CodePage::Cp936: return 936;
    case CodePage::Cp949: return 949;
    case CodePage::Cp950: return 950;
    case CodePage::Utf8: return 65001;
    case CodePage::Windows1252: break;
  }
  return 1252;
}

std::optional<std::string> toUtf8(std::string_view text, CodePage cp) {
  if (cp == CodePage::Utf8) {
    if (!isValidUtf8(text)) return std::nullopt;
    return std::string(text);
  }
  if (cp != CodePage::Windows1252) {
    if (asciiPrefix(text) == text.size()) return std::string(text);  // the same in every code page
    return convert(text, iconvName(cp), "UTF-8", false);
  }
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const std::size_t ascii = asciiPrefix(text);
  out.append(text.substr(0, ascii));
  for (const char ch : text.substr(ascii)) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out += ch;
    else if (b < 0xA0) appendUtf8(out, kCp1252High[b - 0x80]);
    else appendUtf8(out, b);
  }
  return out;
}

namespace {
// Converts UTF-8 to Windows-1252 into `out`; runs of ASCII are copied in one step.
bool utf8To1252(std::string_view utf8, bool lossy, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t run = pos + asciiPrefix(utf8.substr(pos));
    if (run > pos) {
      out.append(utf8.substr(pos, run - pos));
      pos = run;
      continue;
    }
    char32_t c;
    if (!nextUtf8(utf8, pos, c)) {
      if (!lossy) return false;
      out += '?';
      ++pos;
      continue;
    }
    if (c >= 0xA0 && c <= 0xFF) {
      out += static_cast<char>(c);
      continue;
    }
    bool found = false;
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
      if (kCp1252High[i] == c) {
        out += static_cast<char>(0x80 + i);
        found = true;
        break;
      }
    }
    if (!found) {
      if (!lossy) return false;
      out += '?';
    }
  }
  return true;
}
}  // namespace

bool fromUtf8Into(std::string_view utf8, CodePage cp, std::string& out) {
  if (cp == CodePage::Windows1252) return utf8To1252(utf8, false, out);
  if (cp == CodePage::Utf8) {
    if (!isValidUtf8(utf8)) return false;
    out.assign(utf8);
    return true;
  }
  if (asciiPrefix(utf8) == utf8.size()) {  // the same in every code page
    out.assign(utf8);
    return true;
  }
  auto converted = convert(utf8, "UTF-8", iconvName(cp), false);
  if (!converted) return false;
  out = std::move(*converted);
  return true;
}

std::optional<std::string> fromUtf8(std::string_view utf8, CodePage cp) {
  std::string out;
  if (!fromUtf8Into(utf8, cp, out)) return std::nullopt;
  return out;
}

std::string fromUtf8Lossy(std::string_view utf8, CodePage cp) {
  if (cp == CodePage::Windows1252) {
    std::string out;
    utf8To1252(utf8, true, out);
    return out;
  }
  if (cp == CodePage::Utf8) return validUtf8Lossy(utf8);
  auto out = convert(utf8, "UTF-8", iconvName(cp), true);
  return out ? *out : std::string(utf8.size(), '?');
}

std::string toUtf8Lossy(std::string_view text, CodePage cp) {
  if (cp == CodePage::Windows1252) return *toUtf8(text, cp);
  if (cp == CodePage::Utf8) return validUtf8Lossy(text);
  auto out = convert(text, iconvName(cp), "UTF-8", true);
  return out ? *out : std::string(text.size(), '?');
}

std::string convertLossy(std::string_view text, int sourceCodePage, CodePage target) {
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(text);
  if (!isKnownCodePage(sourceCodePage)) sourceCodePage = fallbackCodePage(target);
  std::optional<std::string> utf8;
  if (sourceCodePage == 1252) {
    utf8 = toUtf8(text, CodePage::Windows1252);
  } else if (sourceCodePage == 65001) {
    utf8 = validUtf8Lossy(text);
  } else if (sourceCodePage != codePageNumber(target)) {
    utf8 = convert(text, ("CP" + std::to_string(sourceCodePage)).c_str(), "UTF-8", true);
  }
  // The target's own: replace only what is not valid there.
  if (!utf8) utf8 = toUtf8Lossy(text, target);
  return fromUtf8Lossy(*utf8, target);
}

bool isKnownCodePage(int number) {
  if (number == 1252 || number == 65001) return true;
  if (number <= 0) return false;
  return descriptorFor(("CP" + std::to_string(number)).c_str(), "UTF-8") != reinterpret_cast<iconv_t>(-1);
}

int fallbackCodePage(CodePage target) {
  return target == CodePage::Utf8 ? 1252 : codePageNumber(target);
}

bool isLeadByte(unsigned char byte, CodePage cp) {
  switch (cp) {
    case CodePage::Cp932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case CodePage::Cp936:
    case CodePage::Cp949:
    case CodePage::Cp950: return byte >= 0x81 && byte <= 0xFE;
    case CodePage::Utf8:
    case CodePage::Windows1252: break;
  }
  return false;
}

std::size_t bytesOfCharacters(std::string_view text, std::size_t maxChars, CodePage cp) {
  if (cp == CodePage::Windows1252) return std::min(text.size(), maxChars);
  if (cp == CodePage::Utf8) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < maxChars && pos < text.size(); ++chars) {
      const std::size_t ascii = std::min(asciiPrefix(text.substr(pos)), maxChars - chars);
      if (ascii > 0) {  // a run of ASCII counts byte by byte
        pos += ascii;
        chars += ascii - 1;
        continue;
      }
      const std::size_t start = pos;
      char32_t c;
      if (nextUtf8(text, pos, c)) continue;
      // Not a valid character: one byte, unless it is a character cut short at the end.
      if (start + announcedLength(static_cast<unsigned char>(text[start])) > text.size()) {
        bool cutShort = true;
        for (std::size_t i = start + 1; i < text.size(); ++i)
          if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cutShort = false;
        if (cutShort && announcedLength(static_cast<unsigned char>(text[start])) > 1) return start;
      }
      pos = start + 1;
    }
    return pos;
  }
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < maxChars && pos < text.size(); ++chars) {
    const std::size_t len = isLeadByte(static_cast<unsigned char>(text[pos]), cp) ? 2 : 1;
    if (pos + len > text.size()) break;
    pos += len;
  }
  return pos;
}

std::string forMessage(std::string_view text) { return toUtf8Lossy(text, systemCodePage()); }

}  // namespace dz::data
