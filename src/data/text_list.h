#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dz::data {

/// The line rules of a multi-line text (memo) as the program reads and writes it.
///
/// A line ends at CR LF, at a lone CR or at a lone LF; an empty text after the last line end is not
/// a line. Lines are written back separated by CR LF.
namespace text_list {

/// The longest line, in characters of the system code page, that `line` returns; longer lines are
/// cut to their first characters, never inside a character (a two-byte one, or a UTF-8 sequence).
inline constexpr std::size_t kMaxLineLength = 4096;

/// `line` (one line, without its end) cut to its first `kMaxLineLength` characters of the system
/// code page; a view into `line`.
std::string_view cut(std::string_view line);

/// Every line of `text`, without line ends and not cut.
std::vector<std::string> split(std::string_view text);

/// The number of lines of `text` (0 for the empty text; "a\r\nb\r\n" and "a\r\nb" both count 2).
int count(std::string_view text);

/// Line `index` (from 0) cut to `kMaxLineLength`; the empty text for an index outside the lines.
std::string line(std::string_view text, int index);

/// Appends `line` as the new last line: when `text` is empty or ends with a line end, `line` and
/// CR LF are appended; otherwise CR LF and then `line`.
void addLine(std::string& text, std::string_view line);

/// `lines` joined, each followed by CR LF.
std::string join(const std::vector<std::string>& lines);

}  // namespace text_list
}  // namespace dz::data
