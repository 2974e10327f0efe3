#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "signin/provider.h"
#include "signin/token_store.h"

namespace dz::signin {

/// How a sign-in talks to the user.
struct SignInIo {
  /// Shows a line (the authorization URL, the device code instruction).
  std::function<void(const std::string&)> say;
  /// Opens `url` in the system browser; may fail silently (the URL was shown).
  std::function<void(const std::string& url)> openBrowser;
  /// Waits between device code polls; empty: really sleeps.
  std::function<void(std::chrono::seconds)> sleep;
};

/// Time the user has to finish a sign-in in the browser.
inline constexpr std::chrono::minutes kBrowserTimeLimit{5};

/// The authorization code flow with PKCE (S256) in the system browser: opens the listener on
/// 127.0.0.1, shows and opens the authorization URL, waits (at most `timeLimit`) for the redirect,
/// checks its state, trades the code (with the verifier) for tokens and keeps the refresh token
/// in `store` for `user`. Throws `SigninError` (and its kinds) on any failure; the store is then
/// unchanged.
void signInWithBrowser(const SigninSettings& settings, const std::string& user, TokenStore& store,
                       const SignInIo& io, std::chrono::seconds timeLimit = kBrowserTimeLimit);

/// The device code flow: shows the provider's instruction, polls until the user has finished
/// elsewhere, keeps the refresh token. Throws as `signInWithBrowser`.
void signInWithDevice(const SigninSettings& settings, const std::string& user, TokenStore& store,
                      const SignInIo& io);

/// Forgets `user`'s refresh token and, where the provider has a revocation endpoint, revokes it
/// there first (a failed revocation does not keep the token: it is forgotten all the same).
/// Returns what happened: "signed out", "signed out; the sign-in was revoked at the provider",
/// "no sign-in was held".
std::string signOut(const SigninSettings& settings, const std::string& user, TokenStore& store);

/// Whether a refresh token is held for `user`.
bool isSignedIn(const SigninSettings& settings, const std::string& user, TokenStore& store);

/// Access tokens for the mail sessions of one run. `current` gives a token that is valid for at
/// least another minute: the one fetched before when it is, else a new one from the refresh
/// token (a rotated refresh token replaces the stored one at once). The access token lives only
/// in this object. Not thread-safe.
class AccessTokens {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  AccessTokens(SigninSettings settings, std::string user, TokenStore& store, Clock clock = {});

  /// Throws `SignInAgainError` when no sign-in is held or the provider refuses the refresh token
  /// (expired, revoked), `ConsentMissingError`, or `SigninError` for other failures.
  std::string current();

 private:
  SigninSettings settings_;
  std::string user_;
  TokenStore& store_;
  Clock clock_;
  std::string accessToken_;
  std::chrono::steady_clock::time_point expires_{};
};

}  // namespace dz::signin
