#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "mail/message/line_channel.h"

namespace dz::mail {

/// The lines of a message file as a mail server sends them after RETR, so that the message
/// reader reads a file exactly as it reads a fetched message: lines end at LF, one CR right
/// before it is dropped (CR LF and LF files read alike; a lone CR is an ordinary byte), each line
/// beginning with "." gets one more "." in front (dot-stuffing, which the reader undoes), and
/// after the last line comes the terminating line ".". A last line without a line end is a line.
/// Any bytes, NUL included, may stand in a line.
///
/// The stream is borrowed and must outlive the channel. Not thread-safe. Nothing is written:
/// write() and writeLine() do nothing.
class MessageFileChannel : public LineChannel {
 public:
  /// The longest line accepted, without its line end: as on a mail connection.
  static constexpr std::size_t kDefaultMaxLineLength = 16384;

  explicit MessageFileChannel(std::istream& in, std::size_t maxLineLength = kDefaultMaxLineLength);

  /// Throws NetError when the stream fails ("Die Datei kann nicht gelesen werden."), when a
  /// line is longer than the maximum (the text names the line), and when called again after the
  /// terminating line was returned ("Die Datei ist zu Ende.").
  std::string readLine() override { return std::string(readLineView()); }
  std::string_view readLineView() override;

  void write(std::string_view) override {}
  void writeLine(std::string_view) override {}

 private:
  // Reads more of the stream after the unread rest of the buffer; false at the end of the stream.
  bool readMore();
  std::string_view deliver(std::string_view line);

  std::istream& in_;
  std::size_t maxLineLength_;
  std::string buffer_;
  std::size_t pos_ = 0;      // the first unread byte of buffer_
  std::size_t scanned_ = 0;  // bytes from pos_ on known to hold no LF
  std::string stuffed_;      // a dot-stuffed line
  std::size_t lineNumber_ = 0;
  bool streamEnded_ = false;
  bool ended_ = false;  // the terminating line was returned
};

}  // namespace dz::mail
