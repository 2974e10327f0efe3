// Header text with encoded words through the decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/message/header_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = dz::mail::decodeHeaderText(text);
  if (decoded.find('\0') != std::string::npos) __builtin_trap();
  return 0;
}
