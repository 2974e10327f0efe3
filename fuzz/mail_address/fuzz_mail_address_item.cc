// Parses the input as one address item and writes it back, also in the header form of a Japanese system.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/message/address.h"
#include "mail/message/header_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dz::mail::EmailAddress item;
  try {
    item.setText(text);
  } catch (const dz::mail::EmailParseError&) {
  }
  (void)item.text();
  for (auto language : {dz::mail::SystemLanguage::Western, dz::mail::SystemLanguage::Japanese,
                        dz::mail::SystemLanguage::Utf8})
    (void)dz::mail::encodeAddressForHeader(item, dz::mail::chooseHeaderCharset(language));
  return 0;
}
