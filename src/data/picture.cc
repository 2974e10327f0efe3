/*
 * Reads and writes the content of picture fields. bitmapOf strips an 8-byte little-endian header
 * only when its count, type and length all match, then requires the BMP signature. encode writes
 * that same header before the bytes, so a valid BMP passed to encode comes back unchanged from
 * bitmapOf.
 */
#include "data/picture.h"

#include <cstdint>

namespace dz::data::picture {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kFileHeaderSize = 14;

std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  // Reads from the highest byte down; e.g. bytes 00 01 at `at` give 0x0100, the type that encode
  // writes.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

std::string_view bitmapOf(std::string_view content) {
  std::string_view rest = content;
  // The length is compared as a signed 32-bit number, so a length field with the top bit set never
  // matches and the whole content is taken as the BMP.
  if (content.size() >= kHeaderSize && le(content, 0, 2) == 1 && le(content, 2, 2) == 0x0100 &&
      static_cast<std::int64_t>(static_cast<std::int32_t>(le(content, 4, 4))) ==
          static_cast<std::int64_t>(content.size() - kHeaderSize)) {
    rest = content.substr(kHeaderSize);
  }
  if (rest.empty()) return {};
  if (rest.size() < kFileHeaderSize) throw PictureError(std::string(kReadError));
  if (rest[0] != 'B' || rest[1] != 'M') throw PictureError(std::string(kInvalidBitmap));
  return rest;
}

std::string encode(std::string_view bmp) {
  std::string out;
  out.reserve(kHeaderSize + bmp.size());
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(1, 2);
  put(0x0100, 2);
  put(static_cast<std::uint32_t>(bmp.size()), 4);
  out.append(bmp);
  return out;
}

}  // namespace dz::data::picture
