#include "mail/message/header_decoding.h"

#include <algorithm>
#include <cstddef>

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
std::string decodeQ(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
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
  return out;
}

// Four characters give three bytes; a character outside the alphabet ("=" included) counts as 0,
// and a short last group is read as if completed with zeros. The NUL bytes this yields for
// padding are removed with all others at the end.
std::string decodeB(std::string_view encoded) {
  std::string groups(encoded);
  groups.resize((groups.size() + 3) / 4 * 4, 'A');
  for (char& c : groups) {
    if (c == '=') c = 'A';
  }
  std::string out;
  base64Decoder().decodeGroups(groups, out);
  return out;
}

// The next start of a decodable encoded word at or after `from`, or npos.
std::size_t findStart(const std::string& upper, std::size_t from) {
  return std::min(upper.find("=?ISO", from), upper.find("=?WINDOWS", from));
}

}  // namespace

std::string decodeHeaderText(std::string_view text) {
  const std::string upper = upperAscii(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this index is in `out` already
  std::size_t from = 0;
  for (std::size_t start = findStart(upper, from); start != std::string::npos;
       start = findStart(upper, from)) {
    const std::size_t charsetEnd = text.find('?', start + 2);
    const std::size_t letterEnd =
        charsetEnd == std::string_view::npos ? charsetEnd : text.find('?', charsetEnd + 2);
    const std::size_t close =
        letterEnd == std::string_view::npos ? letterEnd : text.find("?=", letterEnd + 1);
    // A later start finds each of its marks at or after this start's, so once one is missing
    // no later start can be complete either.
    if (close == std::string_view::npos) break;
    const std::string_view charset = text.substr(start + 2, charsetEnd - start - 2);
    const char letter = text[charsetEnd + 1];
    const std::string_view encoded = text.substr(letterEnd + 1, close - letterEnd - 1);
    std::string decoded = (letter == 'Q' || letter == 'q') ? decodeQ(encoded) : decodeB(encoded);
    if (upperAscii(charset) == "ISO-2022-JP") {
      decoded = iso2022JpToCp932(decoded);
    }
    out.append(text, copied, start - copied);
    out.append(decoded);
    copied = close + 2;
    from = close + 2;
  }
  out.append(text, copied, std::string_view::npos);
  std::erase(out, '\0');
  return out;
}

}  // namespace dz::mail
