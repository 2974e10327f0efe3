/*
 * Turns the raw lines of one server reply into a `Reply`, and gives the clients the tests that
 * frame a multi-line reply and the number parser for its code. `parseReply` splits each line at
 * its fourth character into code and text.
 */
#include "mail/net/reply.h"

#include <cstdint>
#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

// ASCII only: every byte outside a–z, including those above 0x7F, passes unchanged whatever the
// locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string Reply::joinedText() const {
  std::string out;
  for (const std::string& line : text) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string Reply::shownText() const {
  std::string out;
  for (const std::string& line : text) {
    if (&line != &text.front()) out += '\n';
    out += line;
  }
  return out;
}

bool opensMultiLineReply(std::string_view firstLine) { return firstLine.size() > 3 && firstLine[3] == '-'; }

bool endsMultiLineReply(std::string_view firstLine, std::string_view line) {
  // A line too short to hold a code and a blank ends the reply, so a malformed line cannot keep it
  // open.
  if (line.size() < 4) return true;
  for (std::size_t i = 0; i < 3; ++i) {
    if (upper(line[i]) != upper(firstLine[i])) return false;
  }
  return line[3] == ' ';
}

std::string_view trimControls(std::string_view text) { return ascii::trim(text); }

std::optional<int> parseInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    number = number * 10 + (text[i] - '0');
    // Stopping above 2^31 keeps the 64-bit sum from overflowing on long digit strings; 2^31 itself
    // passes here so that "-2147483648" gives INT32_MIN, while "2147483648" is refused below.
    if (number > (std::int64_t{1} << 31)) return std::nullopt;
  }
  if (negative) number = -number;
  if (number > INT32_MAX || number < INT32_MIN) return std::nullopt;
  return static_cast<int>(number);
}

Reply parseReply(std::span<const std::string> lines) {
  Reply reply;
  std::string_view code = trimControls(std::string_view(lines.front()).substr(0, 4));
  // "250-PIPELINING" gives "250"; "+OK done" gives "+OK" after trimming.
  if (code.size() == 4 && code[3] == '-') code = code.substr(0, 3);
  reply.textCode = std::string(code);
  reply.numericCode = parseInteger(reply.textCode).value_or(0);
  reply.text.reserve(lines.size());
  for (const std::string& line : lines) reply.text.push_back(line.size() > 4 ? line.substr(4) : std::string());
  return reply;
}

}  // namespace dz::mail
