// Server bytes from outside through the line buffer, the reply parser and the POP3 and SMTP
// dialogues. The same driver runs in the must-not-crash test (tests/mail/net/reply_garbage_test.cc).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/net/reply_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One driver for all inputs: its clients keep their input buffers from run to run.
  static dz::mail::testing::ReplyDriver driver;
  driver.run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
