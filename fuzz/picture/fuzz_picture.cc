// Feeds arbitrary bytes to the picture field codec: decoding must either give a view inside the
// input or fail with PictureError, and re-encoding a decoded bitmap must decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const std::string_view bmp = dz::data::picture::bitmapOf(input);
    if (!bmp.empty() && (bmp.data() < input.data() || bmp.data() + bmp.size() > input.data() + input.size())) {
      std::abort();
    }
    if (!bmp.empty() && dz::data::picture::bitmapOf(dz::data::picture::encode(bmp)) != bmp) std::abort();
  } catch (const dz::data::PictureError&) {
  }
  return 0;
}
