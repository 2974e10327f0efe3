// Parses the input as a comma-separated address list and writes every item back, also in the header form of a
// Japanese and of a UTF-8 system.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/message/address.h"
#include "mail/message/header_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dz::mail::EmailAddressList list;
  try {
    list.setAddressListText(text);
  } catch (const dz::mail::EmailParseError&) {
  }
  for (const dz::mail::EmailAddress& item : list) (void)item.text();
  for (auto language : {dz::mail::SystemLanguage::Western, dz::mail::SystemLanguage::Japanese,
                        dz::mail::SystemLanguage::Utf8})
    (void)dz::mail::encodeAddressListForHeader(list, dz::mail::chooseHeaderCharset(language));
  return 0;
}
