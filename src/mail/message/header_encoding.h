#pragma once

#include <string>
#include <string_view>

#include "mail/message/address.h"
#include "mail/message/charset.h"

namespace dz::mail {

/// How text of the system code page is transferred in header values and plain bodies.
enum class TransferHeader {
  Bit8,       ///< the bytes as they are
  Iso2022Jp,  ///< converted from the Japanese code page to ISO-2022-JP first
  Utf8,       ///< converted from the code page `HeaderCharset::codePage` to UTF-8 first
};

/// The character set choice for header text: transfer form, encoded-word letter ("B", "Q", or
/// "8" for no encoding at all), the declared character set name and, for the UTF-8 transfer, the
/// code page (an iconv name) the text is held in.
struct HeaderCharset {
  TransferHeader transfer = TransferHeader::Bit8;
  std::string encoding = "B";
  std::string charset;
  std::string codePage;

  friend bool operator==(const HeaderCharset&, const HeaderCharset&) = default;
};

/// The choice for the system language: Japanese "ISO-2022-JP" with "B" and ISO-2022-JP transfer;
/// every other language "UTF-8" with UTF-8 transfer from the language's code page (codePageOf),
/// "Q" for Western and Utf8 (whose code page is UTF-8 itself), "B" for Chinese and Korean. A declared character set thus always names the
/// bytes that follow, whatever characters of the code page the text holds.
HeaderCharset chooseHeaderCharset(SystemLanguage language);
/// chooseHeaderCharset(systemLanguage()).
HeaderCharset chooseHeaderCharset();

/// The specials of display names: ( ) < > @ , ; : \ " . [ ]
inline constexpr std::string_view kAddressSpecials = "()<>@,;:\\\".[]";

/// Encodes header text as encoded words where needed. Words (each with the blanks, tabs, CR and LF
/// in front of it) that hold no control byte, no byte from 127 up and none of `specials` stay as
/// they are; each run of words that do is replaced by encoded words
/// "=?" charset "?" encoding "?" ... "?=", continued on a new line (CR LF tab) before an encoded
/// word would pass column 75. With ISO-2022-JP transfer each encoded word holds whole characters
/// converted on their own, so that every word decodes by itself; with UTF-8 transfer the run is
/// converted to UTF-8 (a byte the code page lacks becomes "?") and every encoded word holds whole
/// UTF-8 characters; with the encoding "8" the text is returned converted but unencoded. Throws
/// only CharsetError, when the C library lacks one of the character sets.
std::string encodeHeaderText(std::string_view text, std::string_view specials, const HeaderCharset& charset);

/// The header form of an address: the bare address when it has no display name, else the display
/// name (encoded when it holds a control byte or a byte from 127 up, else quoted with backslash
/// escapes) followed by " <" address ">".
std::string encodeAddressForHeader(const EmailAddress& item, const HeaderCharset& charset);

/// The header forms of the list's addresses joined by ", ".
std::string encodeAddressListForHeader(const EmailAddressList& list, const HeaderCharset& charset);

}  // namespace dz::mail
