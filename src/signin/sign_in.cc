/*
 * Runs the two OAuth 2.0 sign-in flows, signing out, and the per-run access-token cache, all keyed
 * in TokenStore by providerKey(settings) and the user. Browser sign-in opens the LoopbackListener
 * before it builds the authorization URL, so that the redirect URI carries the listener's port. It
 * then trades the returned code, together with the PKCE verifier, for tokens. Device sign-in polls
 * the provider instead. Both flows save the refresh token only after a grant has arrived.
 * AccessTokens::current goes back to the stored refresh token whenever its cached access token is
 * missing or close to expiry.
 */
#include "signin/sign_in.h"

#include <thread>

#include "signin/loopback_listener.h"
#include "signin/pkce.h"
#include "signin/signin_errors.h"
#include "signin/token_requests.h"

namespace dz::signin {

namespace {

// Each flow calls this first, so nothing is opened or sent for a password account or for one
// without a client ID.
void requireClient(const SigninSettings& settings) {
  if (!settings.usesOAuth())
    throw SigninError("The account signs in with a password; there is nothing to sign in to.");
  if (settings.clientId.empty()) {
    throw SigninError(
        "No client ID is set for the OAuth 2.0 sign-in: enter the one registered for this program.");
  }
}

}  // namespace

void signInWithBrowser(const SigninSettings& settings, const std::string& user, TokenStore& store,
                       const SignInIo& io, std::chrono::seconds timeLimit) {
  requireClient(settings);
  // The listener must exist before the URL is built because its port goes into redirectUri, and
  // exchangeCode is given that same redirectUri.
  LoopbackListener listener;
  const Pkce pkce = newPkce();
  // 24 random bytes give a 32-character state, which waitForCode compares with the redirect's.
  const std::string state = randomToken(24);
  // Microsoft Entra matches a desktop client's registered "http://localhost" by name, any port.
  const std::string redirectUri =
      listener.redirectUri(settings.method == Method::Microsoft ? "localhost" : "127.0.0.1");
  const std::string url = authorizationUrl(settings, redirectUri, state, pkce.challenge, user);
  if (io.say) io.say("Sign in in the browser; if it does not open, open this address: " + url);
  if (io.openBrowser) io.openBrowser(url);
  // The deadline is fixed here, timeLimit from now: 5 minutes by default.
  const std::string code = listener.waitForCode(state, std::chrono::steady_clock::now() + timeLimit);
  const TokenGrant grant = exchangeCode(settings, code, redirectUri, pkce.verifier);
  // The store is written only after exchangeCode returns, so a throw at any earlier step leaves it
  // unchanged.
  store.save(providerKey(settings), user, grant.refreshToken);
}

void signInWithDevice(const SigninSettings& settings, const std::string& user, TokenStore& store,
                      const SignInIo& io) {
  requireClient(settings);
  const DeviceAuthorization device = startDeviceAuthorization(settings);
  if (io.say) io.say(device.message);
  // Without a sleep in io, the wait between polls really sleeps the thread.
  const auto sleep = io.sleep ? io.sleep : [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  const TokenGrant grant = pollDeviceToken(settings, device, user, sleep);
  if (grant.refreshToken.empty()) {
    throw SigninError(
        "The identity provider gave no refresh token, so the program could not stay signed in.");
  }
  store.save(providerKey(settings), user, grant.refreshToken);
}

std::string signOut(const SigninSettings& settings, const std::string& user, TokenStore& store) {
  const std::string key = providerKey(settings);
  const std::optional<std::string> token = store.load(key, user);
  // When nothing is stored, the provider is not contacted.
  if (!token) return "no sign-in was held";
  bool revoked = false;
  std::string revokeProblem;
  // Only SigninError is caught here, so a failed revocation still lets the token be forgotten;
  // other exceptions propagate before forget runs.
  try {
    revoked = revokeToken(settings, *token);
  } catch (const SigninError& error) {
    revokeProblem = error.what();
  }
  store.forget(key, user);
  if (!revokeProblem.empty())
    return "signed out; revoking the sign-in at the provider failed: " + revokeProblem;
  return revoked ? "signed out; the sign-in was revoked at the provider" : "signed out";
}

bool isSignedIn(const SigninSettings& settings, const std::string& user, TokenStore& store) {
  return store.load(providerKey(settings), user).has_value();
}

// An empty clock is replaced by steady_clock::now.
AccessTokens::AccessTokens(SigninSettings settings, std::string user, TokenStore& store, Clock clock)
    : settings_(std::move(settings)),
      user_(std::move(user)),
      store_(store),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::string AccessTokens::current() {
  const auto now = clock_();
  // The cached token is reused only while more than a minute remains: one with expiresIn of 3600
  // s, fetched at t, is reused until just before t + 3540 s.
  if (!accessToken_.empty() && now + std::chrono::minutes(1) < expires_) return accessToken_;
  // The cache is cleared before refreshing, so a failed refresh leaves no stale token behind.
  accessToken_.clear();
  const std::string key = providerKey(settings_);
  const std::optional<std::string> refreshToken = store_.load(key, user_);
  if (!refreshToken) {
    throw SignInAgainError(
        "No sign-in is held for " + user_ +
        ": sign in first (Sign in… in the mail window, or the signin command of direzavuzedidoz-cli).");
  }
  const TokenGrant grant = refreshAccessToken(settings_, *refreshToken, user_);
  // Only a non-empty refresh token that differs from the stored one replaces it.
  if (!grant.refreshToken.empty() && grant.refreshToken != *refreshToken)
    store_.save(key, user_, grant.refreshToken);
  accessToken_ = grant.accessToken;
  // Expiry is measured from now, read before the request, so the token is treated as expiring
  // slightly early.
  expires_ = now + grant.expiresIn;
  return accessToken_;
}

}  // namespace dz::signin
