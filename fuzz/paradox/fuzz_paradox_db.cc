// A table file alone: the input is the .db; there is no blob file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "paradox/paradox_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dz::import::fuzzing::readWholeTable(std::string(reinterpret_cast<const char*>(data), size), std::nullopt);
  return 0;
}
