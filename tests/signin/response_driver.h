#pragma once

#include <string>
#include <string_view>

#include "signin/loopback_listener.h"
#include "signin/signin_errors.h"
#include "signin/token_requests.h"

namespace dz::signin::testing {

// Feeds bytes from outside to the parsers of the sign-in: the token endpoint's answer and the
// query of the redirect the listener receives. Every failure must be a SigninError; anything
// else escapes to the caller. The same driver runs in the fuzz target and the must-not-crash test.
inline void driveResponse(std::string_view data) {
  const std::string bytes(data);
  try {
    parseTokenResponse(400, bytes, "https://idp.example/token", "hr@example.com");
  } catch (const SigninError&) {
  }
  queryValue("/?" + bytes, "code");
  queryValue(bytes, "state");
}

}  // namespace dz::signin::testing
