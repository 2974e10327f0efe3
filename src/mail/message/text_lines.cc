/*
 * Keeps a list of byte strings in one std::string, each line preceded by its length in 7-bit
 * groups, plus a vector holding the offset of every kIndexStep-th line. Lines are added whole with
 * push_back, or piece by piece between openLine and closeLine; closeLine writes the length once
 * the line is complete. Reading walks the buffer: iterators step from one length to the next, and
 * operator[] jumps to the nearest indexed line and walks forward from there.
 */
#include "mail/message/text_lines.h"

#include <cassert>

namespace dz::mail {

namespace {

// Writes the length groups of `length` at `out` (lengthSize(length) bytes of room).
void writeLength(char* out, std::size_t length) {
  // Example: 300 gives 0xAC (the low seven bits 0x2C with the continue bit set) and then 0x02,
  // which are the two bytes that lengthSize(300) reserves.
  while (length >= 0x80) {
    *out++ = static_cast<char>(0x80 | (length & 0x7F));
    length >>= 7;
  }
  *out = static_cast<char>(length);
}

// Reads a length at `offset`, moving `offset` past it.
std::size_t readLength(const std::string& text, std::size_t& offset) {
  std::size_t length = 0;
  // Inverse of writeLength: each group is OR-ed in at a shift seven bits higher, until a byte with
  // the high bit clear ends the length.
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(text[offset++]);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return length;
  }
}

}  // namespace

TextLines::TextLines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) push_back(line);
}

TextLines::TextLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) push_back(line);
}

TextLines& TextLines::operator=(std::initializer_list<std::string_view> lines) {
  clear();
  for (std::string_view line : lines) push_back(line);
  return *this;
}

TextLines& TextLines::operator=(const std::vector<std::string>& lines) {
  clear();
  for (const std::string& line : lines) push_back(line);
  return *this;
}

std::string_view TextLines::lineAt(const std::string& text, std::size_t offset) {
  const std::size_t length = readLength(text, offset);
  // The view points into `text`, so it stays valid only until the buffer next changes.
  return std::string_view(text).substr(offset, length);
}

std::size_t TextLines::nextOffset(const std::string& text, std::size_t offset) {
  const std::size_t length = readLength(text, offset);
  return offset + length;
}

std::string_view TextLines::operator[](std::size_t index) const {
  assert(index < count_);
  std::size_t offset = index_[index / kIndexStep];
  for (std::size_t i = index % kIndexStep; i > 0; --i) offset = nextOffset(text_, offset);
  return lineAt(text_, offset);
}

void TextLines::noteLineStart(std::size_t offset) {
  if (count_ % kIndexStep == 0) index_.push_back(offset);
  lastOffset_ = offset;
  ++count_;
}

void TextLines::push_back(std::string_view line) {
  assert(!open_);
  const std::size_t start = text_.size();
  const std::size_t head = lengthSize(line.size());
  text_.resize(start + head);
  writeLength(text_.data() + start, line.size());
  text_.append(line);
  noteLineStart(start);
}

void TextLines::openLine() {
  assert(!open_);
  text_.push_back('\0');  // room for a length below 0x80; closeLine() makes more when needed
  openStart_ = text_.size();
  open_ = true;
}

void TextLines::closeLine() {
  assert(open_);
  open_ = false;
  const std::size_t length = text_.size() - openStart_;
  const std::size_t head = lengthSize(length);
  const std::size_t start = openStart_ - 1;
  // A length of 0x80 or more needs more bytes than the single placeholder, so the line's bytes are
  // shifted right to make room. For example, a length of 200 takes two bytes.
  if (head > 1) text_.insert(openStart_, head - 1, '\0');
  writeLength(text_.data() + start, length);
  noteLineStart(start);
}

void TextLines::clear() {
  text_.clear();
  // shrink_to_fit asks the string to hand back its memory, so a list that is cleared or reassigned
  // need not keep a large old buffer.
  text_.shrink_to_fit();
  index_.clear();
  index_.shrink_to_fit();
  count_ = 0;
  lastOffset_ = 0;
  open_ = false;
}

std::vector<std::string> TextLines::toVector() const {
  std::vector<std::string> lines;
  lines.reserve(count_);
  for (std::string_view line : *this) lines.emplace_back(line);
  return lines;
}

bool operator==(const TextLines& a, const std::vector<std::string>& b) {
  // The sizes are compared first, so the walk can never step past the end of `b`.
  if (a.size() != b.size()) return false;
  auto other = b.begin();
  for (std::string_view line : a) {
    if (line != *other++) return false;
  }
  return true;
}

}  // namespace dz::mail
