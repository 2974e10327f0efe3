// Date header values through the date parser; the first two bytes pick the local offset.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/message/date_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int offset = (data[0] << 8 | data[1]) % (2 * 14 * 60 + 1) - 14 * 60;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  (void)dz::mail::parseMailDate(text, std::chrono::minutes{offset});
  return 0;
}
