#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dz::privacy {

/// SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
std::string sha256Of(std::string_view bytes);

/// SHA-256 of the file's bytes. Throws std::runtime_error naming the file when it cannot be read.
std::string sha256OfFile(const std::filesystem::path& file);

/// `bytes` in base64 (RFC 4648, with padding, no line breaks).
std::string base64Of(std::string_view bytes);

}  // namespace dz::privacy
