#pragma once
// Text output shared by the tool's commands: texts of the core (system code page) shown as UTF-8,
// as JSON strings, and bytes as hexadecimal digits.

#include <cstdio>
#include <string>
#include <string_view>

#include "data/codepage.h"

namespace dz::cli {

/// A text of the core as the terminal shows it (UTF-8); bytes the system code page lacks are read
/// as Windows-1252 so that every byte stays visible.
inline std::string shownText(std::string_view text) {
  auto utf8 = data::toUtf8(text, data::systemCodePage());
  if (!utf8) utf8 = data::toUtf8(text, data::CodePage::Windows1252);
  return utf8 ? *utf8 : std::string(text);
}

/// A JSON string (quotes included) of a text of the core.
inline std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : shownText(text)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

/// Bytes as lower-case hexadecimal digits.
inline std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

}  // namespace dz::cli
