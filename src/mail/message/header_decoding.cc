#include "mail/message/header_decoding.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "mail/message/ascii.h"
#include "mail/message/charset.h"
#include "mail/message/decoders.h"

namespace dz::mail {

namespace {

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// "_" is a blank, "=XX" a byte; anything else, a lone "=" included, is copied.
void decodeQ(std::string_view encoded, std::string& out) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < encoded.size() && isHexDigit(encoded[i + 1]) &&
               isHexDigit(encoded[i + 2])) {
      out.push_back(static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

// Four characters give three bytes; a character outside the alphabet ("=" included) counts as 0,
// and a short last group is read as if completed with zeros. The NUL bytes this yields for
// padding are removed with all others at the end.
void decodeB(std::string_view encoded, std::string& out) {
  std::string groups(encoded);
  groups.resize((groups.size() + 3) / 4 * 4, 'A');
  for (char& c : groups) {
    if (c == '=') c = 'A';
  }
  base64Decoder().decodeGroups(groups, out);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii::equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool isLinearWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool onlyLinearWhite(std::string_view text) { return std::all_of(text.begin(), text.end(), isLinearWhite); }

// How the bytes of an encoded word reach the system code page. Character sets named "ISO..."
// and "WINDOWS..." give their bytes as they are (ISO-2022-JP is converted to the Japanese code
// page); every other character set iconv knows is converted, a character the code page lacks
// becoming "?"; words of other character sets stay as they are.
enum class Charset { AsIs, Iso2022Jp, Convert, Unknown };

// Sorts the character sets of one header text. Only a few different names are looked up in one
// text, so that a header full of invented names costs no more than one with a few.
class CharsetKinds {
 public:
  Charset kindOf(std::string_view charset) {
    // A UTF-8 system holds every character: each character set is converted.
    if (!utf8System_) {
      if (ascii::equalsIgnoringCase(charset, "ISO-2022-JP")) return Charset::Iso2022Jp;
      if (startsWithNoCase(charset, "ISO") || startsWithNoCase(charset, "WINDOWS")) return Charset::AsIs;
    }
    for (const auto& [name, known] : looked_) {
      if (ascii::equalsIgnoringCase(name, charset)) return known ? Charset::Convert : Charset::Unknown;
    }
    if (looked_.size() >= kMaxLookUps) return Charset::Unknown;
    const bool known = convertToSystemCodePage("", charset).has_value();
    looked_.emplace_back(charset, known);
    return known ? Charset::Convert : Charset::Unknown;
  }

 private:
  static constexpr std::size_t kMaxLookUps = 8;
  std::vector<std::pair<std::string, bool>> looked_;
  bool utf8System_ = systemLanguage() == SystemLanguage::Utf8;
};

// Text outside encoded words, brought to the system code page; plain ASCII is copied at once.
void appendUnlabelled(std::string& out, std::string_view text) {
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    out.append(text);
  } else {
    out.append(unlabelledTextInSystemCodePage(text));
  }
}

}  // namespace

std::string decodeHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;                      // text before this index is in `out` or in `run` already
  std::size_t close = std::string_view::npos;  // the last "?=" found
  CharsetKinds kinds;

  // Adjacent words of one character set are converted together: a character may be split
  // across two words, and one conversion is cheaper than many.
  struct Run {
    std::string bytes;
    std::string charset;
    Charset kind = Charset::AsIs;
    std::size_t end = 0;  // where the last word of the run ends in `text`
    bool open = false;
  } run;
  auto flush = [&] {
    if (!run.open) return;
    if (run.kind == Charset::Iso2022Jp) {
      out.append(iso2022JpToCp932(run.bytes));
    } else if (run.kind == Charset::Convert) {
      std::erase(run.bytes, '\0');  // base64 padding, not text
      out.append(convertToSystemCodePage(run.bytes, run.charset).value_or(std::string()));
    } else {
      out.append(run.bytes);
    }
    run.bytes.clear();
    run.open = false;
  };

  for (std::size_t start = text.find("=?"); start != std::string_view::npos;
       start = text.find("=?", start + 1)) {
    const std::size_t charsetEnd = text.find('?', start + 2);
    const std::size_t letterEnd =
        charsetEnd == std::string_view::npos ? charsetEnd : text.find('?', charsetEnd + 2);
    if (letterEnd == std::string_view::npos) break;
    // The search for "?=" is done again only past the last one found: starts whose words stay
    // encoded would otherwise search the same stretch over and over.
    if (close == std::string_view::npos || close < letterEnd + 1) close = text.find("?=", letterEnd + 1);
    // A later start finds each of its marks at or after this start's, so once one is missing
    // no later start can be complete either.
    if (close == std::string_view::npos) break;
    // RFC 2231 allows a language after the charset: "UTF-8*de".
    std::string_view charset = text.substr(start + 2, charsetEnd - start - 2);
    charset = charset.substr(0, charset.find('*'));
    const Charset kind = kinds.kindOf(charset);
    if (kind == Charset::Unknown) continue;  // the word stays as it is
    const char letter = text[charsetEnd + 1];
    const std::string_view encoded = text.substr(letterEnd + 1, close - letterEnd - 1);

    // Blanks and line breaks between two encoded words belong to neither (RFC 2047).
    const std::string_view between = text.substr(copied, start - copied);
    const bool adjacent = run.open && run.end == copied && onlyLinearWhite(between);
    if (!adjacent || !ascii::equalsIgnoringCase(run.charset, charset)) {
      flush();
      if (!adjacent) appendUnlabelled(out, between);
      run.charset.assign(charset);
      run.kind = kind;
      run.open = true;
    }
    if (letter == 'Q' || letter == 'q') {
      decodeQ(encoded, run.bytes);
    } else {
      decodeB(encoded, run.bytes);
    }
    copied = close + 2;
    run.end = copied;
    start = close + 1;  // the next search starts after the closing "?="
  }
  flush();
  appendUnlabelled(out, text.substr(copied));
  std::erase(out, '\0');
  return out;
}

std::string textInSystemCodePage(std::string_view bytes, std::string_view charset) {
  const std::string upper = upperAscii(charset.substr(0, charset.find('*')));
  if (upper.empty()) return unlabelledTextInSystemCodePage(bytes);
  if (systemLanguage() == SystemLanguage::Utf8) {
    // Every character converts; text in a character set iconv does not know is read as bytes
    // without a declared one, so that no byte that is not UTF-8 enters.
    return convertToSystemCodePage(bytes, charset.substr(0, charset.find('*')))
        .value_or(unlabelledTextInSystemCodePage(bytes));
  }
  if (upper == "ISO-2022-JP") return iso2022JpToCp932(bytes);
  if (upper.starts_with("ISO") || upper.starts_with("WINDOWS")) return std::string(bytes);
  return convertToSystemCodePage(bytes, charset.substr(0, charset.find('*'))).value_or(std::string(bytes));
}

}  // namespace dz::mail
