#pragma once

#include <string>
#include <string_view>

#include "mail/message/line_channel.h"
#include "mail/message/net_error.h"

namespace dz::mail::testing {

// A line channel that records everything written to it; reading is not expected.
class CaptureChannel : public LineChannel {
 public:
  std::string readLine() override { throw NetError("CaptureChannel: nothing to read"); }
  void write(std::string_view bytes) override { text.append(bytes); }
  void writeLine(std::string_view line) override {
    text.append(line);
    text.append("\r\n");
  }

  std::string text;
};

}  // namespace dz::mail::testing
