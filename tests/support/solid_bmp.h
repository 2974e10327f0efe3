/*
 * Builds a whole BMP file in memory as a string: a 14-byte file header and a 40-byte info header,
 * written little-endian, followed by identical padded pixel rows.
 */
#pragma once

#include <cstdint>
#include <string>

namespace dz::testing {

/// An uncompressed 24-bit BMP file of `width` x `height` pixels, all of one colour.
inline std::string solidBmp(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes) * static_cast<std::uint32_t>(height);
  std::string bmp;
  const auto u16 = [&](std::uint32_t v) {
    bmp += static_cast<char>(v & 0xFF);
    bmp += static_cast<char>((v >> 8) & 0xFF);
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  bmp += "BM";
  u32(54 + pixelBytes);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(24);
  u32(0);
  u32(pixelBytes);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  std::string row(static_cast<std::size_t>(rowBytes), '\0');
  for (int x = 0; x < width; ++x) {
    // Pixels are stored blue, green, red, and the padding bytes stay zero.
    row[static_cast<std::size_t>(x) * 3] = static_cast<char>(blue);
    row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>(green);
    row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>(red);
  }
  bmp.reserve(bmp.size() + pixelBytes);
  for (int y = 0; y < height; ++y) bmp += row;
  return bmp;
}

}  // namespace dz::testing
