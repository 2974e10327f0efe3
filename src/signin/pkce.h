#pragma once

#include <string>
#include <string_view>

namespace dz::signin {

/// base64url without padding (RFC 4648 section 5), as PKCE and `state` use it.
std::string base64Url(std::string_view bytes);

/// `count` bytes from the operating system's random source, base64url-encoded. Throws
/// `std::runtime_error` when the random source fails.
std::string randomToken(std::size_t count);

/// A PKCE pair (RFC 7636): a verifier of 43 characters from 32 random bytes and its S256
/// challenge.
struct Pkce {
  std::string verifier;
  std::string challenge;
};

/// A new pair from the random source.
Pkce newPkce();

/// The S256 challenge of `verifier`: base64url of its SHA-256.
std::string s256Challenge(std::string_view verifier);

}  // namespace dz::signin
