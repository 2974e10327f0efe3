#include "data/picture.h"

#include <gtest/gtest.h>

namespace dz::data {
namespace {

std::string bmp(std::size_t size = 62) {
  std::string b(size, '\0');
  b[0] = 'B';
  b[1] = 'M';
  return b;
}

std::string header(std::uint32_t length, std::uint16_t count = 1, std::uint16_t type = 0x0100) {
  std::string h;
  h += static_cast<char>(count & 0xFF);
  h += static_cast<char>(count >> 8);
  h += static_cast<char>(type & 0xFF);
  h += static_cast<char>(type >> 8);
  for (int i = 0; i < 4; ++i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

TEST(Picture, ReadsTheThreeForms) {
  EXPECT_TRUE(picture::bitmapOf("").empty());
  EXPECT_EQ(picture::bitmapOf(bmp()), bmp());
  EXPECT_EQ(picture::bitmapOf(header(62) + bmp()), bmp());
  EXPECT_TRUE(picture::bitmapOf(header(0)).empty()) << "a header with length 0 is no picture, no error";
}

TEST(Picture, RejectsWhatIsNoBitmap) {
  struct Case {
    const char* name;
    std::string content;
    std::string_view message;
  };
  const Case cases[] = {
      {"shorter than a file header", "BM12345", picture::kReadError},
      {"header then too short", header(5) + "BM123", picture::kReadError},
      {"no signature", std::string(20, 'x'), picture::kInvalidBitmap},
      {"header length off by one is read from byte 0", header(63) + bmp(), picture::kInvalidBitmap},
      {"wrong type", header(62, 1, 0x0200) + bmp(), picture::kInvalidBitmap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      picture::bitmapOf(c.content);
      ADD_FAILURE() << "accepted";
    } catch (const PictureError& e) {
      EXPECT_EQ(e.what(), std::string(c.message));
    }
  }
}

TEST(Picture, EncodeWritesTheHeaderForm) {
  const std::string field = picture::encode(bmp(100));
  EXPECT_EQ(field.size(), 108u);
  EXPECT_EQ(field.substr(0, 8), header(100));
  EXPECT_EQ(picture::bitmapOf(field), bmp(100));
}

}  // namespace
}  // namespace dz::data
