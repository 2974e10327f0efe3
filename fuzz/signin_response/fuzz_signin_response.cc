// Identity provider answers from outside through the token response parser and the redirect's
// query. The same driver runs in the must-not-crash test (tests/signin/signin_test.cc).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signin/response_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dz::signin::testing::driveResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
