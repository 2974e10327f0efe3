// A table file with its blob file, split from one input by a length prefix (see splitTableAndBlobFile).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "paradox/paradox_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [db, mb] =
      dz::import::fuzzing::splitTableAndBlobFile(std::string_view(reinterpret_cast<const char*>(data), size));
  dz::import::fuzzing::readWholeTable(std::move(db), std::move(mb));
  return 0;
}
