// Header text with encoded words through the decoder, on a Western and on a UTF-8 system; on the
// UTF-8 system nothing but UTF-8 may come out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/message/charset.h"
#include "mail/message/header_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto language : {dz::mail::SystemLanguage::Western, dz::mail::SystemLanguage::Utf8}) {
    const dz::mail::ScopedSystemLanguage system(language);
    const std::string decoded = dz::mail::decodeHeaderText(text);
    if (decoded.find('\0') != std::string::npos) __builtin_trap();
    if (language == dz::mail::SystemLanguage::Utf8 && !dz::mail::isValidUtf8(decoded)) __builtin_trap();
  }
  return 0;
}
