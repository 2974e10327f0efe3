#include "mail/message/header_encoding.h"

#include <vector>

#include "mail/message/encoders.h"

namespace dz::mail {
namespace {

constexpr std::size_t kEncodedWordColumns = 75;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isControlOrHigh(unsigned char c) { return c < 32 || c >= 127; }

struct Word {
  std::string_view separators;  // in front of the word
  std::string_view text;
};

std::vector<Word> splitWords(std::string_view s) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t sepStart = i;
    while (i < s.size() && isSeparator(s[i])) ++i;
    const std::size_t wordStart = i;
    while (i < s.size() && !isSeparator(s[i])) ++i;
    words.push_back({s.substr(sepStart, wordStart - sepStart), s.substr(wordStart, i - wordStart)});
  }
  return words;
}

// Builds encoded words of `bytes`, continuing on a new line before column 75 would be passed.
class EncodedWordWriter {
 public:
  EncodedWordWriter(const HeaderCharset& charset, std::string& out)
      : open_("=?" + charset.charset + "?" + charset.encoding + "?"), out_(out) {
    out_ += open_;
    column_ = open_.size() + 2;
  }

  void piece(std::string_view text) {
    if (written_ && column_ + text.size() > kEncodedWordColumns) {
      out_ += "?=\r\n\t";
      out_ += open_;
      column_ = open_.size() + 2;
    }
    out_ += text;
    column_ += text.size();
    written_ = true;
  }

  void close() { out_ += "?="; }

 private:
  std::string open_;
  std::string& out_;
  std::size_t column_ = 0;
  bool written_ = false;
};

// The "Q" form of one byte.
std::string qPiece(char c, std::string_view specials) {
  const auto b = static_cast<unsigned char>(c);
  if (isControlOrHigh(b) || specials.find(c) != std::string_view::npos || c == '=' || c == '?' || c == '_')
    return {'=', kHexDigits[b >> 4], kHexDigits[b & 15]};
  if (c == ' ') return "_";
  return std::string(1, c);
}

void encodeWordsQ(std::string_view bytes, std::string_view specials, const HeaderCharset& charset,
                  std::string& out) {
  EncodedWordWriter writer(charset, out);
  for (char c : bytes) writer.piece(qPiece(c, specials));
  writer.close();
}

void encodeWordsB(std::string_view bytes, const HeaderCharset& charset, std::string& out) {
  EncodedWordWriter writer(charset, out);
  for (std::size_t i = 0; i < bytes.size(); i += 3) writer.piece(encodeBase64(bytes.substr(i, 3)));
  writer.close();
}

// Encoded words for a run of Japanese text. The run is converted to ISO-2022-JP once and the result
// is cut between characters; each word switches into the character set of its first character
// and back to ASCII at its end, so that every word decodes by itself. Words are continued on new
// lines (CR LF tab) like the others.
void encodeWordsIso2022Jp(std::string_view run, std::string_view specials, const HeaderCharset& charset,
                          bool quoted, std::string& out) {
  static constexpr std::string_view kAscii = "\x1b(B";
  const std::string open = "=?" + charset.charset + "?" + charset.encoding + "?";
  const std::size_t budget =
      kEncodedWordColumns > open.size() + 2 ? kEncodedWordColumns - open.size() - 2 : 1;
  auto qLength = [specials, quoted](std::string_view bytes) {
    std::size_t n = 0;
    if (quoted)
      for (char c : bytes) n += qPiece(c, specials).size();
    return n;
  };
  // The encoded length of `size` bytes of which the Q form is `qSize` long.
  auto encodedLength = [quoted](std::size_t size, std::size_t qSize) {
    return quoted ? qSize : (size + 2) / 3 * 4;
  };

  struct JisWord {
    std::string bytes;
    std::string_view mode = kAscii;
    std::size_t qSize = 0;
  } word;
  bool first = true;
  auto emit = [&]() {
    if (word.mode != kAscii) {
      word.bytes += kAscii;
      word.mode = kAscii;
    }
    if (!first) out += "\r\n\t";
    first = false;
    out += open;
    if (quoted) {
      for (char c : word.bytes) out += qPiece(c, specials);
    } else {
      out += encodeBase64(word.bytes);
    }
    out += "?=";
    word = JisWord();
  };
  auto add = [&](std::string_view mode, std::string_view character) {
    if (mode != word.mode) {
      word.bytes += mode;
      word.qSize += qLength(mode);
      word.mode = mode;
    }
    word.bytes += character;
    word.qSize += qLength(character);
  };

  const std::string jis = cp932ToIso2022Jp(run);
  const std::size_t closeQ = qLength(kAscii);
  std::string_view mode = kAscii;
  std::size_t i = 0;
  while (i < jis.size()) {
    if (jis[i] == '\x1b' && i + 3 <= jis.size()) {
      mode = std::string_view(jis).substr(i, 3);
      i += 3;
      continue;
    }
    const std::size_t width = mode.size() == 3 && mode[1] == '$' ? 2 : 1;
    const std::string_view character = std::string_view(jis).substr(i, width);
    i += width;
    const bool switches = mode != word.mode;
    const std::size_t size = word.bytes.size() + (switches ? mode.size() : 0) + character.size() +
                             (mode != kAscii ? kAscii.size() : 0);
    const std::size_t qSize =
        word.qSize + (switches ? qLength(mode) : 0) + qLength(character) + (mode != kAscii ? closeQ : 0);
    if (!word.bytes.empty() && encodedLength(size, qSize) > budget) emit();
    add(mode, character);
  }
  emit();
}

// Text of the code page `codePage` as UTF-8; a byte that is no character there becomes "?".
std::string toUtf8(std::string_view text, const std::string& codePage) {
  return CharsetConverter(codePage, "UTF-8", CharsetConverter::OnInvalid::Replace, "?").convert(text);
}

// The length of the UTF-8 character that begins at `text[i]`: 1 for ASCII and for a byte that
// begins no complete character, so that a word never ends inside a character it could hold.
std::size_t utf8CharacterLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return length;
}

// Encoded words for a run of text converted to UTF-8: each word holds whole characters, so that
// every word decodes by itself, and is continued on a new line (CR LF tab) before column 75.
void encodeWordsUtf8(std::string_view run, std::string_view specials, const HeaderCharset& charset,
                     bool quoted, std::string& out) {
  const std::string utf8 = toUtf8(run, charset.codePage);
  const std::string open = "=?" + charset.charset + "?" + charset.encoding + "?";
  const std::size_t budget =
      kEncodedWordColumns > open.size() + 2 ? kEncodedWordColumns - open.size() - 2 : 1;
  std::string word;       // the bytes of the word being built
  std::string qWord;      // their Q form
  bool first = true;
  const auto emit = [&] {
    if (!first) out += "\r\n\t";
    first = false;
    out += open;
    out += quoted ? qWord : encodeBase64(word);
    out += "?=";
    word.clear();
    qWord.clear();
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const std::string_view character = std::string_view(utf8).substr(i, utf8CharacterLength(utf8, i));
    i += character.size();
    std::string qCharacter;
    if (quoted)
      for (char c : character) qCharacter += qPiece(c, specials);
    const std::size_t length =
        quoted ? qWord.size() + qCharacter.size() : (word.size() + character.size() + 2) / 3 * 4;
    if (!word.empty() && length > budget) emit();
    word += character;
    qWord += qCharacter;
  }
  emit();
}

}  // namespace

HeaderCharset chooseHeaderCharset(SystemLanguage language) {
  switch (language) {
    case SystemLanguage::Japanese:
      return {TransferHeader::Iso2022Jp, "B", "ISO-2022-JP", ""};
    case SystemLanguage::ChineseSimplified:
    case SystemLanguage::ChineseTraditional:
    case SystemLanguage::Korean:
      return {TransferHeader::Utf8, "B", "UTF-8", codePageOf(language)};
    case SystemLanguage::Utf8:
    case SystemLanguage::Western:
      break;
  }
  return {TransferHeader::Utf8, "Q", "UTF-8", codePageOf(language)};
}

HeaderCharset chooseHeaderCharset() { return chooseHeaderCharset(systemLanguage()); }

std::string encodeHeaderText(std::string_view input, std::string_view specials,
                             const HeaderCharset& charset) {
  const bool japanese = charset.transfer == TransferHeader::Iso2022Jp;
  const bool utf8 = charset.transfer == TransferHeader::Utf8;
  if (charset.encoding == "8") {
    if (japanese) return cp932ToIso2022Jp(input);
    return utf8 ? toUtf8(input, charset.codePage) : std::string(input);
  }

  // Words are taken from the text as given; in the Japanese code page separators are never part
  // of a double-byte character, and a word needs encoding exactly when its conversion would.
  auto needsEncoding = [specials](std::string_view word) {
    for (char c : word)
      if (isControlOrHigh(static_cast<unsigned char>(c)) || specials.find(c) != std::string_view::npos)
        return true;
    return false;
  };
  const bool quoted = charset.encoding == "Q" || charset.encoding == "q";

  const std::vector<Word> words = splitWords(input);
  std::string out;
  out.reserve(input.size() + 16);
  for (std::size_t i = 0; i < words.size();) {
    if (!needsEncoding(words[i].text)) {
      out += words[i].separators;
      out += words[i].text;
      ++i;
      continue;
    }
    out += words[i].separators;
    std::string run(words[i].text);
    for (++i; i < words.size() && needsEncoding(words[i].text); ++i) {
      run += words[i].separators;
      run += words[i].text;
    }
    if (japanese) {
      encodeWordsIso2022Jp(run, specials, charset, quoted, out);
    } else if (utf8) {
      encodeWordsUtf8(run, specials, charset, quoted, out);
    } else if (quoted) {
      encodeWordsQ(run, specials, charset, out);
    } else {
      encodeWordsB(run, charset, out);
    }
  }
  return out;
}

std::string encodeAddressForHeader(const EmailAddress& item, const HeaderCharset& charset) {
  if (item.name.empty()) return item.address;
  std::string displayName;
  bool needsEncoding = false;
  for (char c : item.name)
    if (isControlOrHigh(static_cast<unsigned char>(c))) needsEncoding = true;
  if (needsEncoding) {
    displayName = encodeHeaderText(item.name, kAddressSpecials, charset);
  } else {
    displayName = "\"";
    for (char c : item.name) {
      if (c == '\\' || c == '"') displayName += '\\';
      displayName += c;
    }
    displayName += '"';
  }
  return displayName + " <" + item.address + ">";
}

std::string encodeAddressListForHeader(const EmailAddressList& list, const HeaderCharset& charset) {
  std::string out;
  bool first = true;
  for (const EmailAddress& item : list) {
    if (!first) out += ", ";
    first = false;
    out += encodeAddressForHeader(item, charset);
  }
  return out;
}

}  // namespace dz::mail
