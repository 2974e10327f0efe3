#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "signin/provider.h"

namespace dz::signin {

/// What a token endpoint gave.
struct TokenGrant {
  std::string accessToken;
  std::string refreshToken;  ///< empty when the provider kept the old one (no rotation)
  std::chrono::seconds expiresIn{3600};
};

/// The authorization request the browser opens: response_type=code, client_id, redirect_uri,
/// scope, state, code_challenge (S256), login_hint and the provider's extra parameters.
std::string authorizationUrl(const SigninSettings& settings, const std::string& redirectUri,
                             const std::string& state, const std::string& codeChallenge,
                             const std::string& user);

/// Trades an authorization code for tokens (grant_type=authorization_code with the PKCE
/// verifier). Throws as `parseTokenResponse`, and `SigninError` when no refresh token came.
TokenGrant exchangeCode(const SigninSettings& settings, const std::string& code,
                        const std::string& redirectUri, const std::string& verifier);

/// A new access token for `refreshToken` (grant_type=refresh_token). Throws as
/// `parseTokenResponse`: `SignInAgainError` when the refresh token is expired or revoked.
TokenGrant refreshAccessToken(const SigninSettings& settings, const std::string& refreshToken,
                              const std::string& user);

/// The token endpoint's answer as a grant. An answer with "error" fails: "invalid_grant" or
/// AADSTS700082 with `SignInAgainError` ("The sign-in of <user> has expired or was revoked:
/// sign in again."), AADSTS65001 with `ConsentMissingError`, anything else with `SigninError`
/// naming the error and its description; a body that is no JSON object, or one without an
/// access token, with `SigninError`. Tokens never appear in the messages.
TokenGrant parseTokenResponse(long status, const std::string& body, const std::string& tokenUrl,
                              const std::string& user);

/// The device code flow (RFC 8628), step one: what the user is shown.
struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::string message;  ///< the provider's own instruction, or one made of the URI and code
  std::chrono::seconds interval{5};
  std::chrono::seconds expiresIn{900};
};

/// Asks the device endpoint for a user code. Throws `SigninError` when the provider has no
/// device endpoint or refuses.
DeviceAuthorization startDeviceAuthorization(const SigninSettings& settings);

/// Polls the token endpoint until the user has finished (authorization_pending: wait the
/// interval; slow_down: five seconds longer), the code expires, or the user refuses. `sleep`
/// waits (tests pass one that does not). Throws `SigninError` on expiry or refusal.
TokenGrant pollDeviceToken(const SigninSettings& settings, const DeviceAuthorization& device,
                           const std::string& user, const std::function<void(std::chrono::seconds)>& sleep);

/// Revokes `refreshToken` at the provider's revocation endpoint (RFC 7009), when it has one.
/// Returns false when there is none; throws `SigninError` when the request fails.
bool revokeToken(const SigninSettings& settings, const std::string& refreshToken);

}  // namespace dz::signin
