#pragma once

#include <stdexcept>
#include <string>

namespace dz::signin {

/// A sign-in or token request that failed. `what()` names what failed and where, in English;
/// it never holds a token, a code or a verifier.
class SigninError : public std::runtime_error {
 public:
  explicit SigninError(const std::string& message) : std::runtime_error(message) {}
};

/// The refresh token is expired or revoked (`invalid_grant`, AADSTS700082), or none is held:
/// the user must sign in again.
class SignInAgainError : public SigninError {
 public:
  using SigninError::SigninError;
};

/// The organisation's administrator has not consented to the program's permissions (AADSTS65001).
class ConsentMissingError : public SigninError {
 public:
  using SigninError::SigninError;
};

}  // namespace dz::signin
