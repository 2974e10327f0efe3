#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dz::data {

/// A picture field whose content is not a picture: "Stream-Lesefehler" (shorter than a bitmap
/// file header) or "Bitmap ist ungültig" (no "BM" signature, or a bitmap that cannot be decoded).
class PictureError : public std::runtime_error {
 public:
  explicit PictureError(const std::string& message) : std::runtime_error(message) {}
};

/// Picture field layout: empty (no picture), a BMP file, or an 8-byte header (u16 count 1,
/// u16 type 0x0100, i32 length of the rest, little-endian) followed by a BMP file.
namespace picture {

inline constexpr std::string_view kReadError = "Stream-Lesefehler";
inline constexpr std::string_view kInvalidBitmap = "Bitmap ist ungültig";

/// The BMP file held by a picture field's `content`: the content after a matching 8-byte header,
/// or the whole content. Empty when there is no picture. Throws PictureError when the remainder is
/// shorter than the 14-byte file header ("Stream-Lesefehler") or does not begin with "BM"
/// ("Bitmap ist ungültig"). The view borrows from `content`.
std::string_view bitmapOf(std::string_view content);

/// The content of a picture field that holds `bmp`: the 8-byte header, then the BMP file.
std::string encode(std::string_view bmp);

}  // namespace picture
}  // namespace dz::data
