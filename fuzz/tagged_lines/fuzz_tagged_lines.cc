// Feeds arbitrary lines (tagged lines come from incoming CVs) to the value extraction: every
// result must lie inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "evaluation/tagged_lines.h"

namespace {
void checkInside(std::string_view part, std::string_view line) {
  if (!part.empty() && (part.data() < line.data() || part.data() + part.size() > line.data() + line.size())) {
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tl = dz::evaluation::tagged_lines;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  checkInside(tl::educationValue(line), line);
  for (const auto marker : {tl::kComputerMarker, tl::kLanguageMarker, tl::kStayAbroadMarker}) {
    checkInside(tl::valueBefore(line, marker), line);
  }
  return 0;
}
