#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dz::mail {

/// One server reply: the code of its first line and the text of all its lines.
struct Reply {
  /// The code as a number; 0 when `textCode` is not a whole number.
  int numericCode = 0;
  /// The code as text ("250", "+OK"): the first line's first four characters, trimmed, and cut
  /// to three when the fourth is "-".
  std::string textCode;
  /// Each line of the reply from its fifth character on (an empty line when it is shorter).
  std::vector<std::string> text;

  /// The `text` lines, each followed by CR LF (the message of a reply error).
  std::string joinedText() const;

  /// The `text` lines as a user reads them: joined by LF, with no line end after the last (the
  /// message of an SMTP reply error).
  std::string shownText() const;
};

/// Most lines one reply may have; a longer reply fails with `ReplyTooLongError`.
inline constexpr std::size_t kMaxReplyLines = 4096;

/// Whether `firstLine` opens a reply of several lines (longer than 3 characters, 4th is "-").
bool opensMultiLineReply(std::string_view firstLine);

/// Whether `line` ends the multi-line reply opened by `firstLine`: shorter than 4 characters, or
/// its first four characters equal the first line's code followed by a blank, ignoring case.
bool endsMultiLineReply(std::string_view firstLine, std::string_view line);

/// Parses the lines of one reply (at least one). Precondition: `lines` not empty.
Reply parseReply(std::span<const std::string> lines);

/// `text` without leading and trailing blanks and control characters (bytes up to 0x20).
std::string_view trimControls(std::string_view text);

/// A whole decimal number with an optional sign that fits into 32 bits; nothing otherwise.
std::optional<int> parseInteger(std::string_view text);

}  // namespace dz::mail
