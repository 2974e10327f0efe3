#pragma once

#include <string>
#include <string_view>

namespace dz::mail {

/// The line operations of a mail connection that the message reader and writer work through.
///
/// The TCP connection of the mail clients implements it; tests implement it over a byte buffer.
/// Every operation throws (an exception derived from `NetError`) on failure; what was read or
/// written before the failure stays read or written. Not thread-safe.
class LineChannel {
 public:
  virtual ~LineChannel() = default;

  /// Reads the next line: the bytes up to the next LF, without the LF and without one CR right
  /// before it. A lone CR is an ordinary character. Enforces the connection's maximum line length.
  virtual std::string readLine() = 0;

  /// Reads the next line as `readLine()` does, without copying it where the channel can avoid
  /// that: the view stays valid until the next read call on this channel (or its destruction).
  /// The default keeps a copy of `readLine()`'s result.
  virtual std::string_view readLineView() {
    viewedLine_ = readLine();
    return viewedLine_;
  }

  /// Sends the bytes as they are (nothing for an empty text).
  virtual void write(std::string_view bytes) = 0;

  /// Sends the text followed by CR LF.
  virtual void writeLine(std::string_view line) = 0;

 private:
  std::string viewedLine_;
};

/// Writes `line` as one line of message text: with one more "." in front when it begins with ".",
/// so that no line of the text can read as the end-of-data line. Every line the message writer
/// and the attachment encoders produce goes through here.
inline void writeDotStuffedLine(std::string_view line, LineChannel& out) {
  if (line.starts_with('.')) {
    std::string stuffed;
    stuffed.reserve(line.size() + 1);
    stuffed.push_back('.');
    stuffed.append(line);
    out.writeLine(stuffed);
  } else {
    out.writeLine(line);
  }
}

}  // namespace dz::mail
