/*
 * Splits, counts, picks and joins the lines of a memo text. Every reader walks the text with one
 * line scanner, which reports each line's start and length and can stop early. `line` cuts the
 * line it picks to the length limit.
 */
#include "data/text_list.h"

#include "data/codepage.h"

namespace dz::data::text_list {
namespace {

// Calls `onLine(begin, length)` for every line of `text`; stops when it returns false.
template <typename OnLine>
void forEachLine(std::string_view text, OnLine onLine) {
  std::size_t start = 0;
  const std::size_t n = text.size();
  // The loop ends at the text's end, so a text ending in a line end gives no empty last line:
  // "a\r\n" is one line.
  while (start < n) {
    std::size_t end = start;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    if (!onLine(start, end - start)) return;
    // CR LF is skipped as one line end; otherwise "a\r\nb" would give "a", "" and "b".
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') end += 2;
    else if (end < n) end += 1;
    start = end;
  }
}

}  // namespace

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> lines;
  forEachLine(text, [&](std::size_t begin, std::size_t length) {
    lines.emplace_back(text.substr(begin, length));
    return true;
  });
  return lines;
}

std::string_view cut(std::string_view line) {
  if (line.size() <= kMaxLineLength) return line;  // no code page has fewer bytes than characters
  return line.substr(0, bytesOfCharacters(line, kMaxLineLength, systemCodePage()));
}

int count(std::string_view text) {
  int n = 0;
  forEachLine(text, [&](std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

std::string line(std::string_view text, int index) {
  if (index < 0) return {};
  std::string result;
  int i = 0;
  forEachLine(text, [&](std::size_t begin, std::size_t length) {
    // Earlier lines are skipped. Returning false stops the scan at the wanted line, and an index
    // past the last line leaves the result empty.
    if (i++ < index) return true;
    result.assign(cut(text.substr(begin, length)));
    return false;
  });
  return result;
}

void addLine(std::string& text, std::string_view newLine) {
  if (text.empty() || text.back() == '\r' || text.back() == '\n') {
    text.append(newLine);
    text.append("\r\n");
  } else {
    text.append("\r\n");
    text.append(newLine);
  }
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

}  // namespace dz::data::text_list
