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

/// Appends `text` of the core as a JSON string (quotes included) to `out`.
inline void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto append = [&out](std::string_view utf8) {
    std::size_t plain = 0;  // start of the bytes not yet appended
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      if (b >= 0x20 && b != '"' && b != '\\') continue;
      out.append(utf8.substr(plain, i - plain));
      plain = i + 1;
      if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
    out.append(utf8.substr(plain));
  };
  out += '"';
  // ASCII is the same in every code page and in UTF-8.
  if (data::asciiPrefix(text) == text.size()) {
    append(text);
  } else {
    append(shownText(text));
  }
  out += '"';
}

/// A JSON string (quotes included) of a text of the core.
inline std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

/// Appends `bytes` as lower-case hexadecimal digits to `out`.
inline void appendHex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
}

/// Bytes as lower-case hexadecimal digits.
inline std::string hexOf(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  appendHex(hex, bytes);
  return hex;
}

}  // namespace dz::cli
