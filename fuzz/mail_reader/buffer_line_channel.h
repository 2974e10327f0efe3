#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mail/message/line_channel.h"
#include "mail/message/net_error.h"

namespace dz::mail {

/// A line channel over a byte buffer with the connection's line rules: lines end at LF, one CR
/// before it is dropped, at most 16384 bytes before the LF. Past the last complete line
/// readLine() throws NetError, as a closed connection does. The buffer is borrowed.
class BufferLineChannel : public LineChannel {
 public:
  explicit BufferLineChannel(std::string_view data) : data_(data) {}

  std::string readLine() override { return std::string(readLineView()); }

  // The line as a view into the buffer, as the connection hands out a view into its input buffer.
  std::string_view readLineView() override {
    const std::size_t lf = data_.find('\n', pos_);
    if (lf == std::string_view::npos) throw NetError("Die Verbindung wurde erfolgreich geschlossen.");
    if (lf - pos_ > 16384) throw NetError("Max. Zeilenlänge überschritten.");
    std::size_t end = lf;
    if (end > pos_ && data_[end - 1] == '\r') --end;
    const std::string_view line = data_.substr(pos_, end - pos_);
    pos_ = lf + 1;
    return line;
  }
  void write(std::string_view) override {}
  void writeLine(std::string_view) override {}

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace dz::mail
