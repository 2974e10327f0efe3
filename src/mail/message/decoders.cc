#include "mail/message/decoders.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace dz::mail {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kXxencodeAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string uuencodeAlphabet() {
  std::string alphabet(1, '`');
  for (char c = '!'; c <= '_'; ++c) alphabet.push_back(c);
  return alphabet;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The uuencode and xxencode line layout: the count character, then the groups that carry the
// count's bytes. A short line is padded with the alphabet's zero so that every line yields
// exactly the bytes its count announces; the unused positions of the last group hold the fill.
void decodeCountedLine(const Decoder4to3& decoder, std::string_view line, std::string& out) {
  if (line.empty()) return;
  const std::size_t count = decoder.value(line.front());
  std::string groups(line.substr(1));
  const std::size_t whole = count / 3 * 4;
  const std::size_t rest = count % 3;
  const std::size_t length = rest == 0 ? whole : whole + 4;
  groups.resize(length, decoder.zero());
  if (rest == 2) groups[length - 1] = decoder.fill();
  if (rest == 1) groups[length - 2] = groups[length - 1] = decoder.fill();
  decoder.decodeGroups(groups, out);
}

}  // namespace

Decoder4to3::Decoder4to3(std::string_view alphabet, char fill) : fill_(fill), zero_(alphabet.front()) {
  std::array<bool, 256> member{};
  for (std::size_t i = 0; i < alphabet.size() && i < 64; ++i) {
    table_[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    member[static_cast<unsigned char>(alphabet[i])] = true;
  }
  for (std::size_t c = 0; c < 256; ++c) {
    for (std::size_t position = 0; position < 4; ++position) {
      placed_[position][c] = std::uint32_t{table_[c]} << (18 - 6 * position) | (member[c] ? 0 : kOutside);
    }
  }
}

void Decoder4to3::decodeGroups(std::string_view groups, std::string& out) const {
  const std::size_t start = out.size();
  out.resize(start + groups.size() / 4 * 3);
  char* dest = out.data() + start;
  // Groups before the one holding the first fill character decode without looking for it.
  const void* firstFill = std::memchr(groups.data(), fill_, groups.size());
  const std::size_t plain =
      firstFill == nullptr ? groups.size()
                           : static_cast<std::size_t>(static_cast<const char*>(firstFill) - groups.data());
  const auto* in = reinterpret_cast<const unsigned char*>(groups.data());
  std::size_t i = 0;
  const auto& [p0, p1, p2, p3] = placed_;
  for (; i + 4 <= plain; i += 4) {
    const std::uint32_t bits = p0[in[i]] | p1[in[i + 1]] | p2[in[i + 2]] | p3[in[i + 3]];
    dest[0] = static_cast<char>(bits >> 16);
    dest[1] = static_cast<char>(bits >> 8);
    dest[2] = static_cast<char>(bits);
    dest += 3;
  }
  for (; i + 4 <= groups.size(); i += 4) {
    const unsigned bits = unsigned{value(groups[i])} << 18 | unsigned{value(groups[i + 1])} << 12 |
                          unsigned{value(groups[i + 2])} << 6 | unsigned{value(groups[i + 3])};
    *dest++ = static_cast<char>(bits >> 16);
    if (groups[i + 2] == fill_) break;
    *dest++ = static_cast<char>(bits >> 8 & 0xFF);
    if (groups[i + 3] == fill_) break;
    *dest++ = static_cast<char>(bits & 0xFF);
  }
  out.resize(static_cast<std::size_t>(dest - out.data()));
}

bool Decoder4to3::decodeWellFormedGroups(std::string_view groups, std::string& out) const {
  std::size_t whole = groups.size();
  std::size_t padding = 0;
  if (whole >= 4 && groups[whole - 1] == fill_) {
    padding = groups[whole - 2] == fill_ ? 2 : 1;
    whole -= 4;
  }
  const std::size_t start = out.size();
  out.resize(start + whole / 4 * 3 + (padding == 0 ? 0 : 3 - padding));
  char* dest = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(groups.data());
  const auto& [p0, p1, p2, p3] = placed_;
  std::uint32_t seen = 0;  // the or of every group: kOutside when a character was not in the alphabet
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t bits = p0[in[i]] | p1[in[i + 1]] | p2[in[i + 2]] | p3[in[i + 3]];
    seen |= bits;
    dest[0] = static_cast<char>(bits >> 16);
    dest[1] = static_cast<char>(bits >> 8);
    dest[2] = static_cast<char>(bits);
    dest += 3;
  }
  if (padding != 0) {
    const unsigned char* last = in + whole;
    const std::uint32_t bits = p0[last[0]] | p1[last[1]] | (padding == 1 ? p2[last[2]] : 0);
    seen |= bits;
    dest[0] = static_cast<char>(bits >> 16);
    if (padding == 1) dest[1] = static_cast<char>(bits >> 8);
  }
  if ((seen & kOutside) != 0) {
    out.resize(start);
    return false;
  }
  return true;
}

const Decoder4to3& base64Decoder() {
  static const Decoder4to3 decoder(kBase64Alphabet, '=');
  return decoder;
}

const Decoder4to3& uuencodeDecoder() {
  static const Decoder4to3 decoder(uuencodeAlphabet(), '~');
  return decoder;
}

const Decoder4to3& xxencodeDecoder() {
  static const Decoder4to3 decoder(kXxencodeAlphabet, '~');
  return decoder;
}

void decodeBase64Line(std::string_view line, std::string& out) {
  if (line.size() % 4 != 0) throw UnevenSizeError();
  base64Decoder().decodeGroups(line, out);
}

namespace {

// Which bytes are base64 alphabet characters.
const std::array<bool, 256>& base64Members() {
  static const std::array<bool, 256> members = [] {
    std::array<bool, 256> table{};
    for (char c : kBase64Alphabet) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  return members;
}

}  // namespace

void Base64StreamDecoder::decode(std::string_view text, std::string& out) {
  // The form of a well-wrapped line, decoded in one pass; the damage check is two comparisons.
  if (count_ == 0 && text.size() % 4 == 0 && base64Decoder().decodeWellFormedGroups(text, out)) {
    if (text.empty()) return;
    if (padded_) noteDamage(kDataAfterPadding);
    if (text.back() == '=') padded_ = true;
    return;
  }
  const std::array<bool, 256>& members = base64Members();
  if (std::all_of(text.begin(), text.end(), [&](char c) { return members[static_cast<unsigned char>(c)]; })) {
    if (padded_ && !text.empty()) noteDamage(kDataAfterPadding);
    // Alphabet characters only, wrapped at another length: complete the waiting group, decode the
    // whole groups in one go and keep the rest for the next line.
    std::size_t i = 0;
    while (count_ > 0 && i < text.size()) {
      group_[count_++] = text[i++];
      if (count_ == 4) completeGroup(out);
    }
    const std::size_t whole = (text.size() - i) / 4 * 4;
    base64Decoder().decodeGroups(text.substr(i, whole), out);
    for (i += whole; i < text.size(); ++i) group_[count_++] = text[i];
    return;
  }
  std::size_t blanksEndLine = 0;  // blanks and tabs before this index were found to end a line
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (count_ >= 2) {
        fillsOwed_ = 3 - count_;  // this "=" is the first fill
        while (count_ < 4) group_[count_++] = '=';
        completeGroup(out);
        padded_ = true;
      } else {
        if (count_ == 1) {
          noteDamage(kNotWholeGroups);
        } else if (fillsOwed_ > 0) {
          --fillsOwed_;
        } else {
          noteDamage(kMisplacedPadding);
        }
        count_ = 0;  // a lone character before the padding carries no whole byte
      }
    } else if (members[static_cast<unsigned char>(c)]) {
      if (padded_) noteDamage(kDataAfterPadding);
      group_[count_++] = c;
      if (count_ == 4) completeGroup(out);
    } else if (c == ' ' || c == '\t') {
      // Transports add blanks at line ends; anywhere else they are damage. The scan for the end
      // of a run of blanks is done once per run.
      if (damage_ == nullptr && i >= blanksEndLine) {
        const std::size_t next = text.find_first_not_of(" \t", i);
        if (next != std::string_view::npos && text[next] != '\r' && text[next] != '\n') {
          noteDamage(kOutsideAlphabet);
        } else {
          blanksEndLine = next;  // npos: the rest of the text
        }
      }
    } else if (c != '\r' && c != '\n') {
      noteDamage(kOutsideAlphabet);
    }
  }
}

void Base64StreamDecoder::finish(std::string& out) {
  if (count_ != 0 || fillsOwed_ != 0) noteDamage(kNotWholeGroups);
  if (count_ >= 2) {
    while (count_ < 4) group_[count_++] = '=';
    completeGroup(out);
  }
  count_ = 0;
  fillsOwed_ = 0;
  padded_ = false;
}

void Base64StreamDecoder::completeGroup(std::string& out) {
  base64Decoder().decodeGroups(std::string_view(group_, 4), out);
  count_ = 0;
}

void decodeUuencodeLine(std::string_view line, std::string& out) {
  std::string withGraves(line);
  for (char& c : withGraves) {
    if (c == ' ') c = '`';
  }
  decodeCountedLine(uuencodeDecoder(), withGraves, out);
}

void decodeXxencodeLine(std::string_view line, std::string& out) {
  decodeCountedLine(xxencodeDecoder(), line, out);
}

bool decodeQuotedPrintable(std::string_view input, std::string& out) {
  // Trailing blanks and tabs go; the CR and LF characters after them stay in order.
  std::size_t endOfText = input.size();
  while (endOfText > 0 && isLineEnd(input[endOfText - 1])) --endOfText;
  const std::string_view lineEnd = input.substr(endOfText);
  std::string_view text = input.substr(0, endOfText);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string source;
  source.reserve(text.size() + lineEnd.size());
  source.append(text).append(lineEnd);

  auto skipLineEnds = [&](std::size_t& pos) {
    for (int n = 0; n < 2 && pos < source.size() && isLineEnd(source[pos]); ++n) ++pos;
  };

  bool wellFormed = true;
  std::size_t pos = 0;
  while (pos < source.size()) {
    const std::size_t eq = source.find('=', pos);
    if (eq == std::string::npos) {
      out.append(source, pos, std::string::npos);
      break;
    }
    out.append(source, pos, eq - pos);
    pos = eq + 1;
    int value = 0;
    int digits = 0;
    while (digits < 2 && pos < source.size() && isHexDigit(source[pos])) {
      value = value * 16 + hexValue(source[pos]);
      ++pos;
      ++digits;
    }
    if (digits == 0) {
      if (pos < source.size() && !isLineEnd(source[pos])) wellFormed = false;
      skipLineEnds(pos);  // soft line break
      continue;
    }
    if (digits == 1) wellFormed = false;
    out.push_back(static_cast<char>(value));
    if (value == ' ' && pos < source.size() && isLineEnd(source[pos])) {
      out.append("\r\n");
      skipLineEnds(pos);
    }
  }
  return wellFormed;
}

}  // namespace dz::mail
